/*
 * Declares the app: setup, update and draw do the work, and the input hooks do nothing. font,
 * receiver and text are public, and the draw tests load font and set text directly.
 */
#pragma once

#include <string>

#include "ofBaseApp.h"
#include "ofTrueTypeFont.h"
#include "ofxOscReceiver.h"

class ofApp : public ofBaseApp {
public:
	void setup() override;
	void update() override;
	void draw() override;

	void keyPressed(int key) override;
	void keyReleased(int key) override;
	void mouseMoved(int x, int y) override;
	void mouseDragged(int x, int y, int button) override;
	void mousePressed(int x, int y, int button) override;
	void mouseReleased(int x, int y, int button) override;
	void windowResized(int w, int h) override;
	void dragEvent(ofDragInfo dragInfo) override;
	void gotMessage(ofMessage msg) override;

	ofTrueTypeFont font;
	ofxOscReceiver receiver;
	std::string text;
};
