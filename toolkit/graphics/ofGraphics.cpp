/*
 * Forwards background and colour changes to the current renderer; with no renderer the setters do
 * nothing and the background read falls back to the same grey that renderers start with.
 */
#include "ofGraphics.h"

#include "ofAppRunner.h"
#include "ofBaseRenderer.h"

void ofBackground(int r, int g, int b, int a) { ofBackground(ofColor(r, g, b, a)); }

void ofBackground(const ofColor& color) {
	if (auto& renderer = ofGetCurrentRenderer()) {
		renderer->setBackgroundColor(color);
		renderer->clear();
	}
}

ofColor ofGetBackgroundColor() {
	auto& renderer = ofGetCurrentRenderer();
	return renderer ? renderer->getBackgroundColor() : ofColor(200, 200, 200, 255);
}

void ofSetColor(const ofColor& color) {
	if (auto& renderer = ofGetCurrentRenderer()) renderer->setColor(color);
}

void ofSetColor(int r, int g, int b, int a) { ofSetColor(ofColor(r, g, b, a)); }
