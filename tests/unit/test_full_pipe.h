// Standard output or error into a pipe that is full, for tests of what a stalled stream does.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "ofOutput.h"

// Descriptor fd into a pipe, filled until it takes nothing more.
class FullPipe {
public:
	explicit FullPipe(int fd_ = 2) : fd(fd_), saved(::dup(fd_)) {
		int p[2];
		EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
		readEnd = p[0];
		::fcntl(p[1], F_SETFL, O_NONBLOCK);
		const std::string filler(4096, 'f');
		while (::write(p[1], filler.data(), filler.size()) > 0) filled += filler.size();
		::fcntl(p[1], F_SETFL, 0);
		::dup2(p[1], fd);
		::close(p[1]);
		ofOutputOpenStreams();
	}
	~FullPipe() {
		::dup2(saved, fd);
		::close(saved);
		::close(readEnd);
		ofOutputOpenStreams();
	}

	// Everything in the pipe now, filler and all, without waiting for more.
	std::string drain() {
		std::string all;
		char chunk[65536];
		pollfd p{readEnd, POLLIN, 0};
		while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
			const ssize_t n = ::read(readEnd, chunk, sizeof chunk);
			if (n <= 0) break;
			all.append(chunk, static_cast<std::size_t>(n));
		}
		return all;
	}
	// What was written after the filler.
	std::string written() {
		text += drain();
		const std::size_t start = text.find_first_not_of('f');
		return start == std::string::npos ? std::string() : text.substr(start);
	}

	std::size_t filled = 0;

private:
	int fd;
	int saved;
	int readEnd;
	std::string text;
};
