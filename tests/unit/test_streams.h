// Standard output and error pointed at other kinds of stream for tests of the
// output writer (a pseudo-terminal, a socket, a device), and bounds on how long
// the tests look for something to happen.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ofOutput.h"
#include "test_redirect.h"

inline constexpr std::chrono::seconds lookBound{30};

// A pseudo-terminal whose slave is raw (a newline stays one byte) and whose
// master nobody reads until the test does.
class Pty {
public:
	Pty() : master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
		EXPECT_GE(master, 0);
		EXPECT_EQ(::grantpt(master), 0);
		EXPECT_EQ(::unlockpt(master), 0);
		path = ::ptsname(master);
		slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
		EXPECT_GE(slave, 0);
		termios t{};
		::tcgetattr(slave, &t);
		::cfmakeraw(&t);
		::tcsetattr(slave, TCSANOW, &t);
	}
	~Pty() {
		resume();
		::close(slave);
		hangUp();
	}
	Pty(const Pty&) = delete;
	Pty& operator=(const Pty&) = delete;

	// As Ctrl-S and Ctrl-Q do: on Linux it is the slave's output that stops (the
	// master's would stop the other direction).
	void pause() const { EXPECT_EQ(::tcflow(slave, TCOOFF), 0); }
	void resume() const { ::tcflow(slave, TCOON); }
	// Closes the master: every write to the slave, waiting or not, fails from then on.
	void hangUp() {
		if (master >= 0) ::close(master);
		master = -1;
	}

	// Writes 'f' until the terminal takes no more; how much went.
	std::size_t fill() const {
		const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		const std::string filler(4096, 'f');
		std::size_t filled = 0;
		for (ssize_t n; (n = ::write(fd, filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
		::close(fd);
		return filled;
	}

	int master;
	int slave;
	std::string path;
};

// Reads fd and sends the writer's kept lines again until done(all read so far)
// and no line is kept; gives up after the bound. Everything read.
inline std::string readWhileRetrying(int fd, const std::function<bool(const std::string&)>& done) {
	std::string text;
	const auto deadline = std::chrono::steady_clock::now() + lookBound;
	while (fd >= 0 && !(done(text) && !ofOutputHasDeferred()) && std::chrono::steady_clock::now() < deadline) {
		ofOutputRetryDeferred();
		pollfd p{fd, POLLIN, 0};
		char chunk[65536];
		if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
		const ssize_t n = ::read(fd, chunk, sizeof chunk);
		if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
	}
	return text;
}

// Runs action on a thread of its own; whether it returned within the bound. If
// not, unstick() is called so that it can end before the test goes on.
inline bool returnsInBound(const std::function<void()>& action, const std::function<void()>& unstick = ofOutputAbandonWaits) {
	auto done = std::async(std::launch::async, action);
	if (done.wait_for(lookBound) == std::future_status::ready) return true;
	unstick();
	done.wait();
	return false;
}

// Whether thread tid of this process comes to wait in one of the system calls
// within the bound, as /proc shows; false at once when the thread has ended.
inline bool waitsInSyscall(pid_t tid, std::initializer_list<long> calls) {
	const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
	const auto deadline = std::chrono::steady_clock::now() + lookBound;
	do {
		std::ifstream in(path);
		if (!in) return false;
		long number = -1;
		if (in >> number)
			for (const long call : calls)
				if (number == call) return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	} while (std::chrono::steady_clock::now() < deadline);
	return false;
}

inline bool waitsInPoll(pid_t tid) {
#ifdef SYS_poll
	return waitsInSyscall(tid, {SYS_poll, SYS_ppoll});
#else
	return waitsInSyscall(tid, {SYS_ppoll});
#endif
}

// Runs check in a child process, which does simple work and exits with what
// check returns; the child's exit status, 128 + the signal that ended it, or
// -1 when it did not end within the bound (it is then killed).
inline int statusInChild(const std::function<int()>& check) {
	const pid_t pid = ::fork();
	if (pid == 0) ::_exit(check());
	int status = 0;
	const auto deadline = std::chrono::steady_clock::now() + lookBound;
	while (::waitpid(pid, &status, WNOHANG) == 0) {
		if (std::chrono::steady_clock::now() >= deadline) {
			::kill(pid, SIGKILL);
			::waitpid(pid, &status, 0);
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
