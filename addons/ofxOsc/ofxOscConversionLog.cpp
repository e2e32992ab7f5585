/*
 * Funnels every argument-conversion line through one process-wide limit behind a mutex.
 * ofxOscConversionLog either admits a call's lines as one group and writes each at its own level,
 * or counts them and sets the shared flag. ofxOscConversionLogReport is polled by the caller and
 * writes the held-back count once takeReport says it is due.
 */
#include "ofxOscConversionLog.h"

#include <atomic>
#include <mutex>

namespace {
constexpr const char* logModule = "ofxOscMessage";
using clock = ofxOscLogLimit::clock;

struct Limited {
	std::mutex lock;
	ofxOscLogLimit limit{ofxOscConversionRates, clock::now()};
	std::atomic<bool> heldBack{false};
};

// Never destroyed: a message may still be read during process exit.
Limited& limited() {
	static Limited* const l = new Limited;
	return *l;
}

void report(Limited& l, clock::time_point now) {
	std::size_t left;
	{
		std::lock_guard<std::mutex> guard(l.lock);
		left = l.limit.takeReport(now);
		if (left == 0) return;
		l.heldBack = false;  // the count starts again
	}
	// Written after the lock is released, so other threads' admit calls never wait on this output.
	ofLogError(logModule) << "rate limit: left out " << left << " lines";
}
}  // namespace

void ofxOscConversionLog(std::initializer_list<ofxOscConversionLine> lines) {
	Limited& l = limited();
	const auto now = clock::now();
	std::size_t size = 0;
	for (const auto& line : lines) size += line.message.size();
	bool admitted;
	{
		std::lock_guard<std::mutex> guard(l.lock);
		admitted = l.limit.admit(size, now, lines.size());
		// This flag stays set until a count is actually taken, so the cheap check in
		// ofxOscConversionLogReport keeps calling report until the interval has passed.
		if (!admitted) l.heldBack = true;
	}
	if (admitted)
		for (const auto& line : lines) ofLog(line.level, logModule) << line.message;
	else
		report(l, now);
}

void ofxOscConversionLogReport() {
	Limited& l = limited();
	if (l.heldBack.load(std::memory_order_relaxed)) report(l, clock::now());
}
