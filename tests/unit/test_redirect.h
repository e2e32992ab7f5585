// Standard descriptors pointed elsewhere for a test, with the output writer
// pointed along with them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "ofOutput.h"

// Descriptors fds on target for the life of the object; the writer's streams
// are opened anew both ways.
class Redirect {
public:
	Redirect(int target, std::initializer_list<int> fds) {
		for (const int fd : fds) {
			saved.emplace_back(fd, ::fcntl(fd, F_DUPFD_CLOEXEC, 3));
			::dup2(target, fd);
		}
		ofOutputOpenStreams();
	}
	~Redirect() {
		for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
			::dup2(it->second, it->first);
			::close(it->second);
		}
		ofOutputOpenStreams();
	}
	Redirect(const Redirect&) = delete;
	Redirect& operator=(const Redirect&) = delete;

private:
	std::vector<std::pair<int, int>> saved;  // descriptor, its copy
};
