// The bounded queue: oldest out first, by count and by bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ofxOscQueue.h"
#include "ofxOscReceiver.h"

namespace {
// n goes in as the first argument, which drain reads back; padding adds a string of that many
// bytes to make the message heavier for the byte bound.
ofxOscMessage numbered(int n, std::size_t padding = 0) {
	ofxOscMessage m;
	m.setAddress("/n");
	m.addInt32Arg(n);
	if (padding) m.addStringArg(std::string(padding, 'p'));
	return m;
}

std::vector<int> drain(ofxOscQueue& q) {
	std::vector<int> numbers;
	ofxOscMessage m;
	while (q.pop(m)) numbers.push_back(std::get<std::int32_t>(m.getArgs()[0]));
	return numbers;
}

// Room for three: pushes 4 and 5 each drop one message and return 1, leaving 3, 4 and 5, and
// draining brings the byte count back to zero.
TEST(OscQueue, CountBoundDropsTheOldest) {
	ofxOscQueue q(3, 1 << 20);
	std::vector<std::size_t> dropped;
	for (int n = 1; n <= 5; ++n) dropped.push_back(q.push(numbered(n)));
	EXPECT_EQ(dropped, (std::vector<std::size_t>{0, 0, 0, 1, 1}));
	EXPECT_EQ(drain(q), (std::vector<int>{3, 4, 5}));
	EXPECT_EQ(q.bytes(), 0u);
}

TEST(OscQueue, ByteBoundDropsTheOldestButKeepsTheNewest) {
	// Two 1000-byte messages fill the bound exactly, so pushing 3 drops 1, and pushing 4 drops
	// both 2 and 3.
	const std::size_t one = ofxOscQueue::footprint(numbered(0, 1000));
	ofxOscQueue q(100, 2 * one);
	q.push(numbered(1, 1000));
	q.push(numbered(2, 1000));
	EXPECT_EQ(q.push(numbered(3, 1000)), 1u);
	EXPECT_EQ(q.push(numbered(4, 5000)), 2u);  // larger than the bound alone: it stays
	EXPECT_EQ(drain(q), (std::vector<int>{4}));
}

TEST(OscQueue, ReceiverBoundsHoldManyLargestStrings) {
	ofxOscQueue q(ofxOscReceiver::maxQueuedMessages, ofxOscReceiver::maxQueuedBytes);
	std::size_t dropped = 0;
	for (int n = 0; n < 100; ++n) dropped += q.push(numbered(n, 60000));
	EXPECT_EQ(dropped, 0u);
	EXPECT_EQ(q.size(), 100u);
}
}  // namespace
