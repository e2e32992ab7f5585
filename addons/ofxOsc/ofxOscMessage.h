// One received OSC message: its address, its sender and its int32, int64,
// float32, string and blob arguments, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

enum ofxOscArgType {
	OFXOSC_TYPE_NONE,
	OFXOSC_TYPE_INT32,
	OFXOSC_TYPE_INT64,
	OFXOSC_TYPE_FLOAT,
	OFXOSC_TYPE_STRING,
	OFXOSC_TYPE_BLOB,
	OFXOSC_TYPE_INDEXOUTOFBOUNDS
};

// A blob's bytes; a distinct type so that it never mixes with a string.
struct ofxOscBlob {
	std::string data;
	bool operator==(const ofxOscBlob&) const = default;
};

using ofxOscArg = std::variant<std::int32_t, std::int64_t, float, std::string, ofxOscBlob>;

class ofxOscMessage {
public:
	void clear();

	void setAddress(std::string address);
	std::string getAddress() const { return address; }

	void setRemoteEndpoint(std::string ip, int port);
	// Dotted IPv4 form.
	std::string getRemoteIp() const { return remoteIp; }
	int getRemotePort() const { return remotePort; }

	void addInt32Arg(std::int32_t value);
	void addInt64Arg(std::int64_t value);
	void addFloatArg(float value);
	void addStringArg(std::string value);
	void addBlobArg(std::string bytes);

	int getNumArgs() const { return static_cast<int>(args.size()); }
	const std::vector<ofxOscArg>& getArgs() const { return args; }

	// An index past the end logs "getArgType(): index N out of bounds".
	ofxOscArgType getArgType(int index) const;
	// The argument as text: a string unchanged, an int32 or float32 converted with a
	// warning, anything else (or nothing) empty with an error. Logs on every call,
	// under the rate of ofxOscConversionLog.h.
	std::string getArgAsString(int index) const;

private:
	ofxOscArgType typeOf(int index) const;

	std::string address;
	std::string remoteIp;
	int remotePort = 0;
	std::vector<ofxOscArg> args;
};
