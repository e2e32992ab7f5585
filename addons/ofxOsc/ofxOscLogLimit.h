// A bound on the lines that arriving datagrams or messages can make: a burst allowance, then
// a steady rate, for lines and for bytes alike (two token buckets). Lines past
// the bound are counted; the count is due once per interval, from the first line
// held back. Pure: the caller passes the time.
#pragma once

#include <chrono>
#include <cstddef>

class ofxOscLogLimit {
public:
	using clock = std::chrono::steady_clock;

	struct Rates {
		double burstLines, linesPerSecond;
		double burstBytes, bytesPerSecond;
		clock::duration reportInterval;
	};

	ofxOscLogLimit(const Rates& rates, clock::time_point now);

	// Whether count lines of this many bytes in all may be written now; they are
	// admitted together or not at all, and when not, they are counted.
	bool admit(std::size_t bytes, clock::time_point now, std::size_t count = 1);
	// The same for lines that the caller keeps to try again later: not counted.
	bool admitOrKeep(std::size_t bytes, clock::time_point now, std::size_t count = 1);
	// Lines held back since the last report, once the interval has passed since
	// the first of them (0 before, or when none were); the count starts again.
	std::size_t takeReport(clock::time_point now);
	// When takeReport next gives a count; clock::time_point::max() when none is held back.
	clock::time_point reportDue() const;

private:
	void refill(clock::time_point now);

	Rates rates;
	double lines, bytes;
	clock::time_point filled;
	std::size_t heldBack = 0;
	clock::time_point firstHeldBack;
};
