// Sends "/vorna" messages with short string arguments to 127.0.0.1 at a steady rate for a
// number of seconds, then prints "sent <count> <seconds taken>". With several threads each
// sends its share of the rate from its own socket, texts "<prefix><thread>.<n>".
// Usage: osc_send <port> <messages per second> <seconds> [threads] [prefix]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// One message: the address, the type tags and the argument, each padded with NULs to 4 bytes.
std::size_t encode(char* out, const std::string& text) {
	static constexpr char head[] = "/vorna\0\0,s\0\0";
	std::memcpy(out, head, 12);
	std::size_t size = 12;
	std::memcpy(out + size, text.data(), text.size());
	size += text.size();
	do out[size++] = '\0';
	while (size % 4 != 0);
	return size;
}

// Sends total messages paced at rate from start; messages that are due together go
// out in one sendmmsg call. Returns the number sent, or -1 on a socket error.
long long sendPaced(int port, double rate, long long total, const std::string& prefix, Clock::time_point start) {
	const int fd = socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0) {
		std::perror("osc_send: socket");
		return -1;
	}
	sockaddr_in to {};
	to.sin_family = AF_INET;
	to.sin_port = htons(static_cast<uint16_t>(port));
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
		std::perror("osc_send: connect");
		close(fd);
		return -1;
	}
	constexpr int batch = 64;
	char buffers[batch][64];
	iovec iov[batch];
	mmsghdr headers[batch];
	const auto step = std::chrono::duration<double>(1.0 / rate);
	long long sent = 0;
	while (sent < total) {
		const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
		const long long due = std::min(total, static_cast<long long>(elapsed * rate) + 1);
		while (sent < due) {
			const int n = static_cast<int>(std::min<long long>(batch, due - sent));
			for (int i = 0; i < n; ++i) {
				iov[i] = {buffers[i], encode(buffers[i], prefix + std::to_string(sent + i))};
				headers[i] = {};
				headers[i].msg_hdr.msg_iov = &iov[i];
				headers[i].msg_hdr.msg_iovlen = 1;
			}
			const int done = sendmmsg(fd, headers, static_cast<unsigned>(n), 0);
			if (done < 0) {
				if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) continue;
				std::perror("osc_send: sendmmsg");
				close(fd);
				return -1;
			}
			sent += done;
		}
		if (sent < total)
			std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(step * static_cast<double>(sent)));
	}
	close(fd);
	return sent;
}
}  // namespace

int main(int argc, char** argv) {
	if (argc < 4) {
		std::fprintf(stderr, "usage: osc_send <port> <messages per second> <seconds> [threads] [prefix]\n");
		return 2;
	}
	const int port = std::atoi(argv[1]);
	const double rate = std::atof(argv[2]);
	const double seconds = std::atof(argv[3]);
	const int threads = argc > 4 ? std::atoi(argv[4]) : 1;
	const std::string prefix = argc > 5 ? argv[5] : "m";
	if (port <= 0 || rate <= 0 || seconds <= 0 || threads <= 0) {
		std::fprintf(stderr, "osc_send: bad arguments\n");
		return 2;
	}
	const long long total = static_cast<long long>(rate * seconds / threads + 0.5);
	std::atomic<long long> sent {0};
	std::atomic<bool> failed {false};
	std::vector<std::thread> senders;
	const Clock::time_point start = Clock::now();
	for (int t = 0; t < threads; ++t) {
		const std::string own = threads == 1 ? prefix : prefix + std::to_string(t) + ".";
		senders.emplace_back([&, own] {
			const long long n = sendPaced(port, rate / threads, total, own, start);
			if (n < 0)
				failed = true;
			else
				sent += n;
		});
	}
	for (std::thread& t : senders) t.join();
	const double taken = std::chrono::duration<double>(Clock::now() - start).count();
	std::printf("sent %lld %.6f\n", sent.load(), taken);
	return failed ? 1 : 0;
}
