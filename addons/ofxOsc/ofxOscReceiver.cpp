#include "ofxOscReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "ofAppRunner.h"
#include "ofLog.h"
#include "ofOutput.h"
#include "ofxOscConversionLog.h"
#include "ofxOscLogLimit.h"
#include "ofxOscParse.h"

namespace {
constexpr const char* logModule = "ofxOscReceiver";

// Larger than the largest UDP payload over IPv4 (65,507 bytes), so nothing is cut.
constexpr std::size_t receiveBufferSize = 65536;
// Asked of the kernel, which clamps it to its maximum.
constexpr int socketBufferSize = 4 << 20;

// Drops that follow each other within this gap are one burst, reported in one
// line; a burst that goes on is reported once per burstReportInterval.
constexpr std::chrono::milliseconds burstGap{100};
constexpr std::chrono::seconds burstReportInterval{1};

// What datagrams may make this thread write: 100 lines or 256 KiB at once (room for
// the longest line, of a 65,507-byte address), then 10 lines and 32 KiB a second.
// Past that, one line a second counts the lines left out.
constexpr ofxOscLogLimit::Rates logRates{100, 10, 256 << 10, 32 << 10, std::chrono::seconds(1)};
// How often lines kept for a busy or full stream are tried again.
constexpr std::chrono::milliseconds outputRetry{50};

// Milliseconds from now to then for poll, rounded up; -1 for never.
int millisecondsUntil(std::chrono::steady_clock::time_point then, std::chrono::steady_clock::time_point now) {
	if (then == std::chrono::steady_clock::time_point::max()) return -1;
	if (then <= now) return 0;
	const auto ms = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
	return static_cast<int>(std::min<decltype(ms)>(ms, 60000));
}

void closeFd(int& fd) {
	if (fd >= 0) ::close(fd);
	fd = -1;
}
}  // namespace

ofxOscReceiver::ofxOscReceiver() : queue(maxQueuedMessages, maxQueuedBytes) {}

ofxOscReceiver::~ofxOscReceiver() { stop(); }

void ofxOscReceiver::setup(int port) {
	stop();

	int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0) throw std::runtime_error("unable to create udp socket\n");
	const int on = 1;
	::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
	::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
	::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &socketBufferSize, sizeof socketBufferSize);

	int wake[2];
	if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
		closeFd(fd);
		throw std::runtime_error("creation of asynchronous break pipes failed\n");
	}

	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_ANY);
	address.sin_port = htons(static_cast<std::uint16_t>(port));
	if (port < 0 || port > 65535 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
		closeFd(wake[0]);
		closeFd(wake[1]);
		closeFd(fd);
		throw std::runtime_error("unable to bind udp socket\n");
	}
	socklen_t length = sizeof address;
	::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

	socketFd = fd;
	wakeRead = wake[0];
	wakeWrite = wake[1];
	boundPort = ntohs(address.sin_port);
	stopRequested = false;
	try {
		const ofStopSignalsBlocked blocked;  // the thread keeps the block
		thread = std::thread(&ofxOscReceiver::receiveLoop, this);
	} catch (const std::system_error&) {
		// Without its thread the receiver queues nothing; stop() then waits for nothing.
	}
}

void ofxOscReceiver::stop() {
	if (socketFd < 0) return;
	stopRequested = true;
	const char wake = '!';
	[[maybe_unused]] const ssize_t written = ::write(wakeWrite, &wake, 1);
	if (thread.joinable()) {
		if (thread.get_id() == std::this_thread::get_id())
			thread.detach();
		else
			thread.join();
	}
	closeFd(wakeRead);
	closeFd(wakeWrite);
	closeFd(socketFd);
	boundPort = 0;
	std::lock_guard<std::mutex> lock(mutex);
	queue.clear();
}

bool ofxOscReceiver::hasWaitingMessages() {
	// A count of left-out conversion lines goes out where the intake asks.
	ofxOscConversionLogReport();
	std::lock_guard<std::mutex> lock(mutex);
	return !queue.empty();
}

bool ofxOscReceiver::getNextMessage(ofxOscMessage* message) {
	if (!message) return false;
	std::lock_guard<std::mutex> lock(mutex);
	return queue.pop(*message);
}

std::size_t ofxOscReceiver::getWaitingCount() {
	// Asked once a frame even with nothing queued, so the last count after a flood goes out too.
	ofxOscConversionLogReport();
	std::lock_guard<std::mutex> lock(mutex);
	return queue.size();
}

void ofxOscReceiver::receiveLoop() {
	using clock = std::chrono::steady_clock;
	// Output must never hold reception: lines that cannot go at once are kept or counted.
	ofOutputSetNonBlocking(true);
	std::vector<char> buffer;
	std::size_t burstDropped = 0;
	clock::time_point burstStart, lastDrop;
	ofxOscLogLimit limit(logRates, clock::now());

	// The line as written: the message and what the log line puts around it.
	const std::size_t framing = ofLogFormatLine(OF_LOG_ERROR, logModule, "").size();
	const auto lineSize = [framing](const std::string& message) { return message.size() + framing; };
	// A datagram's lines are admitted, or left out, together.
	const auto log = [&](const std::vector<std::string>& messages) {
		if (messages.empty()) return;
		std::size_t size = 0;
		for (const std::string& message : messages) size += lineSize(message);
		if (!limit.admit(size, clock::now(), messages.size())) return;
		for (const std::string& message : messages) ofLogError(logModule) << message;
	};
	// A drop count is kept, not left out, while the limit holds it back.
	clock::time_point burstRetry;
	const auto burstReportTime = [&] {
		return std::max(std::min(lastDrop + burstGap, burstStart + burstReportInterval), burstRetry);
	};
	const auto reportBurst = [&] {
		if (burstDropped == 0) return;
		const auto now = clock::now();
		if (now < burstReportTime()) return;
		const std::string message = "queue full (" + std::to_string(maxQueuedMessages) + " messages or " +
		                            std::to_string(maxQueuedBytes >> 20) + " MiB): dropped the " +
		                            std::to_string(burstDropped) + " oldest messages";
		if (!limit.admitOrKeep(lineSize(message), now)) {
			burstRetry = now + burstGap;
			return;
		}
		ofLogError(logModule) << message;
		burstDropped = 0;
	};
	// The count of lines left out, once per interval, and lines kept for a stream that was busy.
	const auto service = [&] {
		if (const std::size_t left = limit.takeReport(clock::now()))
			ofLogError(logModule) << "rate limit: left out " << left << " lines";
		if (ofOutputHasDeferred()) ofOutputRetryDeferred();
	};

	while (!stopRequested) {
		// Nothing may leave this thread: a failure costs at most the datagram at hand.
		try {
			if (buffer.empty()) buffer.resize(receiveBufferSize);

			const auto now = clock::now();
			int timeout = millisecondsUntil(limit.reportDue(), now);
			const auto sooner = [&timeout](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
			if (burstDropped > 0) sooner(millisecondsUntil(burstReportTime(), now));
			if (ofOutputHasDeferred()) sooner(static_cast<int>(outputRetry.count()));

			pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
			const int ready = ::poll(fds, 2, timeout);
			if (ready < 0) {
				if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
				continue;
			}
			reportBurst();
			service();
			if (ready == 0) continue;
			if (fds[1].revents) {
				char drain[16];
				while (::read(wakeRead, drain, sizeof drain) > 0) {
				}
			}
			if (fds[0].revents == 0) continue;

			// Every datagram waiting now, one at a time, the stop flag checked between them;
			// a pending socket error is read (and so cleared) the same way.
			while (!stopRequested) {
				sockaddr_in from{};
				socklen_t fromLength = sizeof from;
				const ssize_t n = ::recvfrom(socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
				                             reinterpret_cast<sockaddr*>(&from), &fromLength);
				if (n < 0) break;  // EAGAIN: all read

				char ip[INET_ADDRSTRLEN] = "";
				::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
				ofxOscParseResult packet =
					ofxOscParsePacket(buffer.data(), static_cast<std::size_t>(n), ip, ntohs(from.sin_port));
				// Written before the messages are queued, so they come out before what the main thread writes for them.
				if (packet.moreErrors > 0)
					packet.errors.push_back("ProcessMessage: " + std::to_string(packet.moreErrors) +
					                        " more arguments in this datagram are not an int, float, or string");
				log(packet.errors);

				std::size_t dropped = 0;
				{
					std::lock_guard<std::mutex> lock(mutex);
					for (ofxOscMessage& message : packet.messages) dropped += queue.push(std::move(message));
				}
				if (dropped > 0) {
					const auto at = clock::now();
					if (burstDropped == 0) burstStart = at;
					burstDropped += dropped;
					lastDrop = at;
				}
				reportBurst();
				service();
			}
		} catch (const std::exception& e) {
			try {
				log({std::string("packet dropped: ") + e.what()});
			} catch (...) {
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		} catch (...) {
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
}
