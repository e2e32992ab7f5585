// OSC 1.0 bytes for the OSC tests, written out by hand so that malformed
// packets are as easy to build as good ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace oscbytes {

// A string with its terminator, padded with zeros to a multiple of four.
inline std::string str(std::string s) {
	s.push_back('\0');
	while (s.size() % 4 != 0) s.push_back('\0');
	return s;
}

inline std::string u32(std::uint32_t v) {
	return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v)); }

inline std::string f32(float f) {
	std::uint32_t bits;
	static_assert(sizeof bits == sizeof f);
	__builtin_memcpy(&bits, &f, sizeof f);
	return u32(bits);
}

inline std::string blob(const std::string& data) {
	std::string b = u32(static_cast<std::uint32_t>(data.size())) + data;
	while (b.size() % 4 != 0) b.push_back('\0');
	return b;
}

// Address, type tags (without the comma) and the argument bytes.
inline std::string msg(const std::string& address, const std::string& tags, const std::string& args = "") {
	return str(address) + str("," + tags) + args;
}

// A bundle of elements, each given its size field; the time tag is "immediately".
inline std::string bundle(std::initializer_list<std::string> elements) {
	std::string b = str("#bundle") + u64(1);
	for (const std::string& e : elements) b += u32(static_cast<std::uint32_t>(e.size())) + e;
	return b;
}

// inner wrapped in depth bundles.
inline std::string nest(int depth, std::string inner) {
	for (int i = 0; i < depth; ++i) inner = bundle({inner});
	return inner;
}

}  // namespace oscbytes
