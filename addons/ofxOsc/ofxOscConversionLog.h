// The lines that reading a received message's arguments writes, under a rate of
// their own that no ordinary sender reaches: a burst of 2,000 lines or 128 KiB,
// then 1,000 lines and 64 KiB a second (bytes of the messages, without the
// level and module around them). Each read's lines are admitted together or
// counted together; one error line a second reports the count.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>

#include "ofLog.h"
#include "ofxOscLogLimit.h"

inline constexpr ofxOscLogLimit::Rates ofxOscConversionRates{2000, 1000, 128 << 10, 64 << 10, std::chrono::seconds(1)};

struct ofxOscConversionLine {
	ofLogLevel level;
	std::string message;
};

// Writes the lines of one read, module "ofxOscMessage", if the rate allows them.
void ofxOscConversionLog(std::initializer_list<ofxOscConversionLine> lines);
// Writes "rate limit: left out N lines" once it is due; cheap when nothing was left out.
void ofxOscConversionLogReport();
