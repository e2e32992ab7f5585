// Drawing state through the current renderer.
#pragma once

#include "ofColor.h"

// Stores the background colour and clears to it at once; frames keep clearing to it.
void ofBackground(int r, int g, int b, int a = 255);
void ofBackground(const ofColor& color);
ofColor ofGetBackgroundColor();

void ofSetColor(const ofColor& color);
void ofSetColor(int r, int g, int b, int a = 255);
