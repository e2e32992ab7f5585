// Lines to standard output and standard error, one writer for every thread, so
// that no output stream can hold reception, the display or a stop.
//
// Each stream is written through a description that never blocks: for a pipe,
// FIFO or terminal the program opens one of its own (/proc/self/fd/N with
// O_NONBLOCK), a socket is sent to with MSG_DONTWAIT, a regular file is written
// as it is. The inherited descriptions are never changed. A line the stream
// takes at once costs one write.
//
// Writers to one file (stdout and stderr count as one when they are the same
// file) take turns, so lines stay whole and keep their order. Lines that cannot
// go at once are kept in a small list that the next writer sends first; when the
// list is full they are counted as lost, and the count is reported once the file
// takes output again. Only lines to standard output from a thread not marked
// non-blocking wait for the stream, and a stop request (ofOutputAbandonWaits)
// ends every wait: what cannot go at once from then on is kept or counted.
#pragma once

#include <cstddef>
#include <string_view>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// nothing opened later takes their place. Call first, before anything opens a
// descriptor.
void ofOutputFillClosedStreams();

// Finds what descriptors 1 and 2 are and opens the writer's own descriptions of
// them. Done on first use; call again after changing descriptor 1 or 2, while no
// other thread writes.
void ofOutputOpenStreams();

// Writes one line (with its newline) to fd 1 or 2.
void ofOutputWriteLine(int fd, std::string_view line);

// Marks the calling thread as one that never waits for output.
void ofOutputSetNonBlocking(bool nonBlocking);
// Whether lines wait in the list for a file that was busy or full.
bool ofOutputHasDeferred();
// Sends what waits in the list as far as it goes at once, without waiting.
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
