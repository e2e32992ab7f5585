/*
 * Holds messages in a deque, each paired with the footprint computed at push, so pop and the drop
 * loop subtract exactly what push added to heldBytes.
 */
#include "ofxOscQueue.h"

ofxOscQueue::ofxOscQueue(std::size_t maxMessages_, std::size_t maxBytes_)
	: maxMessages(maxMessages_), maxBytes(maxBytes_) {}

std::size_t ofxOscQueue::push(ofxOscMessage message) {
	const std::size_t size = footprint(message);
	items.emplace_back(std::move(message), size);
	heldBytes += size;
	std::size_t dropped = 0;
	// With maxMessages 2 and two messages queued, a third push drops the oldest and returns 1. A
	// lone message over maxBytes still stays.
	while (items.size() > 1 && (items.size() > maxMessages || heldBytes > maxBytes)) {
		heldBytes -= items.front().second;
		items.pop_front();
		++dropped;
	}
	return dropped;
}

bool ofxOscQueue::pop(ofxOscMessage& out) {
	if (items.empty()) return false;
	out = std::move(items.front().first);
	heldBytes -= items.front().second;
	items.pop_front();
	return true;
}

void ofxOscQueue::clear() {
	items.clear();
	heldBytes = 0;
}

std::size_t ofxOscQueue::footprint(const ofxOscMessage& message) {
	// Counts string lengths, not capacities.
	std::size_t size = sizeof(std::pair<ofxOscMessage, std::size_t>) + message.getAddress().size() +
	                   message.getRemoteIp().size();
	for (const ofxOscArg& arg : message.getArgs()) {
		size += sizeof arg;
		if (const auto* s = std::get_if<std::string>(&arg)) size += s->size();
		if (const auto* b = std::get_if<ofxOscBlob>(&arg)) size += b->data.size();
	}
	return size;
}
