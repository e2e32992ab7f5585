// The receiver on a real UDP socket on the loopback: what arrives and in what
// order, malformed packets among good ones, the bind failure, port sharing, the
// queue bound, tear-down during a flood, and what a receiver leaves behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ofLog.h"
#include "ofOutput.h"
#include "ofxOscReceiver.h"
#include "test_osc_bytes.h"
#include "test_full_pipe.h"
#include "test_redirect.h"

using namespace oscbytes;

namespace {
// A UDP socket without reuse options, bound to port (0: any) on the wildcard address.
class PlainSocket {
public:
	explicit PlainSocket(int port = 0) : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_ANY);
		a.sin_port = htons(static_cast<std::uint16_t>(port));
		bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
	}
	~PlainSocket() { ::close(fd); }
	PlainSocket(const PlainSocket&) = delete;
	PlainSocket& operator=(const PlainSocket&) = delete;

	int port() const {
		sockaddr_in a{};
		socklen_t len = sizeof a;
		::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
		return ntohs(a.sin_port);
	}
	void sendTo(int toPort, const std::string& bytes) const {
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons(static_cast<std::uint16_t>(toPort));
		::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
	}

	int fd;
	bool bound = false;
};

// Standard error into a file that can be read while the capture goes on.
class StderrFile {
public:
	StderrFile() : file(std::tmpfile(), &std::fclose), redirect(::fileno(file.get()), {2}) {}
	std::string text() const {
		std::string all;
		char chunk[4096];
		ssize_t n;
		for (off_t at = 0; (n = ::pread(::fileno(file.get()), chunk, sizeof chunk, at)) > 0; at += n) all.append(chunk, static_cast<std::size_t>(n));
		return all;
	}

private:
	std::unique_ptr<std::FILE, int (*)(std::FILE*)> file;  // outlives the redirect
	Redirect redirect;
};

bool waitUntil(const std::function<bool()>& done) {
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (!done()) {
		if (std::chrono::steady_clock::now() > deadline) return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

std::vector<ofxOscMessage> takeAll(ofxOscReceiver& r) {
	std::vector<ofxOscMessage> all;
	ofxOscMessage m;
	while (r.getNextMessage(&m)) all.push_back(m);
	return all;
}

std::size_t countOf(const std::string& text, const std::string& part) {
	std::size_t n = 0;
	for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
	return n;
}

TEST(OscReceiver, KeepsOrderSenderAndWholeDatagramsAcrossMalformedOnes) {
	ofSetLogLevel(OF_LOG_NOTICE);
	StderrFile err;
	ofxOscReceiver receiver;
	receiver.setup(0);
	ASSERT_GT(receiver.getPort(), 0);
	PlainSocket sender;
	const std::string large(60000, 'L');
	const std::vector<std::string> packets = {
		msg("/vorna", "s", str("first")),
		"", "/vo", msg("/v", "b", u32(0xFFFFFFF0)), bundle({msg("/a", "i", u32(1))}) + u32(0xFFFFFFFC) + u32(0),
		bundle({msg("/vorna", "s", str("second")), bundle({msg("/vorna", "i", u32(3))})}),
		msg("/vorna", "s", str(large)),
		msg("/vorna", "ds", u64(0) + str("moved up")),
	};
	for (const std::string& p : packets) sender.sendTo(receiver.getPort(), p);

	ASSERT_TRUE(waitUntil([&] { return receiver.getWaitingCount() >= 6; }));
	const std::vector<ofxOscMessage> got = takeAll(receiver);
	const std::vector<std::vector<ofxOscArg>> args = {
		{std::string("first")}, {std::int32_t{1}}, {std::string("second")}, {std::int32_t{3}}, {large},
		{std::string("moved up")}};
	ASSERT_EQ(got.size(), args.size());
	for (std::size_t i = 0; i < got.size(); ++i) {
		EXPECT_EQ(got[i].getArgs(), args[i]) << i;
		EXPECT_EQ(got[i].getRemoteIp(), "127.0.0.1");
		EXPECT_EQ(got[i].getRemotePort(), sender.port());
	}
	EXPECT_FALSE(receiver.hasWaitingMessages());
	EXPECT_TRUE(waitUntil([&] {
		return err.text() == "[ error ] ofxOscReceiver: ProcessMessage: argument in message /vorna is not an int, "
		                     "float, or string\n";
	})) << err.text();
}

TEST(OscReceiver, PortHeldWithoutReuseFailsToBind) {
	PlainSocket holder;
	ASSERT_TRUE(holder.bound);
	ofxOscReceiver receiver;
	try {
		receiver.setup(holder.port());
		FAIL() << "setup did not throw";
	} catch (const std::runtime_error& e) {
		EXPECT_STREQ(e.what(), "unable to bind udp socket\n");
	}
	EXPECT_EQ(receiver.getPort(), 0);
	EXPECT_FALSE(receiver.hasWaitingMessages());
}

TEST(OscReceiver, TwoReceiversShareAPort) {
	ofxOscReceiver first, second;
	first.setup(0);
	EXPECT_NO_THROW(second.setup(first.getPort()));
	EXPECT_EQ(second.getPort(), first.getPort());
}

TEST(OscReceiver, FullQueueDropsTheOldestAndSaysHowMany) {
	ofSetLogLevel(OF_LOG_NOTICE);
	StderrFile err;
	ofxOscReceiver receiver;
	receiver.setup(0);
	PlainSocket sender;
	constexpr int perDatagram = 4000;  // 16 bytes each: 64,016 bytes a datagram
	const auto datagram = [](int first) {
		std::string b = str("#bundle") + u64(1);
		for (int n = first; n < first + perDatagram; ++n) b += u32(12) + msg("/n", "i", u32(static_cast<std::uint32_t>(n)));
		return b;
	};
	const int toFill = static_cast<int>(ofxOscReceiver::maxQueuedMessages) / perDatagram;
	for (int d = 0; d < toFill; ++d) {
		sender.sendTo(receiver.getPort(), datagram(d * perDatagram));
		ASSERT_TRUE(waitUntil([&] { return receiver.getWaitingCount() == static_cast<std::size_t>((d + 1) * perDatagram); }));
	}
	EXPECT_EQ(err.text(), "");
	sender.sendTo(receiver.getPort(), datagram(toFill * perDatagram));
	sender.sendTo(receiver.getPort(), datagram((toFill + 1) * perDatagram));

	// Reported once the drops have stopped; one burst, though a slow run may split it.
	std::size_t reported = 0;
	ASSERT_TRUE(waitUntil([&] {
		reported = 0;
		const std::string text = err.text();
		for (std::size_t at = text.find("dropped the "); at != std::string::npos; at = text.find("dropped the ", at + 1))
			reported += std::stoul(text.substr(at + 12));
		return reported >= 2 * perDatagram;
	})) << err.text();
	EXPECT_EQ(reported, 2u * perDatagram);
	EXPECT_LE(countOf(err.text(), "\n"), 2u);
	EXPECT_NE(err.text().find("[ error ] ofxOscReceiver: queue full (100000 messages or 64 MiB): dropped the "),
	          std::string::npos);

	const std::vector<ofxOscMessage> got = takeAll(receiver);
	ASSERT_EQ(got.size(), ofxOscReceiver::maxQueuedMessages);
	EXPECT_EQ(got.front().getArgs()[0], ofxOscArg(std::int32_t{2 * perDatagram}));
	EXPECT_EQ(got.back().getArgs()[0], ofxOscArg(std::int32_t{(toFill + 2) * perDatagram - 1}));
}

// A datagram of the largest size whose type tags are all "T": one left-out argument per tag.
std::string allTrue(std::size_t size) {
	std::string tags(size - 8 - 2, 'T');  // after "/vorna" padded to 8, a comma and at least one zero
	while ((8 + 2 + tags.size()) % 4 != 0) tags.pop_back();
	return msg("/vorna", tags);
}

TEST(OscReceiver, HostileTypeTagsWriteAFewLinesPerDatagram) {
	ofSetLogLevel(OF_LOG_NOTICE);
	StderrFile err;
	ofxOscReceiver receiver;
	receiver.setup(0);
	PlainSocket sender;
	const std::string hostile = allTrue(65500);
	const auto tags = static_cast<std::size_t>(std::count(hostile.begin(), hostile.end(), 'T'));
	for (int n = 0; n < 20; ++n) {
		sender.sendTo(receiver.getPort(), hostile);
		ASSERT_TRUE(waitUntil([&] { return receiver.getWaitingCount() == static_cast<std::size_t>(n + 1); }));
	}
	const std::string leftOut =
		"[ error ] ofxOscReceiver: ProcessMessage: argument in message /vorna is not an int, float, or string\n";
	const std::string more = "[ error ] ofxOscReceiver: ProcessMessage: " + std::to_string(tags - 3) +
	                         " more arguments in this datagram are not an int, float, or string\n";
	std::string expected;
	for (int n = 0; n < 20; ++n) expected += leftOut + leftOut + leftOut + more;
	EXPECT_EQ(err.text(), expected);
}

// Lines of 20 KB run past the byte budget after a few datagrams: each datagram's
// lines are then written together or left out together, never the closing line alone.
TEST(OscReceiver, ADatagramsLinesAreWrittenOrLeftOutTogether) {
	ofSetLogLevel(OF_LOG_NOTICE);
	StderrFile err;
	ofxOscReceiver receiver;
	receiver.setup(0);
	PlainSocket sender;
	const std::string address = "/" + std::string(20000, 'a');
	constexpr int datagrams = 20;
	for (int n = 0; n < datagrams; ++n) {
		sender.sendTo(receiver.getPort(), msg(address, "TTTTT"));
		ASSERT_TRUE(waitUntil([&] { return receiver.getWaitingCount() == static_cast<std::size_t>(n + 1); }));
	}
	const std::string leftOut = "[ error ] ofxOscReceiver: ProcessMessage: argument in message " + address +
	                            " is not an int, float, or string\n";
	const std::string more =
		"[ error ] ofxOscReceiver: ProcessMessage: 2 more arguments in this datagram are not an int, float, or string\n";
	const std::string text = err.text();
	std::size_t sets = 0, at = 0;
	while (text.compare(at, 3 * leftOut.size() + more.size(), leftOut + leftOut + leftOut + more) == 0) {
		++sets;
		at += 3 * leftOut.size() + more.size();
	}
	EXPECT_EQ(at, text.size()) << "a datagram's lines apart from the others of its set";
	EXPECT_GT(sets, 0u);
	EXPECT_LT(sets, static_cast<std::size_t>(datagrams)) << "the byte budget never held a datagram back";
}

TEST(OscReceiver, StalledStandardErrorNeverHoldsReception) {
	ofSetLogLevel(OF_LOG_NOTICE);
	// Made first, so that the receiver's thread has ended before the streams are opened again.
	FullPipe err;
	ofxOscReceiver receiver;
	receiver.setup(0);
	PlainSocket sender;
	// Each datagram makes an error line and queues one message.
	for (int n = 0; n < 300; ++n)
		sender.sendTo(receiver.getPort(), msg("/vorna", "ds", u64(0) + str(std::to_string(n))));
	ASSERT_TRUE(waitUntil([&] { return receiver.getWaitingCount() == 300; }));
	const std::vector<ofxOscMessage> got = takeAll(receiver);
	ASSERT_EQ(got.size(), 300u);
	EXPECT_EQ(got.back().getArgs(), std::vector<ofxOscArg>{std::string("299")});
	// Once the stream takes output again, each error line is written, left out by
	// the rate limit or lost while the stream was full, and counted.
	err.drain();
	std::string text;
	std::size_t written = 0, counted = 0;
	const auto sum = [&text](const std::string& before) {
		std::size_t n = 0;
		for (std::size_t at = text.find(before); at != std::string::npos; at = text.find(before, at + 1))
			n += std::stoul(text.substr(at + before.size()));
		return n;
	};
	ASSERT_TRUE(waitUntil([&] {
		text = err.written();
		written = countOf(text, "[ error ] ofxOscReceiver: ProcessMessage: argument in message /vorna is not an int, float, or string\n");
		counted = sum("ofxOscReceiver: rate limit: left out ") + sum("ofOutput: lost ");
		return written + counted == 300;
	})) << text;
	EXPECT_LE(written, ofOutputMaxDeferredLines);
	EXPECT_EQ(countOf(text, "\n"), written + countOf(text, " left out ") + countOf(text, " lost "));
}

TEST(OscReceiver, TearDownDuringAFloodStopsAndClosesTheSocket) {
	int port = 0;
	std::atomic<bool> flooding{true};
	std::thread flood;
	{
		ofxOscReceiver receiver;
		receiver.setup(0);
		port = receiver.getPort();
		flood = std::thread([&] {
			PlainSocket sender;
			const std::string m = msg("/vorna", "s", str("flood"));
			for (int n = 0; n < 2000000 && flooding; ++n) sender.sendTo(port, m);
		});
		EXPECT_TRUE(waitUntil([&] { return receiver.getWaitingCount() > 100; }));
	}
	// The port is free again: the socket was closed.
	PlainSocket after(port);
	flooding = false;
	flood.join();
	EXPECT_TRUE(after.bound);
}

TEST(OscReceiver, NeverSetUpOrSetUpTwice) {
	{
		ofxOscReceiver idle;
		EXPECT_EQ(idle.getWaitingCount(), 0u);
		ofxOscMessage m;
		m.setAddress("/kept");
		EXPECT_FALSE(idle.getNextMessage(&m));
		EXPECT_EQ(m.getAddress(), "/kept");
	}
	ofxOscReceiver receiver;
	receiver.setup(0);
	const int firstPort = receiver.getPort();
	receiver.setup(0);
	PlainSocket reuse(firstPort);
	EXPECT_TRUE(reuse.bound);
	PlainSocket sender;
	sender.sendTo(receiver.getPort(), msg("/again", ""));
	ASSERT_TRUE(waitUntil([&] { return receiver.hasWaitingMessages(); }));
	ofxOscMessage m;
	EXPECT_TRUE(receiver.getNextMessage(&m));
	EXPECT_EQ(m.getAddress(), "/again");
}

// Each thread's blocked signals, by thread id.
std::map<std::string, unsigned long long> blockedSignals() {
	std::map<std::string, unsigned long long> masks;
	for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
		std::ifstream status(entry.path() / "status");
		for (std::string line; std::getline(status, line);)
			if (line.rfind("SigBlk:", 0) == 0) masks[entry.path().filename().string()] = std::stoull(line.substr(7), nullptr, 16);
	}
	return masks;
}

TEST(OscReceiver, ThreadLeavesTheStopSignalsToOthers) {
	const auto before = blockedSignals();
	ofxOscReceiver receiver;
	receiver.setup(0);
	const auto after = blockedSignals();
	unsigned long long stops = 0;
	for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) stops |= 1ull << (sig - 1);
	int started = 0;
	for (const auto& [tid, mask] : after) {
		if (before.count(tid)) {
			EXPECT_EQ(mask, before.at(tid)) << "thread " << tid << " changed its mask";
		} else {
			++started;
			EXPECT_EQ(mask & stops, stops) << "new thread " << tid;
		}
	}
	EXPECT_EQ(started, 1);
}

// The process's open descriptors and what each refers to, without the one that lists them.
std::map<std::string, std::string> openDescriptors() {
	const std::string listing = "/proc/" + std::to_string(::getpid()) + "/fd";
	std::map<std::string, std::string> fds;
	for (const auto& entry : std::filesystem::directory_iterator(listing)) {
		std::error_code error;
		const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
		if (!error && target != listing) fds[entry.path().filename().string()] = target;
	}
	return fds;
}

// Whether the kernel's table of IPv4 UDP sockets holds the socket with this inode.
bool udpSocketExists(const std::string& inode) {
	std::ifstream table("/proc/net/udp");
	std::string line;
	std::getline(table, line);
	while (std::getline(table, line)) {
		std::istringstream fields(line);
		std::string field;
		for (int i = 0; i < 10; ++i) fields >> field;  // the tenth column is the inode
		if (field == inode) return true;
	}
	return false;
}

std::size_t threadCount() {
	std::size_t n = 0;
	for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
	return n;
}

// Receivers made and destroyed over and over, in every way a receiver ends, while a
// sender floods whichever port the current one holds: each holds its socket, its two
// pipe ends and one thread while it lives, and nothing of them is left after it.
TEST(OscReceiverLifetime, NoThreadDescriptorOrSocketOutlivesItsReceiver) {
	std::atomic<int> target{0};
	PlainSocket sender;
	std::jthread flood([&](std::stop_token stop) {
		const std::string m = msg("/vorna", "s", str("flood"));
		while (!stop.stop_requested())
			if (const int port = target) sender.sendTo(port, m);
	});
	const auto fdsBefore = openDescriptors();
	const std::size_t threadsBefore = threadCount();

	const std::vector<std::pair<const char*, std::function<void(ofxOscReceiver&)>>> endings = {
		{"at once", [](ofxOscReceiver&) {}},
		{"with messages queued",
		 [&](ofxOscReceiver& r) { EXPECT_TRUE(waitUntil([&] { return r.getWaitingCount() > 10; })); }},
		{"set up again", [&](ofxOscReceiver& r) {
			 r.setup(0);
			 target = r.getPort();
		 }},
		{"after a failed bind", [&](ofxOscReceiver& r) {
			 PlainSocket holder;
			 EXPECT_THROW(r.setup(holder.port()), std::runtime_error);
			 EXPECT_EQ(openDescriptors().size(), fdsBefore.size() + 1);
			 // The thread of the set-up before was joined just now: it may still be leaving the task list.
			 EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; }));
		 }},
	};
	constexpr int rounds = 50;
	for (int round = 0; round < rounds; ++round) {
		for (const auto& [name, end] : endings) {
			std::string socketInode;
			{
				ofxOscReceiver receiver;
				receiver.setup(0);
				target = receiver.getPort();
				const auto fds = openDescriptors();
				EXPECT_EQ(fds.size(), fdsBefore.size() + 3) << name;
				for (const auto& [fd, what] : fds)  // a socket's target reads "socket:[inode]"
					if (!fdsBefore.contains(fd) && what.starts_with("socket:[")) socketInode = what.substr(8, what.size() - 9);
				ASSERT_TRUE(udpSocketExists(socketInode)) << name;
				EXPECT_EQ(threadCount(), threadsBefore + 1) << name;
				end(receiver);
				target = 0;
			}
			ASSERT_EQ(openDescriptors(), fdsBefore) << name << ", round " << round;
			// A joined thread may still be leaving the kernel's task list for a moment.
			ASSERT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; })) << name << ", round " << round;
			ASSERT_FALSE(udpSocketExists(socketInode)) << name << ", round " << round;
		}
	}
}
}  // namespace
