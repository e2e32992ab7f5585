// The application's per-frame drawing: the number line, the split and the pen
// position of every piece on the circle, recorded instead of drawn.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_capture.h"
#include "ofApp.h"
#include "ofAppHeadlessWindow.h"
#include "ofAppRunner.h"
#include "ofGraphics.h"
#include "ofRecordingRenderer.h"
#include "ofUtils.h"

namespace {
// VORNA_SOURCE_DIR is a macro supplied at build time, so the font is read from the source tree
// rather than from the working directory.
const std::string fontFile = std::string(VORNA_SOURCE_DIR) + "/data/BodoniBook.ttf";

// Collects std::cout and counts its flushes.
class LineBuffer : public std::stringbuf {
public:
	int flushes = 0;

protected:
	// std::endl flushes cout, which calls sync on this buffer, so flushes counts each flush the
	// frame makes.
	int sync() override {
		++flushes;
		return std::stringbuf::sync();
	}
};

// One line holding a whole number, as the frame writes it; -1 when the text is not that.
int numberLine(const std::string& text) {
	// Accepts 1 to 11 digits followed by one newline. For example, "42\n" gives 42, while "42" and
	// "4\n2\n" give -1.
	if (text.size() < 2 || text.size() > 12 || text.back() != '\n') return -1;
	for (std::size_t i = 0; i + 1 < text.size(); ++i)
		if (text[i] < '0' || text[i] > '9') return -1;
	return std::stoi(text);
}

// A piece's text and its pen position in whole pixels.
struct Piece {
	std::string text;
	int x, y;
};

class DrawTest : public testing::Test {
protected:
	// Installs the recording renderer and sends cout to out. TearDown restores both in reverse
	// order.
	void SetUp() override {
		previous = ofGetCurrentRenderer();
		ofSetCurrentRenderer(renderer);
		oldCout = std::cout.rdbuf(&out);
		setScreen(1024, 768);
	}
	void TearDown() override {
		std::cout.rdbuf(oldCout);
		ofSetCurrentRenderer(previous);
	}

	// A window opened at 1024 x 768 on a screen of this size, then full screen, as set-up does.
	void setScreen(int width, int height) {
		// The headless window's size acts as the screen, so after full screen ofGetWindowWidth
		// reports the row's width, which the first test checks.
		ofSetupOpenGL(std::make_shared<ofAppHeadlessWindow>(1, width, height), 1024, 768, OF_WINDOW);
		ofSetFullscreen(true);
	}
	void loadFont() { ASSERT_TRUE(app.font.loadFont(fontFile, 40, true, true, false, 0.3f, 0)); }

	// One frame: its pieces as drawn, each checked to come after the frame's number line.
	std::vector<Piece> drawFrame(const std::string& text) {
		app.text = text;
		renderer->batches.clear();
		out.str("");
		out.flushes = 0;
		// Sets a colour other than white, so the check below shows that draw itself sets white
		// before each piece.
		ofSetColor(10, 20, 30);
		renderer->colors.clear();
		// Runs whenever a piece reaches the renderer. It checks that the number line is already in
		// out and has been flushed, so the number comes before every piece.
		renderer->onDraw = [&] {
			EXPECT_GE(numberLine(out.str()), 0) << out.str();
			EXPECT_GE(out.flushes, 1);
		};
		app.draw();
		renderer->onDraw = nullptr;
		std::vector<Piece> pieces;
		for (const auto& b : renderer->batches) {
			EXPECT_EQ(b.color, ofColor(255, 255, 255, 255)) << b.text;
			pieces.push_back({b.text, static_cast<int>(b.x), static_cast<int>(b.y)});
			EXPECT_EQ(b.x, static_cast<float>(pieces.back().x));  // whole pixels
			EXPECT_EQ(b.y, static_cast<float>(pieces.back().y));
		}
		// The colour count check only applies when pieces reach the renderer, which needs a loaded
		// font.
		if (app.font.isLoaded()) {
			EXPECT_EQ(renderer->colors.size(), renderer->batches.size());  // white before each piece
		}
		return pieces;
	}

	std::shared_ptr<ofRecordingRenderer> renderer = std::make_shared<ofRecordingRenderer>();
	std::shared_ptr<ofBaseRenderer> previous;
	LineBuffer out;
	std::streambuf* oldCout = nullptr;
	ofApp app;
};

// The ASSERT on size returns before got is indexed past its end. After that, each field is
// compared, with the piece index in the message.
void expectPieces(const std::vector<Piece>& got, const std::vector<Piece>& want, const std::string& what) {
	ASSERT_EQ(got.size(), want.size()) << what;
	for (std::size_t i = 0; i < want.size(); ++i) {
		EXPECT_EQ(got[i].text, want[i].text) << what << " piece " << i;
		EXPECT_EQ(got[i].x, want[i].x) << what << " piece " << i;
		EXPECT_EQ(got[i].y, want[i].y) << what << " piece " << i;
	}
}
}  // namespace

TEST_F(DrawTest, DefaultTextPenPositionsForEachDrawingArea) {
	loadFont();
	struct Row {
		int width, height;
		std::vector<Piece> pieces;
	};
	// The 1025 x 769 row matches 1024 x 768 because the centre is halved in integers: 1025 / 2 =
	// 512. At 200 x 150 the centre is (100, 75), so "more" at 1 + pi/2 radians gets x = -0.8415 *
	// 150 + 100.
	const Row rows[] = {
		{1024, 768, {{"Pessimism", 593, 510}, {"more", 385, 465}, {"the", 430, 257}, {"stars", 638, 302}}},
		{1440, 900, {{"Pessimism", 801, 576}, {"more", 593, 531}, {"the", 638, 323}, {"stars", 846, 368}}},
		{1920, 1080, {{"Pessimism", 1041, 666}, {"more", 833, 621}, {"the", 878, 413}, {"stars", 1086, 458}}},
		{1025, 769, {{"Pessimism", 593, 510}, {"more", 385, 465}, {"the", 430, 257}, {"stars", 638, 302}}},
		// truncated toward zero: -26.22, -51.22 and -6.05
		{200, 150, {{"Pessimism", 181, 201}, {"more", -26, 156}, {"the", 18, -51}, {"stars", 226, -6}}},
	};
	for (const Row& row : rows) {
		setScreen(row.width, row.height);
		EXPECT_EQ(ofGetWindowWidth(), row.width);
		expectPieces(drawFrame("Pessimism more the stars"), row.pieces,
		             std::to_string(row.width) + "x" + std::to_string(row.height));
	}
}

TEST_F(DrawTest, SplitCasesOnTheCircle) {
	loadFont();
	// Empty pieces still take a slot on the circle. In "word " the empty second piece sits at 1 +
	// pi radians, where x = 512 - 81.04 = 430.96 and y = 384 - 126.22 = 257.78, giving a pen at
	// (430, 257).
	const std::pair<std::string, std::vector<Piece>> rows[] = {
		{"Pessimism", {{"Pessimism", 593, 510}}},
		{"", {{"", 593, 510}}},
		{"word ", {{"word", 593, 510}, {"", 430, 257}}},
		{" word", {{"", 593, 510}, {"word", 430, 257}}},
		{"one  two", {{"one", 593, 510}, {"", 362, 391}, {"two", 580, 250}}},
		// double precision throughout: rounding, or single precision, gives (512, 534) for "b"
		{"a b c d e f g h i j k", {{"a", 593, 510}, {"b", 511, 533}, {"c", 430, 510}, {"d", 375, 446},
		                           {"e", 363, 362}, {"f", 398, 285}, {"g", 469, 240}, {"h", 554, 240},
		                           {"i", 625, 285}, {"j", 660, 362}, {"k", 648, 446}}},
	};
	for (const auto& [text, pieces] : rows) expectPieces(drawFrame(text), pieces, "\"" + text + "\"");
}

TEST_F(DrawTest, EmptyPiecesDrawNoGlyphsAndLogNothing) {
	loadFont();
	captureStderr();
	// " " splits into two empty pieces. Each one still reaches the renderer as a batch, with no
	// quads and nothing written to standard error.
	drawFrame(" ");
	EXPECT_EQ(capturedStderr(), "");
	ASSERT_EQ(renderer->batches.size(), 2u);
	for (const auto& b : renderer->batches) EXPECT_TRUE(b.quads.empty());
}

TEST_F(DrawTest, EachFrameWritesOneNumberFrom0To359) {
	loadFont();
	// Runs fifty frames per text, sampling the rand() % 360 value across many draws.
	for (const char* text : {"Pessimism more the stars", "", "x"}) {
		for (int frame = 0; frame < 50; ++frame) {
			drawFrame(text);
			const int number = numberLine(out.str());
			EXPECT_GE(number, 0) << out.str();
			EXPECT_LE(number, 359);
			EXPECT_GE(out.flushes, 1);
		}
	}
}

TEST_F(DrawTest, WithoutTheFontEachPieceLogsAndTheNumberIsStillWritten) {
	// No loadFont here. draw still writes its number, but each of the four pieces logs one error
	// line instead of reaching the renderer.
	captureStderr();
	drawFrame("Pessimism more the stars");
	const std::string log = capturedStderr();
	EXPECT_TRUE(renderer->batches.empty());
	EXPECT_GE(numberLine(out.str()), 0) << out.str();
	std::istringstream lines(log);
	int count = 0;
	for (std::string line; std::getline(lines, line); ++count)
		EXPECT_TRUE(line.starts_with("[ error ] ofTrueTypeFont: drawString(): font not allocated: line ")) << line;
	EXPECT_EQ(count, 4);
}

// Only the space splits text: tabs, newlines and carriage returns stay inside pieces. A string of
// n spaces gives n + 1 empty pieces.
TEST(SplitString, KeepsEmptyPiecesAndTrimsNothing) {
	const std::pair<std::string, std::vector<std::string>> rows[] = {
		{"", {""}},
		{"a", {"a"}},
		{" a", {"", "a"}},
		{"a ", {"a", ""}},
		{"a  b", {"a", "", "b"}},
		{"  ", {"", "", ""}},
		{"a\tb\nc d\r", {"a\tb\nc", "d\r"}},
		{"Pessimism more the stars", {"Pessimism", "more", "the", "stars"}},
	};
	for (const auto& [text, pieces] : rows) EXPECT_EQ(ofSplitString(text, " ", false, false), pieces) << text;
}
