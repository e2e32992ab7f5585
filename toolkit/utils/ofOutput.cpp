#include "ofOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "ofLog.h"

namespace {
// A pipe takes a write of at most this many bytes whole once poll reports it writable.
constexpr std::size_t chunkSize = 4096;

std::atomic<bool> abandoned{false};
std::atomic<int> wakeWrite{-1};
thread_local bool nonBlockingThread = false;

// The pipe that ends a wait for output; made once, before any signal handler needs it.
int wakeFd() {
	static const int fd = [] {
		int p[2];
		if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
		wakeWrite = p[1];
		return p[0];
	}();
	return fd;
}

// Sends data from sent on to fd in chunks a pipe takes whole; true when all went.
// Waits for the file only when asked and no stop has come. A write error drops the
// rest: the stream is gone.
bool send(int fd, std::string_view data, std::size_t& sent, bool wait) {
	const int wake = wakeFd();
	while (sent < data.size()) {
		const bool mayWait = wait && !abandoned;
		pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
		const int ready = ::poll(fds, wake >= 0 ? 2 : 1, mayWait ? -1 : 0);
		if (ready < 0 && errno != EINTR) {
			sent = data.size();
			return true;
		}
		if (ready <= 0 || fds[0].revents == 0) {
			if (!mayWait) return false;
			continue;  // woken by a stop or a signal: look again
		}
		const std::size_t n = std::min(chunkSize, data.size() - sent);
		const ssize_t written = ::write(fd, data.data() + sent, n);
		if (written > 0) {
			sent += static_cast<std::size_t>(written);
		} else if (written < 0 && errno != EINTR && errno != EAGAIN) {
			sent = data.size();
			return true;
		}
	}
	return true;
}

struct Kept {
	int fd;
	std::string line;
	std::size_t sent = 0;
};

// One file's writers and its list of kept lines. Only the holder of writing
// touches the front of the list or removes from it; others only append.
struct File {
	std::mutex writing;
	std::mutex listLock;
	std::deque<Kept> kept;
	std::size_t keptBytes = 0;
	std::size_t lost = 0;
	int lostFd = 2;

	// Appends the line, or counts it as lost when the list is full.
	void keep(int fd, std::string_view line, std::size_t sent = 0, bool front = false) {
		std::lock_guard<std::mutex> lock(listLock);
		// A line partly sent must stay first, whatever the bounds, to come out whole.
		if (sent == 0 && (kept.size() >= ofOutputMaxDeferredLines || keptBytes + line.size() > ofOutputMaxDeferredBytes)) {
			++lost;
			lostFd = fd;
			return;
		}
		if (front)
			kept.push_front({fd, std::string(line), sent});
		else
			kept.push_back({fd, std::string(line), sent});
		keptBytes += line.size();
	}

	bool hasKept() {
		std::lock_guard<std::mutex> lock(listLock);
		return !kept.empty() || lost > 0;
	}

	// Sends the kept lines in order, then the count of lost ones; with writing held.
	bool flushKept(bool wait) {
		for (;;) {
			Kept* k;
			{
				std::lock_guard<std::mutex> lock(listLock);
				if (kept.empty()) {
					if (lost == 0) return true;
					const std::string report = ofLogFormatLine(
						OF_LOG_ERROR, "ofOutput", "lost " + std::to_string(lost) + " lines: the stream was not taking output");
					kept.push_back({lostFd, report, 0});
					keptBytes += report.size();
					lost = 0;
				}
				// Appending leaves references to the front valid.
				k = &kept.front();
			}
			if (!send(k->fd, k->line, k->sent, wait)) return false;
			std::lock_guard<std::mutex> lock(listLock);
			keptBytes -= k->line.size();
			kept.pop_front();
		}
	}

	void tryFlush() {
		if (!writing.try_lock()) return;
		flushKept(false);
		writing.unlock();
	}
};

// Never destroyed: other threads may still write while the process exits.
File* files() {
	static File* const all = new File[2];
	return all;
}

bool sameFile(int a, int b) {
	struct stat sa {}, sb {};
	return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Standard output and error share their writers when they are one file (2>&1).
File& fileFor(int fd) { return fd == 2 && !sameFile(1, 2) ? files()[1] : files()[0]; }

// std::cout's buffer: complete lines go out as they are made, the rest on a flush.
class LineBuffer : public std::streambuf {
protected:
	int_type overflow(int_type c) override {
		if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
		pending.push_back(traits_type::to_char_type(c));
		if (c == '\n') sendLines();
		return c;
	}
	std::streamsize xsputn(const char* s, std::streamsize n) override {
		pending.append(s, static_cast<std::size_t>(n));
		sendLines();
		return n;
	}
	int sync() override {
		if (!pending.empty()) ofOutputWriteLine(1, pending);
		pending.clear();
		return 0;
	}

private:
	void sendLines() {
		const std::size_t end = pending.rfind('\n');
		if (end == std::string::npos) return;
		ofOutputWriteLine(1, std::string_view(pending).substr(0, end + 1));
		pending.erase(0, end + 1);
	}

	std::string pending;
};
}  // namespace

void ofOutputWriteLine(int fd, std::string_view line) {
	File& file = fileFor(fd);
	if (nonBlockingThread) {
		file.keep(fd, line);
		file.tryFlush();
		return;
	}
	{
		std::lock_guard<std::mutex> lock(file.writing);
		// Kept lines are older: they go first.
		if (!file.flushKept(true)) {
			file.keep(fd, line);
			return;
		}
		std::size_t sent = 0;
		if (!send(fd, line, sent, true)) file.keep(fd, line, sent, true);
		file.flushKept(false);
	}
	// Lines kept while this thread wrote.
	file.tryFlush();
}

void ofOutputSetNonBlocking(bool nonBlocking) { nonBlockingThread = nonBlocking; }

bool ofOutputHasDeferred() { return files()[0].hasKept() || files()[1].hasKept(); }

void ofOutputRetryDeferred() {
	files()[0].tryFlush();
	files()[1].tryFlush();
}

void ofOutputAbandonWaits() {
	abandoned = true;
	const int fd = wakeWrite;
	if (fd >= 0) {
		const char byte = '!';
		[[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
	}
}

void ofOutputResumeWaits() {
	const int fd = wakeFd();
	abandoned = false;
	char drain[64];
	while (fd >= 0 && ::read(fd, drain, sizeof drain) > 0) {
	}
}

bool ofOutputWaitsAbandoned() { return abandoned; }

void ofOutputCaptureStdout() {
	// Never destroyed: std::cout flushes it during process exit.
	static LineBuffer* const buffer = new LineBuffer;
	std::cout.flush();
	std::cout.rdbuf(buffer);
}
