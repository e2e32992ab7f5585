// Strings, the data path and the working directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Splits at every occurrence of delimiter. With ignoreEmpty false, empty pieces
// stay (an empty source gives one empty piece); trim strips spaces from each.
std::vector<std::string> ofSplitString(const std::string& source, const std::string& delimiter,
                                       bool ignoreEmpty = false, bool trim = false);

// A relative path not already under the data folder ("../../../data/") is put
// under it; with absolute, the result is made absolute against the working directory.
std::string ofToDataPath(const std::string& path, bool absolute = false);

// Makes the executable's folder the working directory and records it.
void ofSetWorkingDirectoryToDefault();

void ofResetElapsedTimeCounter();
uint64_t ofGetElapsedTimeMillis();
