// Reading an argument as text: the conversions and the log lines of each read,
// on the stream each belongs to.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "test_capture.h"
#include "ofLog.h"
#include "ofxOscMessage.h"

namespace {
// One case: fill adds arguments to a message whose address is already set, getArgAsString reads
// index, and the result must equal text while captured standard output and error equal out and err
// exactly, an empty string meaning nothing was written there.
struct Row {
	const char* name;
	std::function<void(ofxOscMessage&)> fill;
	int index;
	std::string text;
	std::string out;  // standard output of one read
	std::string err;  // standard error of one read
};

// The expected error lines for index 0: the "no argument" row expects one read to log three
// getArgType out-of-bounds lines and then the not-a-string line, in that order, all on standard
// error.
const std::string outOfBounds0 = "[ error ] ofxOscMessage: getArgType(): index 0 out of bounds\n";
const std::string notString0 = "[ error ] ofxOscMessage: getArgAsString(): argument 0 is not a string\n";

class OscArgAsString : public testing::TestWithParam<Row> {
protected:
	// Set before each row so that a conversion's warning lines are written whatever level an
	// earlier test left behind.
	void SetUp() override { ofSetLogLevel(OF_LOG_NOTICE); }
};

TEST_P(OscArgAsString, TwoReadsConvertAndLogAlike) {
	const Row& row = GetParam();
	ofxOscMessage m;
	m.setAddress("/vorna");
	row.fill(m);
	// Both reads are held to the same expectations, so a first conversion must neither change the
	// stored argument nor silence the warning of the next read.
	for (int read = 0; read < 2; ++read) {
		SCOPED_TRACE("read " + std::to_string(read));
		captureStdout();
		captureStderr();
		const std::string text = m.getArgAsString(row.index);
		const std::string err = capturedStderr();
		const std::string out = capturedStdout();
		EXPECT_EQ(text, row.text);
		EXPECT_EQ(out, row.out);
		EXPECT_EQ(err, row.err);
	}
}

// Traced by the rows: 0.5f gives "0.500000" and -1e20f gives the exact value of the nearest float,
// both with six decimals and a warning on standard output; int64 and blob give an empty string and
// only the not-a-string error; an index past the end or negative adds the three getArgType lines
// first.
const Row rows[] = {
	{"string", [](ofxOscMessage& m) { m.addStringArg("hello world"); }, 0, "hello world", "", ""},
	{"string with a newline", [](ofxOscMessage& m) { m.addStringArg("a\nb"); }, 0, "a\nb", "", ""},
	{"empty string", [](ofxOscMessage& m) { m.addStringArg(""); }, 0, "", "", ""},
	{"int32", [](ofxOscMessage& m) { m.addInt32Arg(-7); }, 0, "-7",
	 "[warning] ofxOscMessage: getArgAsString(): converting int32 to string for argument 0\n", ""},
	{"float", [](ofxOscMessage& m) { m.addFloatArg(0.5f); }, 0, "0.500000",
	 "[warning] ofxOscMessage: getArgAsString(): converting float to string for argument 0\n", ""},
	{"large negative float", [](ofxOscMessage& m) { m.addFloatArg(-1e20f); }, 0, "-100000002004087734272.000000",
	 "[warning] ofxOscMessage: getArgAsString(): converting float to string for argument 0\n", ""},
	{"int64", [](ofxOscMessage& m) { m.addInt64Arg(5); }, 0, "", "", notString0},
	{"blob", [](ofxOscMessage& m) { m.addBlobArg("abc"); }, 0, "", "", notString0},
	{"no argument", [](ofxOscMessage&) {}, 0, "", "", outOfBounds0 + outOfBounds0 + outOfBounds0 + notString0},
	{"second argument, an int32", [](ofxOscMessage& m) {
		 // A string comes first, so the warning must name argument 1, the index actually read.
		 m.addStringArg("first");
		 m.addInt32Arg(3);
	 },
	 1, "3", "[warning] ofxOscMessage: getArgAsString(): converting int32 to string for argument 1\n", ""},
	{"index past the arguments", [](ofxOscMessage& m) { m.addStringArg("only"); }, 1, "", "",
	 "[ error ] ofxOscMessage: getArgType(): index 1 out of bounds\n"
	 "[ error ] ofxOscMessage: getArgType(): index 1 out of bounds\n"
	 "[ error ] ofxOscMessage: getArgType(): index 1 out of bounds\n"
	 "[ error ] ofxOscMessage: getArgAsString(): argument 1 is not a string\n"},
	{"negative index", [](ofxOscMessage& m) { m.addStringArg("only"); }, -1, "", "",
	 "[ error ] ofxOscMessage: getArgType(): index -1 out of bounds\n"
	 "[ error ] ofxOscMessage: getArgType(): index -1 out of bounds\n"
	 "[ error ] ofxOscMessage: getArgType(): index -1 out of bounds\n"
	 "[ error ] ofxOscMessage: getArgAsString(): argument -1 is not a string\n"},
};

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// "string with a newline" gives "string_with_a_newline".
std::string rowName(const testing::TestParamInfo<Row>& param) {
	std::string name;
	for (const char* p = param.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
	return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, OscArgAsString, testing::ValuesIn(rows), rowName);

TEST(OscMessage, ArgTypesAndClear) {
	ofxOscMessage m;
	m.setAddress("/a");
	m.setRemoteEndpoint("127.0.0.1", 4000);
	m.addInt32Arg(1);
	m.addInt64Arg(2);
	m.addFloatArg(3);
	m.addStringArg("4");
	m.addBlobArg("5");
	const ofxOscArgType types[] = {OFXOSC_TYPE_INT32, OFXOSC_TYPE_INT64, OFXOSC_TYPE_FLOAT, OFXOSC_TYPE_STRING,
	                               OFXOSC_TYPE_BLOB};
	ASSERT_EQ(m.getNumArgs(), 5);
	for (int i = 0; i < 5; ++i) EXPECT_EQ(m.getArgType(i), types[i]);
	// clear must also reset the remote endpoint set above, to an empty address and port 0.
	m.clear();
	EXPECT_EQ(m.getAddress(), "");
	EXPECT_EQ(m.getRemoteIp(), "");
	EXPECT_EQ(m.getRemotePort(), 0);
	EXPECT_EQ(m.getNumArgs(), 0);
}
}  // namespace
