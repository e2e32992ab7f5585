#include "ofxOscReceiver.h"

void ofxOscReceiver::setup(int) {}
bool ofxOscReceiver::hasWaitingMessages() { return false; }
bool ofxOscReceiver::getNextMessage(ofxOscMessage*) { return false; }
std::size_t ofxOscReceiver::getWaitingCount() { return 0; }
