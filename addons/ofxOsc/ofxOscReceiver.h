#pragma once

#include <cstddef>

#include "ofxOscMessage.h"

class ofxOscReceiver {
public:
	void setup(int port);
	bool hasWaitingMessages();
	bool getNextMessage(ofxOscMessage* message);
	// Messages queued at this moment.
	std::size_t getWaitingCount();
};
