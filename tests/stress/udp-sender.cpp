// Sends numbered OSC messages over UDP to 127.0.0.1 as fast as the kernel takes
// them, in batches of sendmmsg. Built by the stress tests with g++ directly.
//
//   udp-sender PORT COUNT [--mix] [--text PREFIX] [--bursts N --pause-ms MS] [--seconds S]
//
// Message n is "/vorna" with the string argument PREFIX followed by n; with --mix
// every odd n goes to "/other" instead. COUNT messages are sent, or, with --bursts,
// N bursts of COUNT with a pause between them. COUNT 0 sends until SIGTERM or
// SIGINT. --seconds bounds the run in every case. At the end one line is written:
// "sent N failed F seconds S".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
std::atomic<bool> stopRequested{false};

void onStop(int) { stopRequested = true; }

constexpr int batchSize = 256;
constexpr std::size_t packetCapacity = 128;

// One OSC message with a single string argument; returns its size.
std::size_t buildPacket(char* out, const char* address, const std::string& prefix, unsigned long n) {
	const auto padded = [](std::size_t length) { return (length + 4) & ~std::size_t{3}; };
	std::size_t at = 0;
	const std::size_t addressLength = std::strlen(address);
	std::memset(out, 0, packetCapacity);
	std::memcpy(out, address, addressLength);
	at += padded(addressLength);
	std::memcpy(out + at, ",s", 2);
	at += 4;
	const int textLength = std::snprintf(out + at, packetCapacity - at, "%s%lu", prefix.c_str(), n);
	return at + padded(static_cast<std::size_t>(textLength));
}

[[noreturn]] void usage() {
	std::fputs("usage: udp-sender PORT COUNT [--mix] [--text PREFIX] [--bursts N --pause-ms MS] [--seconds S]\n",
	           stderr);
	std::exit(2);
}
}  // namespace

int main(int argc, char** argv) {
	if (argc < 3) usage();
	const int port = std::atoi(argv[1]);
	const unsigned long count = std::strtoul(argv[2], nullptr, 10);
	bool mix = false;
	std::string prefix = "m";
	unsigned long bursts = 1;
	int pauseMs = 0;
	double seconds = 120;
	for (int i = 3; i < argc; ++i) {
		const std::string arg = argv[i];
		const bool hasValue = i + 1 < argc;
		if (arg == "--mix")
			mix = true;
		else if (arg == "--text" && hasValue)
			prefix = argv[++i];
		else if (arg == "--bursts" && hasValue)
			bursts = std::strtoul(argv[++i], nullptr, 10);
		else if (arg == "--pause-ms" && hasValue)
			pauseMs = std::atoi(argv[++i]);
		else if (arg == "--seconds" && hasValue)
			seconds = std::atof(argv[++i]);
		else
			usage();
	}
	if (prefix.size() > 64) usage();
	std::signal(SIGTERM, onStop);
	std::signal(SIGINT, onStop);

	const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0) {
		std::perror("socket");
		return 1;
	}
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	to.sin_port = htons(static_cast<std::uint16_t>(port));

	std::array<std::array<char, packetCapacity>, batchSize> packets{};
	std::array<iovec, batchSize> iov{};
	std::array<mmsghdr, batchSize> headers{};
	for (int i = 0; i < batchSize; ++i) {
		headers[i].msg_hdr.msg_name = &to;
		headers[i].msg_hdr.msg_namelen = sizeof to;
		headers[i].msg_hdr.msg_iov = &iov[i];
		headers[i].msg_hdr.msg_iovlen = 1;
		iov[i].iov_base = packets[i].data();
	}

	using clock = std::chrono::steady_clock;
	const auto started = clock::now();
	const auto deadline = started + std::chrono::duration<double>(seconds);
	unsigned long sent = 0, failed = 0, n = 0;
	const auto over = [&] { return stopRequested || clock::now() > deadline; };
	for (unsigned long burst = 0; burst < bursts && !over(); ++burst) {
		if (burst > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
		const unsigned long end = count == 0 ? ~0UL : n + count;
		while (n < end && !over()) {
			const int batch = static_cast<int>(std::min<unsigned long>(batchSize, end - n));
			for (int i = 0; i < batch; ++i) {
				const unsigned long k = n + static_cast<unsigned long>(i);
				const char* address = mix && k % 2 == 1 ? "/other" : "/vorna";
				iov[i].iov_len = buildPacket(packets[i].data(), address, prefix, k);
			}
			// A datagram the kernel refuses is counted and not sent again, so the
			// numbers stay in order.
			int done = 0;
			while (done < batch) {
				const int r = ::sendmmsg(fd, headers.data() + done, static_cast<unsigned>(batch - done), 0);
				if (r > 0) {
					done += r;
					sent += static_cast<unsigned long>(r);
				} else {
					++done;
					++failed;
				}
			}
			n += static_cast<unsigned long>(batch);
		}
	}
	const double took = std::chrono::duration<double>(clock::now() - started).count();
	std::printf("sent %lu failed %lu seconds %.3f\n", sent, failed, took);
	::close(fd);
	return 0;
}
