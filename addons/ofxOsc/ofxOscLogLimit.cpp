/*
 * Keeps two token buckets, one for lines and one for bytes, refilled lazily from the time each
 * call passes. admit and admitOrKeep take from both buckets or from neither; admit also counts
 * refusals. takeReport hands out that count one interval after the first refusal.
 */
#include "ofxOscLogLimit.h"

#include <algorithm>
#include <utility>

ofxOscLogLimit::ofxOscLogLimit(const Rates& rates_, clock::time_point now)
	: rates(rates_), lines(rates_.burstLines), bytes(rates_.burstBytes), filled(now) {}

void ofxOscLogLimit::refill(clock::time_point now) {
	// A time at or before the last refill adds nothing, so a repeated or earlier time cannot
	// subtract tokens.
	if (now <= filled) return;
	const double seconds = std::chrono::duration<double>(now - filled).count();
	// With the conversion rates, 0.25 s after the line bucket ran empty it holds 250 lines (1000 a
	// second), and it never holds more than the burst of 2000.
	lines = std::min(rates.burstLines, lines + seconds * rates.linesPerSecond);
	bytes = std::min(rates.burstBytes, bytes + seconds * rates.bytesPerSecond);
	filled = now;
}

bool ofxOscLogLimit::admitOrKeep(std::size_t size, clock::time_point now, std::size_t count) {
	refill(now);
	const double need = static_cast<double>(size);
	const double many = static_cast<double>(count);
	if (lines < many || bytes < need) return false;
	lines -= many;
	bytes -= need;
	return true;
}

bool ofxOscLogLimit::admit(std::size_t size, clock::time_point now, std::size_t count) {
	if (admitOrKeep(size, now, count)) return true;
	// Only the first refusal since the last report sets the moment from which the interval runs.
	if (heldBack == 0) firstHeldBack = now;
	heldBack += count;
	return false;
}

std::size_t ofxOscLogLimit::takeReport(clock::time_point now) {
	if (heldBack == 0 || now < reportDue()) return 0;
	return std::exchange(heldBack, 0);
}

ofxOscLogLimit::clock::time_point ofxOscLogLimit::reportDue() const {
	return heldBack == 0 ? clock::time_point::max() : firstHeldBack + rates.reportInterval;
}
