#include "ofxOscParse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "osc/OscReceivedElements.h"

// OFXOSC_PARSE_STRICT (the fuzzer's build) aborts wherever oscpack and the checks
// here disagree; otherwise such an element counts as malformed.

namespace {
// The largest blob size oscpack can hand out without turning it negative.
constexpr std::uint64_t maxBlobSize = 0x7FFFFFFC;

std::uint32_t readUInt32(const char* p) {
	const auto* u = reinterpret_cast<const unsigned char*>(p);
	return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | std::uint32_t{u[3]};
}

// Where the padded string at pos ends, by oscpack's rule: a first byte of 0 is an
// empty string of four bytes; otherwise the string runs to the first group of four
// bytes, counted from pos, whose last byte is 0. Empty when that is not before end.
std::optional<std::size_t> paddedStringEnd(const char* d, std::size_t pos, std::size_t end) {
	if (pos >= end) return std::nullopt;
	if (d[pos] == '\0') {
		if (end - pos < 4) return std::nullopt;
		return pos + 4;
	}
	std::size_t last = pos + 3;
	while (last < end - 1 && d[last] != '\0') last += 4;
	if (last >= end || d[last] != '\0') return std::nullopt;
	return last + 1;
}

class Parser {
public:
	Parser(const char* data, const std::string& ip, int port, ofxOscParseResult& result)
		: d(data), remoteIp(ip), remotePort(port), r(result) {}

	// An element of len bytes at begin, inside depth bundles.
	bool element(std::size_t begin, std::size_t len, int depth) {
		if (len == 0) return fail(begin, "empty element");
		if (len % 4 != 0) return fail(begin, "size not a multiple of four");
		if (d[begin] == '#') return bundle(begin, len, depth + 1);
		return message(begin, len);
	}

private:
	const char* d;
	const std::string& remoteIp;
	int remotePort;
	ofxOscParseResult& r;

	bool fail(std::size_t offset, std::string reason) {
		r.malformed = true;
		r.stopOffset = offset;
		r.reason = std::move(reason);
		return false;
	}

	bool disagree(std::size_t offset, const char* what) {
#ifdef OFXOSC_PARSE_STRICT
		(void)offset;
		std::fprintf(stderr, "oscpack disagrees with the checks: %s\n", what);
		std::abort();
#else
		return fail(offset, what);
#endif
	}

	bool bundle(std::size_t begin, std::size_t len, int depth) {
		if (depth > ofxOscMaxBundleDepth) return fail(begin, "bundles nested too deep");
		if (len < 16) return fail(begin, "bundle too short");
		if (std::memcmp(d + begin, "#bundle", 8) != 0) return fail(begin, "bad bundle header");

		// Walk the element sizes first, in a wide type: oscpack's own walk can wrap
		// around to a step of zero. Only the elements before the first bad size are
		// given to oscpack.
		struct Element {
			std::size_t begin, len;
		};
		std::vector<Element> elements;
		const std::size_t end = begin + len;
		std::size_t pos = begin + 16;
		const char* bad = nullptr;
		while (pos < end) {
			if (end - pos < 4) {
				bad = "bundle element size missing";
				break;
			}
			const std::uint64_t n = readUInt32(d + pos);
			if (n % 4 != 0) {
				bad = "bundle element size not a multiple of four";
				break;
			}
			if (n > end - pos - 4) {
				bad = "bundle element runs past the end";
				break;
			}
			if (n == 0) {
				bad = "empty bundle element";
				break;
			}
			elements.push_back({pos + 4, static_cast<std::size_t>(n)});
			pos += 4 + n;
		}

		try {
			const osc::ReceivedBundle b(osc::ReceivedPacket(d + begin, pos - begin));
			std::size_t k = 0;
			for (auto it = b.ElementsBegin(); it != b.ElementsEnd(); ++it, ++k) {
				if (k >= elements.size() || it->Contents() != d + elements[k].begin ||
				    static_cast<std::size_t>(it->Size()) != elements[k].len)
					return disagree(begin, "bundle elements");
				if (!element(elements[k].begin, elements[k].len, depth)) return false;
			}
			if (k != elements.size()) return disagree(begin, "bundle element count");
		} catch (const osc::Exception& e) {
			return disagree(begin, e.what());
		}
		if (bad) return fail(pos, bad);
		return true;
	}

	bool message(std::size_t begin, std::size_t len) {
		// Walk the layout as oscpack's set-up does, with the blob checks that it
		// builds but never throws, and note where each argument starts.
		struct Arg {
			char tag;
			std::size_t offset;
		};
		std::vector<Arg> layout;
		const std::size_t end = begin + len;
		const auto tags = paddedStringEnd(d, begin, end);
		if (!tags) return fail(begin, "unterminated address");
		if (*tags != end) {
			if (d[*tags] != ',') return fail(*tags, "type tags missing");
			if (d[*tags + 1] != '\0') {
				const auto args = paddedStringEnd(d, *tags, end);
				if (!args) return fail(*tags, "unterminated type tags");
				std::size_t arg = *args;
				unsigned arrayLevel = 0;  // unsigned, as oscpack counts it
				for (std::size_t t = *tags + 1; d[t] != '\0'; ++t) {
					const char tag = d[t];
					layout.push_back({tag, arg});
					switch (tag) {
					case 'T': case 'F': case 'N': case 'I':
						break;
					case '[':
						++arrayLevel;
						break;
					case ']':
						--arrayLevel;
						break;
					case 'i': case 'f': case 'c': case 'r': case 'm':
						if (end - arg < 4) return fail(arg, "argument runs past the end");
						arg += 4;
						break;
					case 'h': case 't': case 'd':
						if (end - arg < 8) return fail(arg, "argument runs past the end");
						arg += 8;
						break;
					case 's': case 'S': {
						const auto next = paddedStringEnd(d, arg, end);
						if (!next) return fail(arg, "unterminated string argument");
						arg = *next;
						break;
					}
					case 'b': {
						if (end - arg < 4) return fail(arg, "blob size missing");
						const std::uint64_t n = readUInt32(d + arg);
						if (n > maxBlobSize) return fail(arg, "blob size too large");
						if (((n + 3) & ~std::uint64_t{3}) > end - arg - 4) return fail(arg, "blob runs past the end");
						arg += 4 + static_cast<std::size_t>((n + 3) & ~std::uint64_t{3});
						break;
					}
					default:
						return fail(t, "unknown type tag");
					}
				}
				if (arrayLevel != 0) return fail(*tags, "unterminated array");
			}
		}

		try {
			const osc::ReceivedMessage m{osc::ReceivedPacket(d + begin, len)};
			ofxOscMessage out;
			out.setAddress(std::string(m.AddressPattern(), strnlen(m.AddressPattern(), *tags - begin)));
			out.setRemoteEndpoint(remoteIp, remotePort);
			std::size_t k = 0;
			for (auto it = m.ArgumentsBegin(); it != m.ArgumentsEnd(); ++it, ++k) {
				// AsStringUnchecked is the argument's position, whatever its type.
				if (k >= layout.size() || it->TypeTag() != layout[k].tag ||
				    it->AsStringUnchecked() != d + layout[k].offset)
					return disagree(begin, "message arguments");
				switch (it->TypeTag()) {
				case 'i':
					out.addInt32Arg(it->AsInt32Unchecked());
					break;
				case 'h':
					out.addInt64Arg(it->AsInt64Unchecked());
					break;
				case 'f':
					out.addFloatArg(it->AsFloatUnchecked());
					break;
				case 's': {
					const char* s = it->AsStringUnchecked();
					out.addStringArg(std::string(s, strnlen(s, end - layout[k].offset)));
					break;
				}
				case 'b': {
					const void* data = nullptr;
					osc::osc_bundle_element_size_t size = 0;
					it->AsBlobUnchecked(data, size);
					const auto* bytes = static_cast<const char*>(data);
					if (size < 0 || bytes != d + layout[k].offset + 4 ||
					    static_cast<std::size_t>(size) > end - layout[k].offset - 4)
						return disagree(begin, "blob");
					out.addBlobArg(std::string(bytes, static_cast<std::size_t>(size)));
					break;
				}
				default:
					if (r.errors.size() < ofxOscMaxErrorsPerPacket)
						r.errors.push_back("ProcessMessage: argument in message " + out.getAddress() +
						                   " is not an int, float, or string");
					else
						++r.moreErrors;
				}
			}
			if (k != layout.size()) return disagree(begin, "message argument count");
			r.messages.push_back(std::move(out));
		} catch (const osc::Exception& e) {
			return disagree(begin, e.what());
		}
		return true;
	}
};
}  // namespace

ofxOscParseResult ofxOscParsePacket(const char* data, std::size_t size, const std::string& remoteIp, int remotePort) {
	ofxOscParseResult result;
	if (size == 0) {
		result.malformed = true;
		result.reason = "empty packet";
		return result;
	}
	Parser(data, remoteIp, remotePort, result).element(0, size, 0);
	return result;
}
