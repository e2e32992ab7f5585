#include "ofOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "ofLog.h"

namespace {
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

enum class Sent { all, again, gone };

struct Kept {
	std::string line;
	std::size_t sent = 0;
};

// One file: where its lines go, its writers and its list of kept lines. Only the
// holder of writing writes, touches the front of the list or removes from it;
// others only append.
struct File {
	std::atomic<int> target{-1};  // -1: the stream is closed, lines go nowhere
	std::atomic<bool> socket{false};
	int own = -1;                 // the description opened here, if any

	std::mutex writing;
	std::mutex listLock;
	std::deque<Kept> kept;
	std::size_t keptBytes = 0;
	std::size_t lost = 0;
	std::atomic<bool> waiting{false};  // kept is not empty or lost is not 0

	// One system call: as much of data from sent on as the stream takes now.
	Sent writeSome(std::string_view data, std::size_t& sent) {
		const int fd = target.load(std::memory_order_relaxed);
		if (fd < 0) return Sent::gone;
		const char* from = data.data() + sent;
		const std::size_t size = data.size() - sent;
		const ssize_t n = socket.load(std::memory_order_relaxed) ? ::send(fd, from, size, MSG_DONTWAIT | MSG_NOSIGNAL)
		                                                         : ::write(fd, from, size);
		if (n >= 0) {
			sent += static_cast<std::size_t>(n);
			return sent == data.size() ? Sent::all : Sent::again;
		}
		return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Sent::again : Sent::gone;
	}

	// Sends data from sent on; true when all went. Waits for the stream only when
	// asked and no stop has come. An error drops the rest: the stream is gone.
	bool send(std::string_view data, std::size_t& sent, bool wait) {
		const int wake = wakeFd();
		for (;;) {
			switch (writeSome(data, sent)) {
			case Sent::all: return true;
			case Sent::gone: sent = data.size(); return true;
			case Sent::again: break;
			}
			if (!wait || abandoned) return false;
			pollfd fds[2] = {{target.load(std::memory_order_relaxed), POLLOUT, 0}, {wake, POLLIN, 0}};
			::poll(fds, wake >= 0 ? 2 : 1, -1);
		}
	}

	// Appends the line, or counts it as lost when the list is full.
	void keep(std::string_view line, std::size_t sent = 0, bool front = false) {
		std::lock_guard<std::mutex> lock(listLock);
		// A line partly sent must stay first, whatever the bounds, to come out whole.
		if (sent == 0 && (kept.size() >= ofOutputMaxDeferredLines || keptBytes + line.size() > ofOutputMaxDeferredBytes)) {
			++lost;
		} else {
			if (front)
				kept.push_front({std::string(line), sent});
			else
				kept.push_back({std::string(line), sent});
			keptBytes += line.size();
		}
		waiting.store(true, std::memory_order_release);
	}

	// Sends the kept lines in order, then the count of lost ones; with writing held.
	bool flushKept(bool wait) {
		if (!waiting.load(std::memory_order_acquire)) return true;
		for (;;) {
			Kept* k;
			{
				std::lock_guard<std::mutex> lock(listLock);
				if (kept.empty()) {
					if (lost == 0) {
						waiting.store(false, std::memory_order_release);
						return true;
					}
					const std::string report = ofLogFormatLine(
						OF_LOG_ERROR, "ofOutput", "lost " + std::to_string(lost) + " lines: the stream was not taking output");
					kept.push_back({report, 0});
					keptBytes += report.size();
					lost = 0;
				}
				// Appending leaves references to the front valid.
				k = &kept.front();
			}
			if (!send(k->line, k->sent, wait)) return false;
			std::lock_guard<std::mutex> lock(listLock);
			keptBytes -= k->line.size();
			kept.pop_front();
		}
	}

	void tryFlush() {
		if (!waiting.load(std::memory_order_acquire) || !writing.try_lock()) return;
		flushKept(false);
		writing.unlock();
	}

	// A line that must not wait: written at once when the file is free and nothing
	// older waits, otherwise kept.
	void writeNow(std::string_view line) {
		if (!writing.try_lock()) {
			keep(line);
			tryFlush();  // the holder may have let go before the line was kept
			return;
		}
		std::size_t sent = 0;
		if (!flushKept(false))
			keep(line);
		else if (!send(line, sent, false))
			keep(line, sent, sent > 0);
		writing.unlock();
		tryFlush();
	}

	// A line that waits for the stream, until a stop.
	void writeWaiting(std::string_view line) {
		{
			std::lock_guard<std::mutex> lock(writing);
			// Kept lines are older: they go first.
			if (!flushKept(true)) {
				keep(line);
				return;
			}
			std::size_t sent = 0;
			if (!send(line, sent, true)) keep(line, sent, true);
			flushKept(false);
		}
		// Lines kept while this thread wrote.
		tryFlush();
	}

	// Points the file at descriptor fd, through a description of its own where
	// writing the inherited one could block.
	void open(int fd, const struct stat* st) {
		close();
		socket = false;
		if (!st) {
			target = -1;
			return;
		}
		target = fd;
		if (S_ISSOCK(st->st_mode)) {
			socket = true;
			return;
		}
		// A pseudo-terminal's master opened anew would be a new terminal.
		const bool ptmx = S_ISCHR(st->st_mode) && major(st->st_rdev) == 5 && minor(st->st_rdev) == 2;
		if (!(S_ISFIFO(st->st_mode) || S_ISCHR(st->st_mode)) || ptmx) return;
		// O_NOCTTY: a session leader must not take a terminal as its controlling one.
		const std::string path = "/proc/self/fd/" + std::to_string(fd);
		const int mine = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		struct stat ms {};
		if (mine < 0) return;  // no /proc, or a pipe with no reader: the inherited one
		if (::fstat(mine, &ms) != 0 || ms.st_dev != st->st_dev || ms.st_ino != st->st_ino || ms.st_rdev != st->st_rdev) {
			::close(mine);
			return;
		}
		own = mine;
		target = mine;
	}

	void close() {
		if (own >= 0) ::close(own);
		own = -1;
	}
};

// Never destroyed: other threads may still write while the process exits.
File* const files = new File[2];
std::atomic<File*> stderrFile{&files[1]};
std::once_flag opened;

void openStreams() {
	struct stat out {}, err {};
	const bool outOpen = ::fstat(1, &out) == 0;
	const bool errOpen = ::fstat(2, &err) == 0;
	files[0].open(1, outOpen ? &out : nullptr);
	const bool merged = outOpen && errOpen && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
	files[1].open(2, errOpen && !merged ? &err : nullptr);
	stderrFile.store(merged ? &files[0] : &files[1], std::memory_order_release);
}

File& fileFor(int fd) {
	std::call_once(opened, openStreams);
	return fd == 2 ? *stderrFile.load(std::memory_order_acquire) : files[0];
}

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

void ofOutputFillClosedStreams() {
	for (int fd = 0; fd <= 2; ++fd) {
		if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
		const int null = ::open("/dev/null", O_RDWR);
		if (null >= 0 && null != fd) {
			::dup2(null, fd);
			::close(null);
		}
	}
}

void ofOutputOpenStreams() {
	std::call_once(opened, [] {});  // first use then finds them opened here
	openStreams();
}

void ofOutputWriteLine(int fd, std::string_view line) {
	File& file = fileFor(fd);
	if (fd == 1 && !nonBlockingThread)
		file.writeWaiting(line);
	else
		file.writeNow(line);
}

void ofOutputSetNonBlocking(bool nonBlocking) { nonBlockingThread = nonBlocking; }

bool ofOutputHasDeferred() {
	return files[0].waiting.load(std::memory_order_acquire) || files[1].waiting.load(std::memory_order_acquire);
}

void ofOutputRetryDeferred() {
	files[0].tryFlush();
	files[1].tryFlush();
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
