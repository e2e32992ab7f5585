// The output writer on a pipe in place of standard error: a thread that never
// waits keeps its lines while the pipe is full and counts what does not fit; a
// waiting writer ends its wait on a stop; lines stay whole and in order. And the
// receiver's limit on lines, on its own clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ofOutput.h"
#include "ofxOscLogLimit.h"
#include "test_full_pipe.h"

namespace {
std::string line(int n, std::size_t size = 0) {
	std::string s = "line " + std::to_string(n);
	if (size > s.size() + 1) s.append(size - s.size() - 1, 'x');
	return s + "\n";
}

// Runs action on a thread that never waits for output.
void onNonBlockingThread(const std::function<void()>& action) {
	std::thread([&] {
		ofOutputSetNonBlocking(true);
		action();
	}).join();
}

// Lines to standard error never wait, on any thread: kept while the pipe is full,
// then counted, and the count reported once it drains.
TEST(Output, StderrKeepsLinesWhileFullCountsTheRestAndReportsThemOnceItDrains) {
	for (const bool marked : {true, false}) {
		SCOPED_TRACE(marked ? "a thread marked non-blocking" : "an ordinary thread");
		FullPipe pipe;
		const std::size_t extra = 7;
		const auto write = [&] {
			for (std::size_t n = 0; n < ofOutputMaxDeferredLines + extra; ++n) ofOutputWriteLine(2, line(static_cast<int>(n)));
		};
		if (marked)
			onNonBlockingThread(write);
		else
			std::async(std::launch::async, write).wait_for(std::chrono::seconds(30));
		EXPECT_TRUE(ofOutputHasDeferred());
		EXPECT_EQ(pipe.drain(), std::string(pipe.filled, 'f'));
		for (int i = 0; i < 1000 && ofOutputHasDeferred(); ++i) {
			ofOutputRetryDeferred();
			pipe.written();
		}
		EXPECT_FALSE(ofOutputHasDeferred());

		std::string expected;
		for (std::size_t n = 0; n < ofOutputMaxDeferredLines; ++n) expected += line(static_cast<int>(n));
		expected += "[ error ] ofOutput: lost " + std::to_string(extra) + " lines: the stream was not taking output\n";
		EXPECT_EQ(pipe.written(), expected);
	}
}

TEST(Output, KeptLinesGoBeforeTheNextWaitingWriteAndLongLinesStayWhole) {
	FullPipe pipe(1);
	const std::string longLine = line(1, 20000);  // five pipe pages
	onNonBlockingThread([&] { ofOutputWriteLine(1, longLine); });
	std::string got;
	std::thread reader([&] {
		// Reads until the waiting writer's line has come.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (got.find(line(2)) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
			got = pipe.written();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	});
	ofOutputWriteLine(1, line(2));
	reader.join();
	EXPECT_EQ(got, longLine + line(2));
	EXPECT_FALSE(ofOutputHasDeferred());
}

TEST(Output, StopEndsAWaitForAFullStreamAndLaterWritesDoNotWait) {
	FullPipe pipe(1);
	auto writer = std::async(std::launch::async, [] { ofOutputWriteLine(1, line(1)); });
	EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
	ofOutputAbandonWaits();
	EXPECT_EQ(writer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
	ofOutputWriteLine(1, line(2));  // returns at once: nothing waits after a stop
	EXPECT_TRUE(ofOutputWaitsAbandoned());
	ofOutputResumeWaits();
	EXPECT_FALSE(ofOutputWaitsAbandoned());
	// What could not go is kept while it fits, and goes once the stream takes it.
	pipe.drain();
	ofOutputWriteLine(1, line(3));
	EXPECT_EQ(pipe.written(), line(1) + line(2) + line(3));
}

using Limit = ofxOscLogLimit;
using std::chrono::milliseconds;

struct Step {
	int atMs;
	std::size_t bytes;
	bool admitted;
	std::size_t report;  // takeReport right after
	std::size_t lines = 1;
};

struct LimitCase {
	const char* name;
	Limit::Rates rates;
	std::vector<Step> steps;
};

class OscLogLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(OscLogLimit, Steps) {
	const Limit::clock::time_point start{};
	Limit limit(GetParam().rates, start);
	for (const Step& s : GetParam().steps) {
		SCOPED_TRACE("at " + std::to_string(s.atMs) + " ms, " + std::to_string(s.bytes) + " bytes");
		const auto at = start + milliseconds(s.atMs);
		EXPECT_EQ(limit.admit(s.bytes, at, s.lines), s.admitted);
		EXPECT_EQ(limit.takeReport(at), s.report);
	}
}

const Limit::Rates lines3{3, 1, 1e9, 1e9, milliseconds(1000)};
const Limit::Rates bytes1k{100, 100, 1000, 100, milliseconds(1000)};

INSTANTIATE_TEST_SUITE_P(
	Cases, OscLogLimit,
	testing::Values(
		LimitCase{"burst_then_rate_then_report_per_interval",
		          lines3,
		          {{0, 10, true, 0}, {0, 10, true, 0}, {0, 10, true, 0},
		           // Held back and counted; the count is due an interval after the first of them.
		           {0, 10, false, 0}, {500, 10, false, 0}, {1000, 10, true, 2}, {1000, 10, false, 0},
		           {1500, 10, false, 0}, {2000, 10, true, 2}, {2001, 10, false, 0},
		           // A long pause refills the burst, no more.
		           {60000, 10, true, 1}, {60000, 10, true, 0}, {60000, 10, true, 0}, {60000, 10, false, 0}}},
		LimitCase{"bytes_bound_long_lines_with_lines_to_spare",
		          bytes1k,
		          {{0, 900, true, 0}, {0, 200, false, 0}, {0, 100, true, 0},
		           // 100 bytes a second come back.
		           {1000, 150, false, 2}, {1500, 150, true, 0},
		           // Longer than the burst: never admitted.
		           {1500, 1001, false, 0}, {3000, 10, true, 1}, {60000, 1000, true, 0}}},
		LimitCase{"a_set_of_lines_goes_together_or_is_counted_together",
		          lines3,
		          {{0, 10, true, 0, 2}, {0, 10, false, 0, 2}, {0, 10, true, 0, 1},
		           // One line back after a second: not enough for a set of two, which is counted whole.
		           {1000, 10, false, 4, 2}, {1000, 10, true, 0, 1}, {5000, 30, true, 0, 3}}}),
	[](const testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

TEST(OscLogLimitKeep, ALineKeptForLaterIsNotCountedAsLeftOut) {
	const Limit::clock::time_point start{};
	Limit limit(lines3, start);
	for (int n = 0; n < 3; ++n) EXPECT_TRUE(limit.admitOrKeep(10, start));
	EXPECT_FALSE(limit.admitOrKeep(10, start));
	EXPECT_EQ(limit.reportDue(), Limit::clock::time_point::max());
	EXPECT_TRUE(limit.admitOrKeep(10, start + milliseconds(1000)));
}
}  // namespace
