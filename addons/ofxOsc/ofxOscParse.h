// One UDP datagram to the OSC messages it holds, on oscpack, without sockets.
//
// oscpack's parser of received packets trusts some sizes it reads, so every
// element is checked here before oscpack sees it: bundle element sizes against
// the bytes that remain, blob sizes against their message, bundle depth
// against a limit. A packet is processed in order; the first malformed element
// ends it, and the messages before it are kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ofxOscMessage.h"

// A bundle inside this many bundles (the outermost counting as one) is malformed.
inline constexpr int ofxOscMaxBundleDepth = 32;
// Error lines kept per datagram; the rest are only counted.
inline constexpr std::size_t ofxOscMaxErrorsPerPacket = 3;

struct ofxOscParseResult {
	// In packet order, bundles unpacked, time tags ignored.
	std::vector<ofxOscMessage> messages;
	// Messages of the error lines to log, in order, for module "ofxOscReceiver":
	// one per argument of a type that is not kept, the first ofxOscMaxErrorsPerPacket
	// of them; moreErrors counts the others.
	std::vector<std::string> errors;
	std::size_t moreErrors = 0;
	// Whether processing stopped at a malformed element, where, and why.
	bool malformed = false;
	std::size_t stopOffset = 0;
	std::string reason;
};

ofxOscParseResult ofxOscParsePacket(const char* data, std::size_t size, const std::string& remoteIp, int remotePort);
