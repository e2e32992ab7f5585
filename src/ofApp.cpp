/*
 * Shows a text as pieces placed on a circle and replaces that text from OSC messages. setup binds
 * the receiver to port 12345 and loads the font, so it must run before update and draw. update
 * stores the first argument of each "/vorna" message in text, which draw reads. Each draw writes
 * one number from 0 to 359, splits text at single spaces keeping empty pieces, and draws each
 * piece in white.
 */
#include "ofApp.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numbers>

#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofUtils.h"

namespace {
constexpr int port = 12345;
constexpr const char* address = "/vorna";
constexpr int radius = 150;
constexpr double angleOffset = 1.0;
}  // namespace

void ofApp::setup() {
	receiver.setup(port);
	ofSetFullscreen(true);
	ofBackground(0, 0, 0, 255);
	font.loadFont("BodoniBook.ttf", 40, true, true, false, 0.3f, 0);
	text = "Pessimism more the stars";
}

void ofApp::update() {
	// Only what was waiting when the frame began, so a flood cannot hold the frame.
	for (std::size_t waiting = receiver.getWaitingCount(); waiting > 0 && receiver.hasWaitingMessages(); --waiting) {
		ofxOscMessage m;
		receiver.getNextMessage(&m);
		if (m.getAddress() == address) {
			std::cout << "received" << std::endl;
			std::cout << m.getArgAsString(0) << std::endl;
			text = m.getArgAsString(0);
		}
	}
}

void ofApp::draw() {
	std::cout << std::rand() % 360 << std::endl;
	const int cx = ofGetWindowWidth() / 2;
	const int cy = ofGetWindowHeight() / 2;
	const std::vector<std::string> pieces = ofSplitString(text, " ", false, false);
	const unsigned n = static_cast<unsigned>(pieces.size());
	const double pi = std::numbers::pi;
	for (unsigned i = 0; i < n; ++i) {
		// Pieces are spaced evenly from 1 radian and their positions are truncated toward zero.
		// With four pieces at 1024 x 768, piece 0 gives cos 1 * 150 + 512 = 593.04 and sin 1 * 150
		// + 384 = 510.22, so its pen is at (593, 510).
		const double a = ((pi + pi) * i) / n + angleOffset;
		const int x = static_cast<int>(std::cos(a) * radius + cx);
		const int y = static_cast<int>(std::sin(a) * radius + cy);
		ofSetColor(ofColor(255, 255, 255, 255));
		font.drawString(pieces[i], static_cast<float>(x), static_cast<float>(y));
	}
}

void ofApp::keyPressed(int key) {}
void ofApp::keyReleased(int key) {}
void ofApp::mouseMoved(int x, int y) {}
void ofApp::mouseDragged(int x, int y, int button) {}
void ofApp::mousePressed(int x, int y, int button) {}
void ofApp::mouseReleased(int x, int y, int button) {}
void ofApp::windowResized(int w, int h) {}
void ofApp::dragEvent(ofDragInfo dragInfo) {}
void ofApp::gotMessage(ofMessage msg) {}
