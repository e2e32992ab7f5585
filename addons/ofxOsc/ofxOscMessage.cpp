/*
 * Stores a received message's address, sender and arguments in a vector of variants and reads them
 * back by index. typeOf maps a variant's alternative to the argument-type enum without logging.
 * The public getters add rate-limited lines through ofxOscConversionLog: getArgAsString converts
 * an int32 or float to text and answers every other case with an empty string and an error.
 */
#include "ofxOscMessage.h"

#include <cstdio>
#include <utility>

#include "ofxOscConversionLog.h"

namespace {
// Shared by getArgType and getArgAsString, so both write the same out-of-bounds text.
std::string outOfBounds(int index) { return "getArgType(): index " + std::to_string(index) + " out of bounds"; }
std::string notAString(int index) { return "getArgAsString(): argument " + std::to_string(index) + " is not a string"; }
}  // namespace

void ofxOscMessage::clear() {
	address.clear();
	remoteIp.clear();
	remotePort = 0;
	args.clear();
}

void ofxOscMessage::setAddress(std::string address_) { address = std::move(address_); }

void ofxOscMessage::setRemoteEndpoint(std::string ip, int port) {
	remoteIp = std::move(ip);
	remotePort = port;
}

void ofxOscMessage::addInt32Arg(std::int32_t value) { args.emplace_back(value); }
void ofxOscMessage::addInt64Arg(std::int64_t value) { args.emplace_back(value); }
void ofxOscMessage::addFloatArg(float value) { args.emplace_back(value); }
void ofxOscMessage::addStringArg(std::string value) { args.emplace_back(std::move(value)); }
void ofxOscMessage::addBlobArg(std::string bytes) { args.emplace_back(ofxOscBlob{std::move(bytes)}); }

ofxOscArgType ofxOscMessage::typeOf(int index) const {
	// A negative index is rejected before the cast, so it cannot wrap to a huge size_t.
	if (index < 0 || static_cast<std::size_t>(index) >= args.size()) return OFXOSC_TYPE_INDEXOUTOFBOUNDS;
	// The case numbers follow the order of ofxOscArg's alternatives: int32, int64, float, string,
	// blob.
	switch (args[static_cast<std::size_t>(index)].index()) {
	case 0: return OFXOSC_TYPE_INT32;
	case 1: return OFXOSC_TYPE_INT64;
	case 2: return OFXOSC_TYPE_FLOAT;
	case 3: return OFXOSC_TYPE_STRING;
	case 4: return OFXOSC_TYPE_BLOB;
	}
	// Reached only when index() is outside 0 to 4, as for a valueless variant.
	return OFXOSC_TYPE_NONE;
}

ofxOscArgType ofxOscMessage::getArgType(int index) const {
	const ofxOscArgType type = typeOf(index);
	if (type == OFXOSC_TYPE_INDEXOUTOFBOUNDS) ofxOscConversionLog({{OF_LOG_ERROR, outOfBounds(index)}});
	return type;
}

std::string ofxOscMessage::getArgAsString(int index) const {
	// The lines of up to three type look-ups, string, float and int32 in turn, each of
	// which logs on its own for a missing argument, written together.
	switch (typeOf(index)) {
	case OFXOSC_TYPE_STRING: return std::get<std::string>(args[static_cast<std::size_t>(index)]);
	case OFXOSC_TYPE_FLOAT: {
		// "%f" of the largest float is 46 characters.
		char text[64];
		// For 1.5f this gives "1.500000", six decimals.
		std::snprintf(text, sizeof text, "%f", static_cast<double>(std::get<float>(args[static_cast<std::size_t>(index)])));
		ofxOscConversionLog({{OF_LOG_WARNING, "getArgAsString(): converting float to string for argument " + std::to_string(index)}});
		return text;
	}
	case OFXOSC_TYPE_INT32: {
		// The longest int32 text, "-2147483648", takes 12 bytes with its terminator.
		char text[16];
		std::snprintf(text, sizeof text, "%i", static_cast<int>(std::get<std::int32_t>(args[static_cast<std::size_t>(index)])));
		ofxOscConversionLog({{OF_LOG_WARNING, "getArgAsString(): converting int32 to string for argument " + std::to_string(index)}});
		return text;
	}
	case OFXOSC_TYPE_INDEXOUTOFBOUNDS: {
		const std::string missing = outOfBounds(index);
		ofxOscConversionLog({{OF_LOG_ERROR, missing},
		                     {OF_LOG_ERROR, missing},
		                     {OF_LOG_ERROR, missing},
		                     {OF_LOG_ERROR, notAString(index)}});
		return {};
	}
	// An int64 or a blob lands here and is not converted.
	default:
		ofxOscConversionLog({{OF_LOG_ERROR, notAString(index)}});
		return {};
	}
}
