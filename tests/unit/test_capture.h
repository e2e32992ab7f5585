// GoogleTest's capture of standard output and error, with the output writer
// pointed at the capture and back again.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ofOutput.h"

inline void captureStdout() {
	testing::internal::CaptureStdout();
	ofOutputOpenStreams();
}
inline void captureStderr() {
	testing::internal::CaptureStderr();
	ofOutputOpenStreams();
}
inline std::string capturedStdout() {
	std::string text = testing::internal::GetCapturedStdout();
	ofOutputOpenStreams();
	return text;
}
inline std::string capturedStderr() {
	std::string text = testing::internal::GetCapturedStderr();
	ofOutputOpenStreams();
	return text;
}
