// Lines to standard output and standard error through write(2), one writer for
// every thread, so that no output stream can hold reception or a stop.
//
// Writers to one file (stdout and stderr count as one when they are the same
// file) take turns, so lines stay whole and keep their order. A thread marked
// non-blocking never waits: when the file is busy or not taking output, its line
// is kept in a small list that the next writer sends first; when the list is
// full the line is counted as lost, and the count is reported once the file
// takes output again. Other threads wait for the file, but a stop request
// (ofOutputAbandonWaits) ends every wait: what cannot go at once from then on is
// dropped. The streams' file status flags are left alone.
#pragma once

#include <cstddef>
#include <string_view>

// Writes one line (with its newline) to fd 1 or 2.
void ofOutputWriteLine(int fd, std::string_view line);

// Marks the calling thread as one that never waits for output.
void ofOutputSetNonBlocking(bool nonBlocking);
// Whether lines wait in the list for a file that was busy or full.
bool ofOutputHasDeferred();
// Sends what waits in the list as far as it goes at once; for non-blocking threads.
void ofOutputRetryDeferred();

// From a signal handler: ends every wait for output, now and later.
void ofOutputAbandonWaits();
// Waits for output again (a new run).
void ofOutputResumeWaits();
bool ofOutputWaitsAbandoned();

// Sends std::cout through ofOutputWriteLine, each line when it is complete or flushed.
void ofOutputCaptureStdout();

// Bounds of the list of kept lines.
inline constexpr std::size_t ofOutputMaxDeferredLines = 100;
inline constexpr std::size_t ofOutputMaxDeferredBytes = std::size_t{256} << 10;
