/*
 * Splits strings, builds paths under the data folder, sets the working directory from the
 * executable's location, and keeps a steady-clock counter. The counter starts during static
 * initialization and restarts on ofResetElapsedTimeCounter.
 */
#include "ofUtils.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "ofLog.h"

namespace {
const std::string dataFolder = "../../../data/";
std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();

std::string trimmed(const std::string& s) {
	const auto first = s.find_first_not_of(' ');
	if (first == std::string::npos) return {};
	// Only the space character is stripped, not tabs or newlines; for example "  a b " gives first
	// 2, last 4, and so "a b".
	return s.substr(first, s.find_last_not_of(' ') - first + 1);
}
}  // namespace

std::vector<std::string> ofSplitString(const std::string& source, const std::string& delimiter, bool ignoreEmpty,
                                       bool trim) {
	std::vector<std::string> pieces;
	auto keep = [&](std::string piece) {
		if (trim) piece = trimmed(piece);
		if (!(ignoreEmpty && piece.empty())) pieces.push_back(std::move(piece));
	};
	if (delimiter.empty()) {
		keep(source);
		return pieces;
	}
	std::size_t start = 0;
	// Each search resumes just past the previous delimiter. For "a,,b" with ",", this gives "a",
	// "" and then "b" from the final keep; a trailing delimiter leaves an empty last piece.
	for (std::size_t at; (at = source.find(delimiter, start)) != std::string::npos; start = at + delimiter.size())
		keep(source.substr(start, at - start));
	keep(source.substr(start));
	return pieces;
}

std::string ofToDataPath(const std::string& path, bool absolute) {
	std::string result = path;
	// The prefix test compares only the leading characters, so a path already starting with the
	// data folder is not prefixed twice.
	if (!std::filesystem::path(path).is_absolute() && path.compare(0, dataFolder.size(), dataFolder) != 0)
		result = dataFolder + path;
	if (absolute) {
		std::error_code ec;
		auto full = std::filesystem::absolute(result, ec);
		if (!ec) result = full.string();
	}
	return result;
}

void ofSetWorkingDirectoryToDefault() {
	constexpr std::size_t bufferSize = 1024;
	char buffer[bufferSize];
	const ssize_t n = readlink("/proc/self/exe", buffer, bufferSize);
	if (n < 0) {
		ofLogError("ofUtils") << "ofSetDataPathRoot(): couldn't read the executable's path";
		return;
	}
	// readlink adds no terminator and returns bufferSize when it truncates, so a result of n equal
	// to bufferSize may be a cut-off path.
	if (static_cast<std::size_t>(n) >= bufferSize) {
		std::error_code ec;
		const auto need = std::filesystem::read_symlink("/proc/self/exe", ec).string().size() + 1;
		ofLogError("ofUtils") << "ofSetDataPathRoot(): path buffer too small, need size " << need;
		return;
	}
	std::string folder(buffer, static_cast<std::size_t>(n));
	// The name after the last slash is erased and the slash is kept; for example "/a/b/app"
	// becomes "/a/b/".
	folder.erase(folder.find_last_of('/') + 1);
	if (chdir(folder.c_str()) != 0) ofLogError("ofUtils") << "ofSetDataPathRoot(): couldn't enter " << folder;
}

void ofResetElapsedTimeCounter() { startTime = std::chrono::steady_clock::now(); }

uint64_t ofGetElapsedTimeMillis() {
	return static_cast<uint64_t>(
		std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime).count());
}
