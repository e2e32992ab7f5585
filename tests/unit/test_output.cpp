// The output writer on a pipe or a terminal (unread or paused) in place of
// standard output and error: a thread that never waits keeps its lines while
// the stream is full and counts what does not fit; a waiting writer ends its
// wait on a stop; lines stay whole and in order. And the receiver's limit on
// lines, on its own clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ofOutput.h"
#include "ofxOscLogLimit.h"
#include "test_full_pipe.h"
#include "test_streams.h"

namespace {
std::string line(int n, std::size_t size = 0) {
	std::string s = "line " + std::to_string(n);
	if (size > s.size() + 1) s.append(size - s.size() - 1, 'x');
	return s + "\n";
}

// Line n of source tag, size bytes long with its newline when size is given.
std::string tagged(char tag, int n, std::size_t size = 0) {
	std::string s = std::string("line ") + tag + std::to_string(n);
	if (size > s.size() + 1) s.append(size - s.size() - 1, 'x');
	return s + "\n";
}
std::vector<std::string> lines(char tag, int count, std::size_t size = 0) {
	std::vector<std::string> all;
	for (int n = 0; n < count; ++n) all.push_back(tagged(tag, n, size));
	return all;
}
std::string joined(const std::vector<std::string>& all, std::size_t count = SIZE_MAX) {
	std::string text;
	for (std::size_t n = 0; n < std::min(count, all.size()); ++n) text += all[n];
	return text;
}

const std::string lostPrefix = "[ error ] ofOutput: lost ";
const std::string lostSuffix = " lines: the stream was not taking output\n";
std::string lostLine(std::size_t n) { return lostPrefix + std::to_string(n) + lostSuffix; }

// What came out, after the filler that made the stream full.
std::string afterFiller(const std::string& text, char filler = 'f') {
	const std::size_t start = text.find_first_not_of(filler);
	return start == std::string::npos ? std::string() : text.substr(start);
}

// Whether the inherited description of fd was left blocking, as the shell or
// service manager that shares it set it.
bool inheritedBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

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

// The tests below that point standard output at a stream that takes nothing
// check what they saw once it is back: GoogleTest prints a failure there at once.

// A terminal that does not take output, unread or paused as Ctrl-S pauses it:
// a line to standard output waits in poll until a stop; lines to standard error
// return at once and are kept, then counted; all comes out whole and in order
// once the terminal is read again.
struct StalledTerminal {
	const char* name;
	void (*stall)(const Pty&);
};

class OutputStalledTerminal : public testing::TestWithParam<StalledTerminal> {};

TEST_P(OutputStalledTerminal, StdoutWaitsUntilAStopStderrDoesNotWaitThenAllComesOutInOrder) {
	Pty pty;
	// Longer than what a terminal's line discipline takes after it is full.
	const std::string out = tagged('o', 0, 64 << 10);
	const auto err = lines('e', static_cast<int>(ofOutputMaxDeferredLines) + 7, 1000);
	bool polled = false, stopEndedWait = false, errReturned = false, errKept = false, inheritedLeft = false;
	std::string got;
	{
		Redirect onTerminal(pty.slave, {1, 2});
		GetParam().stall(pty);
		std::promise<pid_t> tid;
		auto writer = std::async(std::launch::async, [&] {
			tid.set_value(::gettid());
			ofOutputWriteLine(1, out);
		});
		polled = waitsInPoll(tid.get_future().get()) &&
		         writer.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
		ofOutputAbandonWaits();
		stopEndedWait = writer.wait_for(lookBound) == std::future_status::ready;
		if (!stopEndedWait) pty.hangUp();
		writer.wait();
		ofOutputResumeWaits();

		errReturned = returnsInBound([&] { for (const auto& l : err) ofOutputWriteLine(2, l); },
		                             [&] { pty.hangUp(); });
		errKept = ofOutputHasDeferred();
		inheritedLeft = inheritedBlocking(1) && inheritedBlocking(2);
		pty.resume();
		got = afterFiller(readWhileRetrying(pty.master, [](const std::string& text) {
			return afterFiller(text).ends_with(lostSuffix);
		}));
	}
	EXPECT_TRUE(polled) << "the line to standard output did not wait in poll";
	EXPECT_TRUE(stopEndedWait);
	EXPECT_TRUE(errReturned) << "a line to standard error waited";
	EXPECT_TRUE(errKept);
	EXPECT_TRUE(inheritedLeft) << "the inherited description was made non-blocking";
	// The line partly written stays first; the list then has room for 99 more.
	const std::string expected = out + joined(err, ofOutputMaxDeferredLines - 1) + lostLine(8);
	EXPECT_EQ(got.size(), expected.size());
	EXPECT_TRUE(got == expected) << "what came out starts " << got.substr(0, 60);
	EXPECT_FALSE(ofOutputHasDeferred());
}

INSTANTIATE_TEST_SUITE_P(Output, OutputStalledTerminal,
                         testing::Values(StalledTerminal{"unread", [](const Pty& p) { p.fill(); }},
                                         StalledTerminal{"paused", [](const Pty& p) { p.pause(); }}),
                         [](const testing::TestParamInfo<StalledTerminal>& p) { return std::string(p.param.name); });

// A session leader without a terminal (a service's main process) gets none
// when the writer opens its own description of one. This kernel gives no
// controlling terminal to a write-only open anyway, so here this holds the
// writer to write-only or O_NOCTTY.
TEST(OutputTerminal, TheWritersOwnDescriptionDoesNotBecomeTheControllingTerminal) {
	Pty pty;
	struct stat slave {};
	ASSERT_EQ(::fstat(pty.slave, &slave), 0);
	int status = -1;
	{
		Redirect onTerminal(pty.slave, {1, 2});
		status = statusInChild([&] {
			if (::setsid() < 0) return 10;
			ofOutputOpenStreams();
			ofOutputWriteLine(2, "from a session leader\n");
			bool own = false;  // a non-blocking description of the terminal, the writer's
			for (int fd = 3; fd < 1024 && !own; ++fd) {
				struct stat st {};
				const int flags = ::fcntl(fd, F_GETFL);
				own = flags >= 0 && (flags & O_NONBLOCK) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
				      st.st_rdev == slave.st_rdev;
			}
			if (!own) return 11;
			return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) < 0 ? 0 : 12;
		});
	}
	EXPECT_EQ(status, 0) << "10: no new session; 11: the writer has no description of its own; 12: the "
	                        "terminal became the controlling terminal";
}

using Limit = ofxOscLogLimit;
using std::chrono::milliseconds;

struct Step {
	int atMs;
	std::size_t bytes;
	bool admitted;
	std::size_t report;  // takeReport right after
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
		EXPECT_EQ(limit.admit(s.bytes, at), s.admitted);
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
		           {1500, 1001, false, 0}, {3000, 10, true, 1}, {60000, 1000, true, 0}}}),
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
