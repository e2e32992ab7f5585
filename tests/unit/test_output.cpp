// The output writer on each kind of stream in place of standard output and
// error: a pipe (full, or shared with another writer), a terminal (unread or
// paused), a socket, a device. A thread that never waits keeps its lines while
// the stream is full and counts what does not fit; a waiting writer ends its
// wait on a stop; lines stay whole and in order. And the receiver's limit on
// lines, on its own clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <fstream>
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
	// The reader has emptied the pipe: a failure's message goes through.
	EXPECT_EQ(got, longLine + line(2));
	EXPECT_FALSE(ofOutputHasDeferred());
}

TEST(Output, StopEndsAWaitForAFullStreamAndLaterWritesDoNotWait) {
	// Asserted once standard output is back: a failure's message must not wait on the full pipe.
	std::future_status before, after;
	bool abandoned, resumed;
	std::string written;
	{
		FullPipe pipe(1);
		auto writer = std::async(std::launch::async, [] { ofOutputWriteLine(1, line(1)); });
		before = writer.wait_for(std::chrono::milliseconds(50));
		ofOutputAbandonWaits();
		after = writer.wait_for(std::chrono::seconds(30));
		ofOutputWriteLine(1, line(2));  // returns at once: nothing waits after a stop
		abandoned = ofOutputWaitsAbandoned();
		ofOutputResumeWaits();
		resumed = !ofOutputWaitsAbandoned();
		// What could not go is kept while it fits, and goes once the stream takes it.
		pipe.drain();
		ofOutputWriteLine(1, line(3));
		written = pipe.written();
	}
	EXPECT_EQ(before, std::future_status::timeout);
	EXPECT_EQ(after, std::future_status::ready);
	EXPECT_TRUE(abandoned);
	EXPECT_TRUE(resumed);
	EXPECT_EQ(written, line(1) + line(2) + line(3));
}

// Each of our lines in text whole, each source's lines in their order, and what
// is missing counted by the "lost" lines. An empty fault when that holds.
struct Accounting {
	std::string fault;
	std::vector<std::size_t> seen;  // per source
	std::size_t lost = 0;
};
Accounting account(const std::string& text, const std::vector<std::vector<std::string>>& sources) {
	Accounting a;
	a.seen.assign(sources.size(), 0);
	std::vector<std::size_t> next(sources.size(), 0);
	for (std::size_t at = 0; at < text.size();) {
		const std::size_t end = text.find('\n', at);
		if (end == std::string::npos) {
			a.fault = "an unfinished line at the end: " + text.substr(at, 60);
			return a;
		}
		const std::string l = text.substr(at, end + 1 - at);
		at = end + 1;
		if (l.starts_with(lostPrefix) && l.ends_with(lostSuffix)) {
			a.lost += std::stoul(l.substr(lostPrefix.size()));
			continue;
		}
		bool found = false;
		for (std::size_t s = 0; s < sources.size() && !found; ++s) {
			const auto it = std::find(sources[s].begin() + static_cast<std::ptrdiff_t>(next[s]), sources[s].end(), l);
			if (it == sources[s].end()) continue;
			next[s] = static_cast<std::size_t>(it - sources[s].begin()) + 1;
			++a.seen[s];
			found = true;
		}
		if (!found) {
			a.fault = "a line torn, repeated, out of order or not ours: " + l.substr(0, 60);
			return a;
		}
	}
	return a;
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

// A pipe that another writer keeps full: it is blocked writing, and takes any
// room the reader makes, so a write can find the pipe full right after poll
// said it had room. Lines that must not wait return while nobody reads; the
// waiting writer waits in poll. Once the reader reads, every line of ours comes
// out whole in its thread's order, or is counted as lost (none of the waiting
// writer's). A write of up to PIPE_BUF bytes to a pipe is whole or nothing, so
// such lines also come out in one piece; a longer line can be written in parts,
// with the other writer's bytes between them.
struct SharedPipeCase {
	const char* name;
	std::size_t size;
};

class OutputSharedPipe : public testing::TestWithParam<SharedPipeCase> {};

TEST_P(OutputSharedPipe, NoLineThatMustNotWaitWaitsAndLinesComeOutWholeInOrder) {
	const std::size_t size = GetParam().size;
	const auto err = lines('e', 300, size), marked = lines('m', 300, size), waited = lines('w', 300, size);
	const auto half = [](const std::vector<std::string>& all, bool second) {
		return std::vector<std::string>(all.begin() + (second ? 150 : 0), all.begin() + (second ? 300 : 150));
	};
	const auto writeErr = [&](bool second) {
		return [&, second] { for (const auto& l : half(err, second)) ofOutputWriteLine(2, l); };
	};
	const auto writeMarked = [&](bool second) {
		return [&, second] {
			ofOutputSetNonBlocking(true);
			for (const auto& l : half(marked, second)) ofOutputWriteLine(1, l);
		};
	};

	int p[2];
	ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
	std::string text;
	bool sawEnd = false;
	std::atomic<bool> closed{false};
	std::thread reader;
	const auto startReading = [&] {
		if (reader.joinable()) return;
		reader = std::thread([&] {
			auto deadline = std::chrono::steady_clock::time_point::max();
			char chunk[65536];
			while (std::chrono::steady_clock::now() < deadline) {
				if (closed && deadline == std::chrono::steady_clock::time_point::max())
					deadline = std::chrono::steady_clock::now() + lookBound;
				pollfd fd{p[0], POLLIN, 0};
				if (::poll(&fd, 1, 10) <= 0) continue;
				const ssize_t n = ::read(p[0], chunk, sizeof chunk);
				if (n <= 0) {
					sawEnd = n == 0;
					break;
				}
				text.append(chunk, static_cast<std::size_t>(n));
			}
		});
	};
	const auto unstick = [&] {
		ofOutputAbandonWaits();
		startReading();
	};
	bool otherFilled = false, returned = false, kept = false, waitingPolled = false, waitingDone = false;
	{
		Redirect onPipe(p[1], {1, 2});
		const int otherEnd = ::fcntl(p[1], F_DUPFD_CLOEXEC, 3);
		::close(p[1]);
		std::atomic<bool> stop{false};
		std::promise<pid_t> otherTid;
		std::thread other([&] {
			otherTid.set_value(::gettid());
			const std::string chunk(1000, '#');
			while (!stop) [[maybe_unused]] const ssize_t n = ::write(otherEnd, chunk.data(), chunk.size());
		});
		otherFilled = waitsInSyscall(otherTid.get_future().get(), {SYS_write});

		returned = returnsInBound(writeErr(false), unstick) && returnsInBound(writeMarked(false), unstick);
		kept = ofOutputHasDeferred();
		std::promise<pid_t> waitingTid;
		auto waiting = std::async(std::launch::async, [&] {
			waitingTid.set_value(::gettid());
			for (const auto& l : waited) ofOutputWriteLine(1, l);
		});
		waitingPolled = waitsInPoll(waitingTid.get_future().get());

		startReading();
		auto moreErr = std::async(std::launch::async, writeErr(true));
		auto moreMarked = std::async(std::launch::async, writeMarked(true));
		moreErr.wait();
		moreMarked.wait();
		stop = true;
		other.join();
		::close(otherEnd);
		waitingDone = waiting.wait_for(lookBound) == std::future_status::ready;
		if (!waitingDone) ofOutputAbandonWaits();
		waiting.wait();
		ofOutputResumeWaits();
		for (auto until = std::chrono::steady_clock::now() + lookBound;
		     ofOutputHasDeferred() && std::chrono::steady_clock::now() < until;
		     std::this_thread::sleep_for(std::chrono::milliseconds(1)))
			ofOutputRetryDeferred();
	}
	// Every description of the pipe's writing end is closed now, the writer's own too.
	closed = true;
	reader.join();
	::close(p[0]);
	EXPECT_TRUE(otherFilled) << "the other writer never waited for room";
	EXPECT_TRUE(returned) << "a line that must not wait waited";
	EXPECT_TRUE(kept);
	EXPECT_TRUE(waitingPolled) << "the waiting writer did not wait in poll";
	EXPECT_TRUE(waitingDone) << "the waiting writer never got through";
	EXPECT_FALSE(ofOutputHasDeferred());
	EXPECT_TRUE(sawEnd) << "a description of the pipe was left open";

	// The other writer's bytes can come between our lines; inside one only when
	// it is longer than PIPE_BUF.
	std::string ours;
	bool inside = false;
	bool atLineStart = true;
	for (const char c : text) {
		if (c == '#') {
			inside = inside || !atLineStart;
			continue;
		}
		ours += c;
		atLineStart = c == '\n';
	}
	if (size <= PIPE_BUF) {
		EXPECT_FALSE(inside) << "the other writer's bytes inside a line of ours";
	}
	const Accounting a = account(ours, {err, marked, waited});
	EXPECT_EQ(a.fault, "");
	EXPECT_EQ(a.seen[2], waited.size()) << "the waiting writer's lines are never dropped";
	EXPECT_EQ(a.seen[0] + a.seen[1] + a.lost, err.size() + marked.size());
	EXPECT_GT(a.lost, 0u) << "the pipe was never full";
}

INSTANTIATE_TEST_SUITE_P(Output, OutputSharedPipe,
                         testing::Values(SharedPipeCase{"short", 64}, SharedPipeCase{"pipe_buf", PIPE_BUF},
                                         SharedPipeCase{"longer_than_pipe_buf", 10000}),
                         [](const testing::TestParamInfo<SharedPipeCase>& p) { return std::string(p.param.name); });

// A stream socket as standard error, as a service manager's log stream is.
class OutputSocket : public testing::Test {
protected:
	OutputSocket() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
	~OutputSocket() override {
		::close(ends[0]);
		if (ends[1] >= 0) ::close(ends[1]);
	}
	// Sends 'f' until the socket takes no more; how much went.
	std::size_t fill() const {
		const std::string filler(4096, 'f');
		std::size_t filled = 0;
		for (ssize_t n; (n = ::send(ends[0], filler.data(), filler.size(), MSG_DONTWAIT)) > 0;)
			filled += static_cast<std::size_t>(n);
		return filled;
	}

	int ends[2] = {-1, -1};  // ours, the peer's
};

TEST_F(OutputSocket, LinesGoThroughAndWhileThePeerDoesNotReadTheyAreKeptAndCounted) {
	Redirect onSocket(ends[0], {2});
	const auto first = lines('a', 3);
	for (const auto& l : first) ofOutputWriteLine(2, l);
	EXPECT_EQ(readWhileRetrying(ends[1], [&](const std::string& t) { return t.size() >= joined(first).size(); }),
	          joined(first));
	EXPECT_TRUE(inheritedBlocking(2));

	const std::size_t filled = fill();
	const auto kept = lines('k', static_cast<int>(ofOutputMaxDeferredLines) + 7);
	EXPECT_TRUE(returnsInBound([&] { for (const auto& l : kept) ofOutputWriteLine(2, l); },
	                           [&] { ::shutdown(ends[1], SHUT_RDWR); }));
	EXPECT_TRUE(ofOutputHasDeferred());
	const std::string expected = std::string(filled, 'f') + joined(kept, ofOutputMaxDeferredLines) + lostLine(7);
	EXPECT_EQ(readWhileRetrying(ends[1], [&](const std::string& t) { return t.size() >= expected.size(); }), expected);
	EXPECT_FALSE(ofOutputHasDeferred());
}

// Whether action, run on this thread, raised SIGPIPE (held while it ran, then taken).
bool raisesSigpipe(const std::function<void()>& action) {
	sigset_t pipeSignal, old, pending;
	sigemptyset(&pipeSignal);
	sigaddset(&pipeSignal, SIGPIPE);
	::pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
	action();
	::sigpending(&pending);
	const bool raised = sigismember(&pending, SIGPIPE);
	const timespec now{};
	if (raised) ::sigtimedwait(&pipeSignal, nullptr, &now);
	::pthread_sigmask(SIG_SETMASK, &old, nullptr);
	return raised;
}

TEST_F(OutputSocket, AfterThePeerClosesLinesAreDroppedWithoutSigpipe) {
	bool kept = false, returned = false, raised = true;
	{
		Redirect onSocket(ends[0], {1, 2});
		fill();
		returned = returnsInBound([] { for (const auto& l : lines('k', 5)) ofOutputWriteLine(2, l); },
		                          [&] { ::shutdown(ends[1], SHUT_RDWR); });
		kept = ofOutputHasDeferred();
		::close(ends[1]);
		ends[1] = -1;
		returned = returned && returnsInBound([&] {
			raised = raisesSigpipe([] {
				for (const auto& l : lines('d', 5)) ofOutputWriteLine(2, l);
				ofOutputWriteLine(1, line(1));  // a waiting writer does not wait for a closed peer
			});
		});
	}
	EXPECT_TRUE(kept);
	EXPECT_TRUE(returned);
	EXPECT_FALSE(raised);
	EXPECT_FALSE(ofOutputHasDeferred());
}

// Devices: /dev/null takes everything, /dev/full fails every write with ENOSPC
// (the lines are dropped, none kept).
struct DeviceCase {
	const char* name;
	const char* path;
	int fd;
};

class OutputDevice : public testing::TestWithParam<DeviceCase> {};

TEST_P(OutputDevice, TakesLinesFromEveryThreadWithoutWaitingAndKeepsNone) {
	const int fd = GetParam().fd;
	const int device = ::open(GetParam().path, O_WRONLY | O_CLOEXEC);
	ASSERT_GE(device, 0);
	const auto write = [fd] {
		for (int n = 0; n < 200; ++n) ofOutputWriteLine(fd, line(n));
		ofOutputWriteLine(fd, line(200, ofOutputMaxDeferredBytes * 2));
	};
	bool waiting = false, marked = false, kept = true;
	{
		Redirect onDevice(device, {fd});
		waiting = returnsInBound(write);
		marked = returnsInBound([&] {
			ofOutputSetNonBlocking(true);
			write();
		});
		kept = ofOutputHasDeferred();
	}
	::close(device);
	EXPECT_TRUE(waiting);
	EXPECT_TRUE(marked);
	EXPECT_FALSE(kept);
}

INSTANTIATE_TEST_SUITE_P(Output, OutputDevice,
                         testing::Values(DeviceCase{"null_as_stdout", "/dev/null", 1},
                                         DeviceCase{"full_as_stdout", "/dev/full", 1},
                                         DeviceCase{"null_as_stderr", "/dev/null", 2},
                                         DeviceCase{"full_as_stderr", "/dev/full", 2}),
                         [](const testing::TestParamInfo<DeviceCase>& p) { return std::string(p.param.name); });

// 2>&1: standard error's lines kept while the pipe was full come out before the
// standard output lines written after them, with the count of lost ones between.
TEST(Output, StdoutAndStderrOnOnePipeKeepTheirOrder) {
	const auto err = lines('e', static_cast<int>(ofOutputMaxDeferredLines) + 7);
	const auto out = lines('o', 5);
	const std::string expected = joined(err, ofOutputMaxDeferredLines) + lostLine(7) + joined(out);
	bool kept = false, returned = false;
	std::string got;
	{
		FullPipe pipe(1);
		Redirect errOnOut(1, {2});
		onNonBlockingThread([&] { for (const auto& l : err) ofOutputWriteLine(2, l); });
		kept = ofOutputHasDeferred();
		std::thread reader([&] {
			for (auto until = std::chrono::steady_clock::now() + lookBound;
			     got.size() < expected.size() && std::chrono::steady_clock::now() < until;
			     std::this_thread::sleep_for(std::chrono::milliseconds(1)))
				got = pipe.written();
		});
		returned = returnsInBound([&] { for (const auto& l : out) ofOutputWriteLine(1, l); });
		reader.join();
	}
	EXPECT_TRUE(kept);
	EXPECT_TRUE(returned);
	EXPECT_EQ(got, expected);
	EXPECT_FALSE(ofOutputHasDeferred());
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
