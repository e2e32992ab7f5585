// First-in, first-out queue of received messages, bounded by count and by an
// estimate of the memory they hold; when full, the oldest give way. Not
// synchronised: the receiver guards it with its mutex.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include "ofxOscMessage.h"

class ofxOscQueue {
public:
	ofxOscQueue(std::size_t maxMessages, std::size_t maxBytes);

	// Appends the message, then drops the oldest ones until both bounds hold
	// again (the newest always stays); returns how many were dropped.
	std::size_t push(ofxOscMessage message);
	// Moves the oldest message into out; false when empty.
	bool pop(ofxOscMessage& out);
	void clear();

	std::size_t size() const { return items.size(); }
	bool empty() const { return items.empty(); }
	std::size_t bytes() const { return heldBytes; }

	// The memory a queued message holds, roughly.
	static std::size_t footprint(const ofxOscMessage& message);

private:
	std::size_t maxMessages;
	std::size_t maxBytes;
	std::size_t heldBytes = 0;
	std::deque<std::pair<ofxOscMessage, std::size_t>> items;
};
