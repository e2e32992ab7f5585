/*
 * Holds the process-wide log threshold and turns each ofLog object into one formatted line,
 * written when the object is destroyed. Errors and fatal errors go to descriptor 2, everything
 * else to 1.
 */
#include "ofLog.h"

#include <atomic>

#include "ofOutput.h"

namespace {
std::atomic<ofLogLevel> currentLevel{OF_LOG_NOTICE};
}

void ofSetLogLevel(ofLogLevel level) { currentLevel = level; }
ofLogLevel ofGetLogLevel() { return currentLevel; }

const char* ofGetLogLevelName(ofLogLevel level) {
	switch (level) {
	case OF_LOG_VERBOSE: return "verbose";
	case OF_LOG_NOTICE: return "notice ";
	case OF_LOG_WARNING: return "warning";
	case OF_LOG_ERROR: return " error ";
	case OF_LOG_FATAL_ERROR: return " fatal ";
	case OF_LOG_SILENT: return "silent ";
	}
	return "unknown";
}

std::string ofLogFormatLine(ofLogLevel level, const std::string& module, const std::string& message) {
	std::string line;
	line.reserve(module.size() + message.size() + 16);
	line += '[';
	line += ofGetLogLevelName(level);
	line += "] ";
	line += module;
	line += ": ";
	line += message;
	line += '\n';
	return line;
}

// The threshold is read once, here, so a later ofSetLogLevel leaves existing objects alone. A
// disabled object skips both formatting and writing. Messages raised at OF_LOG_SILENT never print,
// even when the threshold is OF_LOG_SILENT.
ofLog::ofLog(ofLogLevel level_, const std::string& module_)
	: level(level_), module(module_), enabled(level_ >= currentLevel && level_ != OF_LOG_SILENT) {}

ofLog::~ofLog() {
	if (!enabled) return;
	const std::string line = ofLogFormatLine(level, module, message.str());
	ofOutputWriteLine(level >= OF_LOG_ERROR ? 2 : 1, line);
}
