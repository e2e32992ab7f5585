// Standard output or error into a pipe that is full, for tests of what a stalled stream does.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "test_redirect.h"

// Descriptor fd into a pipe, filled until it takes nothing more.
class FullPipe {
public:
	explicit FullPipe(int fd = 2) {
		int p[2];
		EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
		readEnd = p[0];
		::fcntl(p[1], F_SETFL, O_NONBLOCK);
		const std::string filler(4096, 'f');
		while (::write(p[1], filler.data(), filler.size()) > 0) filled += filler.size();
		::fcntl(p[1], F_SETFL, 0);
		redirect.emplace(p[1], std::initializer_list<int>{fd});
		::close(p[1]);
	}
	~FullPipe() {
		redirect.reset();
		::close(readEnd);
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
	std::optional<Redirect> redirect;
	int readEnd;
	std::string text;
};
