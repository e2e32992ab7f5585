// The cost of one line through the toolkit's writer against fwrite and fflush of the same line.
//
//   output_cost time <pipe|null> <rounds> <lines per round> <line>...
//     Points descriptor 1 at a pipe that a thread drains as fast as it can, or at /dev/null.
//     For each line, rounds alternate (A B B A) between ofOutputWriteLine(1, line) and
//     fwrite + fflush(stdout); then std::cout << text << std::endl through the writer
//     (ofOutputCaptureStdout) and through stdio, in the same way. Prints one row per line:
//     "<bytes> <writer ns> <stdio ns> <cout writer ns> <cout stdio ns>", medians of the rounds,
//     on standard error.
//   output_cost count <writer|stdio|cout-writer|cout-stdio> <lines> <line>
//     Writes the line that many times to descriptor 1 as it is, for a count of system calls.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ofOutput.h"

namespace {
using Clock = std::chrono::steady_clock;

enum class Way { writer, stdio, coutWriter, coutStdio };

std::streambuf* stdioBuffer = nullptr;
std::streambuf* writerBuffer = nullptr;

void writeLines(Way way, std::string_view line, int n) {
	// The text without its newline, for std::endl to end.
	const std::string_view text = line.substr(0, line.size() - 1);
	switch (way) {
	case Way::writer:
		for (int i = 0; i < n; ++i) ofOutputWriteLine(1, line);
		break;
	case Way::stdio:
		for (int i = 0; i < n; ++i) {
			std::fwrite(line.data(), 1, line.size(), stdout);
			std::fflush(stdout);
		}
		break;
	case Way::coutWriter:
	case Way::coutStdio:
		std::cout.rdbuf(way == Way::coutWriter ? writerBuffer : stdioBuffer);
		for (int i = 0; i < n; ++i) std::cout << text << std::endl;
		break;
	}
}

double nsPerLine(Way way, std::string_view line, int n) {
	const auto t0 = Clock::now();
	writeLines(way, line, n);
	return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

double median(std::vector<double> v) {
	std::sort(v.begin(), v.end());
	const std::size_t m = v.size() / 2;
	return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Medians of rounds of a and b, in A B B A order.
std::pair<double, double> side(Way a, Way b, std::string_view line, int rounds, int n) {
	std::vector<double> ta, tb;
	writeLines(a, line, n);  // warm-up
	writeLines(b, line, n);
	for (int r = 0; r < rounds; ++r) {
		if (r % 2 == 0) {
			ta.push_back(nsPerLine(a, line, n));
			tb.push_back(nsPerLine(b, line, n));
		} else {
			tb.push_back(nsPerLine(b, line, n));
			ta.push_back(nsPerLine(a, line, n));
		}
	}
	return {median(ta), median(tb)};
}

std::string withNewline(const char* text) { return std::string(text) + "\n"; }

int timeLines(const char* target, int rounds, int n, char** lines, int count) {
	int drain = -1;
	if (std::strcmp(target, "pipe") == 0) {
		int p[2];
		if (::pipe(p) != 0) return std::perror("output_cost: pipe"), 1;
		::dup2(p[1], 1);
		::close(p[1]);
		drain = p[0];
	} else {
		const int null = ::open("/dev/null", O_WRONLY);
		if (null < 0) return std::perror("output_cost: /dev/null"), 1;
		::dup2(null, 1);
		::close(null);
	}
	std::atomic<bool> done{false};
	std::thread reader;
	if (drain >= 0)
		reader = std::thread([drain, &done] {
			static char buffer[1 << 16];
			while (::read(drain, buffer, sizeof buffer) > 0 || !done) {
			}
		});
	ofOutputOpenStreams();
	stdioBuffer = std::cout.rdbuf();
	ofOutputCaptureStdout();
	writerBuffer = std::cout.rdbuf();
	std::vector<std::string> rows;
	for (int i = 0; i < count; ++i) {
		const std::string line = withNewline(lines[i]);
		const auto [w, s] = side(Way::writer, Way::stdio, line, rounds, n);
		const auto [cw, cs] = side(Way::coutWriter, Way::coutStdio, line, rounds, n);
		rows.push_back(std::to_string(line.size()) + " " + std::to_string(w) + " " + std::to_string(s) + " " +
		               std::to_string(cw) + " " + std::to_string(cs));
	}
	std::cout.rdbuf(stdioBuffer);
	done = true;
	::close(1);
	ofOutputOpenStreams();  // closes the writer's own description of the pipe
	if (reader.joinable()) reader.join();
	for (const std::string& row : rows) std::fprintf(stderr, "%s\n", row.c_str());
	return 0;
}
}  // namespace

int main(int argc, char** argv) {
	if (argc >= 6 && std::strcmp(argv[1], "time") == 0)
		return timeLines(argv[2], std::atoi(argv[3]), std::max(1, std::atoi(argv[4])), argv + 5, argc - 5);
	if (argc == 5 && std::strcmp(argv[1], "count") == 0) {
		const std::string_view way = argv[2];
		stdioBuffer = std::cout.rdbuf();
		if (way == "cout-writer") ofOutputCaptureStdout();
		writerBuffer = std::cout.rdbuf();
		const Way ways[] = {Way::writer, Way::stdio, Way::coutWriter, Way::coutStdio};
		const char* names[] = {"writer", "stdio", "cout-writer", "cout-stdio"};
		for (int i = 0; i < 4; ++i)
			if (way == names[i]) {
				writeLines(ways[i], withNewline(argv[4]), std::atoi(argv[3]));
				return 0;
			}
	}
	std::fprintf(stderr,
	             "usage: output_cost time <pipe|null> <rounds> <lines per round> <line>...\n"
	             "       output_cost count <writer|stdio|cout-writer|cout-stdio> <lines> <line>\n");
	return 2;
}
