// One datagram to messages: kept and left-out types, bundles, and malformed
// packets cut at their first bad element with what came before kept.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ofxOscParse.h"
#include "test_osc_bytes.h"

using namespace oscbytes;

namespace {
// One message the parser must produce; args is compared whole with the parsed vector, so count,
// order, types and values must all match.
struct Expected {
	std::string address;
	std::vector<ofxOscArg> args;
};

// errors lists the exact logged lines, malformed marks a packet cut short, stopOffset is the byte
// where the cut starts and moreErrors counts left-out arguments beyond those lines. In "every
// left-out type" the twelve tags before the final s are each left out: three get a line and the
// other nine go into moreErrors; in the bundle case four left-out arguments give three lines and
// one more.
struct Case {
	const char* name;
	std::string bytes;
	std::vector<Expected> messages;
	std::vector<std::string> errors = {};
	bool malformed = false;
	std::size_t stopOffset = 0;
	std::size_t moreErrors = 0;
};

// The bit pattern of d, copied rather than converted, handed to u64 as the eight bytes of a 'd'
// argument.
std::string f64(double d) {
	std::uint64_t bits;
	std::memcpy(&bits, &d, sizeof d);
	return u64(bits);
}

// Four 12-byte messages, each a 4-byte padded address, 4 bytes of type tags and one int32; their
// size fixes the stop offsets of the bundle cases.
const std::string A = msg("/a", "i", u32(1));
const std::string B = msg("/b", "i", u32(2));
const std::string C = msg("/c", "i", u32(3));
const std::string D = msg("/d", "i", u32(4));
const Expected a{"/a", {1}}, b{"/b", {2}}, c{"/c", {3}}, d{"/d", {4}};

// The line logged for each of the first left-out arguments of a packet; only the address changes.
std::string leftOut(const std::string& address) {
	return "ProcessMessage: argument in message " + address + " is not an int, float, or string";
}

// Stop offsets traced: in "unknown type tag" the 'x' sits at 5, after the 4-byte address and the
// comma; bundle({A}) ends at 32 (16 header, 4 size, 12 message), where the bad element's size
// begins; in the nested case the inner message starts at 72 and its missing int32 at 80; each
// nesting level adds a 16-byte header and a 4-byte size, hence 20 * ofxOscMaxBundleDepth.
std::vector<Case> cases() {
	return {
		// What is kept.
		{"every kept type",
		 msg("/vorna", "ihfsb",
		     u32(static_cast<std::uint32_t>(-7)) + u64(0x123456789A) + f32(0.5f) + str("hello world") +
		         blob(std::string("\x00\x01\x02\xff\x10", 5))),
		 {{"/vorna",
		   {std::int32_t{-7}, std::int64_t{0x123456789A}, 0.5f, std::string("hello world"),
		    ofxOscBlob{std::string("\x00\x01\x02\xff\x10", 5)}}}}},
		{"string filling its four bytes, then more", msg("/v", "si", str("abcd") + u32(9)),
		 {{"/v", {std::string("abcd"), std::int32_t{9}}}}},
		{"empty string and empty blob", msg("/v", "sb", str("") + u32(0)), {{"/v", {std::string(), ofxOscBlob{}}}}},
		{"address only", str("/vorna"), {{"/vorna", {}}}},
		{"empty type tags", msg("/vorna", ""), {{"/vorna", {}}}},
		{"first address byte zero", std::string(4, '\0') + str(",i") + u32(3), {{"", {std::int32_t{3}}}}},
		{"string with bytes after its end in the padding", msg("/v", "si", std::string("ab\0c\0\0\0\0", 8) + u32(5)),
		 {{"/v", {std::string("ab"), std::int32_t{5}}}}},
		// What is left out, the later arguments moving up.
		{"double before a string", msg("/vorna", "ds", f64(2.5) + str("after")), {{"/vorna", {std::string("after")}}},
		 {leftOut("/vorna")}},
		{"every left-out type",
		 msg("/x", "dScrmtTFNI[]s",
		     f64(1) + str("sym") + u32('c') + u32(0xff0000ff) + u32(0x90403c00) + u64(7) + str("last")),
		 {{"/x", {std::string("last")}}},
		 std::vector<std::string>(3, leftOut("/x")), false, 0, 9},
		{"left out across a bundle, counted past three",
		 bundle({msg("/p", "T"), msg("/q", "TFs", str("q")), msg("/r", "N")}),
		 {{"/p", {}}, {"/q", {std::string("q")}}, {"/r", {}}},
		 {leftOut("/p"), leftOut("/q"), leftOut("/q")}, false, 0, 1},
		// Bundles, in order, whatever their time tags.
		{"flat bundle", bundle({A, B}), {a, b}},
		{"nested bundle", bundle({A, bundle({B, C}), D}), {a, b, c, d}},
		{"empty bundle", bundle({}), {}},
		{"bundles nested to the limit", nest(ofxOscMaxBundleDepth, A), {a}},

		// Malformed: dropped from the bad element on.
		{"empty packet", "", {}, {}, true, 0},
		{"one byte", "/", {}, {}, true, 0},
		{"two bytes", "/v", {}, {}, true, 0},
		{"three bytes", "/vo", {}, {}, true, 0},
		{"size not a multiple of four", A + "x", {}, {}, true, 0},
		{"unterminated address", "/vorna12", {}, {}, true, 0},
		{"type tags missing", str("/v") + str("s"), {}, {}, true, 4},
		{"unterminated type tags", str("/v") + ",sss", {}, {}, true, 4},
		{"unterminated string", msg("/v", "s") + "abcd", {}, {}, true, 8},
		{"int32 past the end", msg("/v", "i"), {}, {}, true, 8},
		{"int64 past the end", msg("/v", "h", u32(1)), {}, {}, true, 8},
		{"unknown type tag", msg("/v", "x"), {}, {}, true, 5},
		{"unterminated array", msg("/v", "[i", u32(1)), {}, {}, true, 4},
		{"blob without its size", msg("/v", "b"), {}, {}, true, 8},
		{"blob running past the end", msg("/v", "b", u32(100) + "abcd"), {}, {}, true, 8},
		{"blob padding past the end", msg("/v", "b", u32(5) + "abcd"), {}, {}, true, 8},
		{"blob size near 2^32", msg("/v", "b", u32(0xFFFFFFFF) + "abcd"), {}, {}, true, 8},
		{"blob overrunning into a later blob", msg("/v", "bb", u32(12) + "abcd" + u32(0)), {}, {}, true, 8},
		{"bundle too short", str("#bundle"), {}, {}, true, 0},
		{"bad bundle header", str("#bundlX") + u64(1) + u32(12) + A, {}, {}, true, 0},
		{"bundle element running past the end", bundle({A}) + u32(100) + u64(0), {a}, {}, true, 32},
		{"bundle element size near 2^32", bundle({A}) + u32(0xFFFFFFFC) + u32(0), {a}, {}, true, 32},
		{"bundle element size not a multiple of four", bundle({A}) + u32(6) + u64(0), {a}, {}, true, 32},
		{"empty bundle element", bundle({A}) + u32(0), {a}, {}, true, 32},
		{"bad message in a nested bundle", bundle({A, bundle({B, msg("/v", "i")}), C}), {a, b}, {}, true, 80},
		{"bundles nested past the limit", nest(ofxOscMaxBundleDepth + 1, A), {}, {}, true,
		 20 * ofxOscMaxBundleDepth},
		{"message before bundles nested past the limit", bundle({A, nest(ofxOscMaxBundleDepth, B)}), {a}, {}, true,
		 36 + 20 * (ofxOscMaxBundleDepth - 1)},
	};
}

class OscParse : public testing::TestWithParam<Case> {};

TEST_P(OscParse, Packet) {
	const Case& t = GetParam();
	// An exact-size copy, so that a read past the end is seen by the sanitizers.
	std::vector<char> bytes(t.bytes.begin(), t.bytes.end());
	// The sender's address and port are given here, and every parsed message must carry them.
	const ofxOscParseResult r = ofxOscParsePacket(bytes.data(), bytes.size(), "10.1.2.3", 5555);

	// Asserted, so the loop never indexes past the parsed messages.
	ASSERT_EQ(r.messages.size(), t.messages.size());
	for (std::size_t i = 0; i < t.messages.size(); ++i) {
		SCOPED_TRACE("message " + std::to_string(i));
		EXPECT_EQ(r.messages[i].getAddress(), t.messages[i].address);
		EXPECT_EQ(r.messages[i].getArgs(), t.messages[i].args);
		EXPECT_EQ(r.messages[i].getRemoteIp(), "10.1.2.3");
		EXPECT_EQ(r.messages[i].getRemotePort(), 5555);
	}
	EXPECT_EQ(r.errors, t.errors);
	EXPECT_EQ(r.moreErrors, t.moreErrors);
	EXPECT_EQ(r.malformed, t.malformed) << r.reason;
	// Where a good packet stops has no meaning, so the offset is compared only for malformed ones.
	if (t.malformed) {
		EXPECT_EQ(r.stopOffset, t.stopOffset) << r.reason;
	}
}

// The same renaming as rowName: characters other than letters and digits become '_'.
std::string caseName(const testing::TestParamInfo<Case>& param) {
	std::string name;
	for (const char* p = param.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, OscParse, testing::ValuesIn(cases()), caseName);

TEST(OscParseLarge, DatagramOfTheLargestSizeKeepsItsString) {
	// 4 bytes of address, 4 of type tags and the padded string: 65,504 bytes.
	const std::string text(65495, 'y');
	// 65,495 bytes and a terminating zero make 65,496, a multiple of four, so the string takes no
	// further padding.
	const std::string packet = msg("/v", "s", str(text));
	ASSERT_EQ(packet.size(), 65504u);
	const ofxOscParseResult r = ofxOscParsePacket(packet.data(), packet.size(), "127.0.0.1", 1);
	ASSERT_EQ(r.messages.size(), 1u);
	EXPECT_EQ(r.messages[0].getArgs(), std::vector<ofxOscArg>{text});
}
}  // namespace
