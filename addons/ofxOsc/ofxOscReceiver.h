// Receives OSC over UDP on one IPv4 port: a thread of its own reads every
// datagram whole, parses it and queues its messages for the main thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "ofxOscMessage.h"
#include "ofxOscQueue.h"

class ofxOscReceiver {
public:
	// Queue bounds: 100,000 messages, far more than a frame's worth, and 64 MiB,
	// room for a thousand datagrams of the largest size.
	static constexpr std::size_t maxQueuedMessages = 100000;
	static constexpr std::size_t maxQueuedBytes = std::size_t{64} << 20;

	ofxOscReceiver();
	// Stops the thread and closes the socket; queued messages are dropped.
	~ofxOscReceiver();
	ofxOscReceiver(const ofxOscReceiver&) = delete;
	ofxOscReceiver& operator=(const ofxOscReceiver&) = delete;

	// Binds the port on every local interface, allowing address and port reuse,
	// and starts the thread. Throws std::runtime_error when the socket, its wake-up
	// pipe or the bind fails. A second call replaces the first socket.
	void setup(int port);

	bool hasWaitingMessages();
	// Moves the oldest queued message into *message; false when none is queued.
	bool getNextMessage(ofxOscMessage* message);
	// Messages queued now.
	std::size_t getWaitingCount();
	// The bound port (the system's pick when set up with 0); 0 without a socket.
	int getPort() const { return boundPort; }

private:
	void stop();
	void receiveLoop();

	int socketFd = -1;
	int wakeRead = -1;
	int wakeWrite = -1;
	int boundPort = 0;
	std::atomic<bool> stopRequested{false};
	std::thread thread;

	std::mutex mutex;
	ofxOscQueue queue;
};
