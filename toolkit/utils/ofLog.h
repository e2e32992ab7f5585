// Toolkit diagnostics: "[" level "] " module ": " message, one line per call,
// notice and warning to standard output, error and fatal to standard error.
#pragma once

#include <sstream>
#include <string>

enum ofLogLevel {
	OF_LOG_VERBOSE,
	OF_LOG_NOTICE,
	OF_LOG_WARNING,
	OF_LOG_ERROR,
	OF_LOG_FATAL_ERROR,
	OF_LOG_SILENT
};

void ofSetLogLevel(ofLogLevel level);
ofLogLevel ofGetLogLevel();

// The level as printed: padded to seven characters.
const char* ofGetLogLevelName(ofLogLevel level);

// Formats one line (with its newline) without writing it.
std::string ofLogFormatLine(ofLogLevel level, const std::string& module, const std::string& message);

// Builds the message with <<; the line is written when the object dies, that is
// before the statement that raised it ends. Safe from any thread (see ofOutput.h).
class ofLog {
public:
	ofLog(ofLogLevel level, const std::string& module);
	ofLog(const ofLog&) = delete;
	ofLog& operator=(const ofLog&) = delete;
	~ofLog();

	template <class T>
	ofLog& operator<<(const T& value) {
		if (enabled) message << value;
		return *this;
	}

private:
	ofLogLevel level;
	std::string module;
	bool enabled;
	std::ostringstream message;
};

struct ofLogVerbose : ofLog { explicit ofLogVerbose(const std::string& name) : ofLog(OF_LOG_VERBOSE, name) {} };
struct ofLogNotice : ofLog { explicit ofLogNotice(const std::string& name) : ofLog(OF_LOG_NOTICE, name) {} };
struct ofLogWarning : ofLog { explicit ofLogWarning(const std::string& name) : ofLog(OF_LOG_WARNING, name) {} };
struct ofLogError : ofLog { explicit ofLogError(const std::string& name) : ofLog(OF_LOG_ERROR, name) {} };
struct ofLogFatalError : ofLog { explicit ofLogFatalError(const std::string& name) : ofLog(OF_LOG_FATAL_ERROR, name) {} };
