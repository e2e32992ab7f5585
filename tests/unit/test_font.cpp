// The TrueType font on the shipped font file: loading and its failures, the
// code-to-glyph mapping, the layout of drawString and the release of the texture.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "test_capture.h"
#include "ofAppRunner.h"
#include "ofRecordingRenderer.h"
#include "ofTrueTypeFont.h"
#include "ofUtils.h"

namespace {
const std::string fontFile = std::string(VORNA_SOURCE_DIR) + "/data/BodoniBook.ttf";

using Batch = ofRecordingRenderer::GlyphBatch;

class FontTest : public testing::Test {
protected:
	void SetUp() override {
		previous = ofGetCurrentRenderer();
		ofSetCurrentRenderer(renderer);
	}
	void TearDown() override { ofSetCurrentRenderer(previous); }

	ofTrueTypeFont& loaded() {
		if (!font.isLoaded()) {
			EXPECT_TRUE(font.loadFont(fontFile, 40, true, true, false, 0.3f, 0));
		}
		return font;
	}
	// Draws text and returns its batch.
	Batch draw(const std::string& text, float x = 100, float y = 200) {
		renderer->batches.clear();
		loaded().drawString(text, x, y);
		EXPECT_EQ(renderer->batches.size(), 1u) << text;
		return renderer->batches.empty() ? Batch{} : renderer->batches.back();
	}
	// The coverage of the batch's only glyph, cut out of the atlas.
	std::vector<unsigned char> atlasPixels(const Batch& batch) {
		EXPECT_EQ(batch.quads.size(), 1u);
		const auto& tex = renderer->textures.at(batch.texture);
		const ofGlyphQuad& q = batch.quads.at(0);
		const int x0 = static_cast<int>(q.u0 * tex.width + 0.5f), y0 = static_cast<int>(q.v0 * tex.height + 0.5f);
		const int w = static_cast<int>(q.x1 - q.x0), h = static_cast<int>(q.y1 - q.y0);
		std::vector<unsigned char> out;
		for (int row = 0; row < h; ++row)
			for (int col = 0; col < w; ++col) out.push_back(tex.pixels[(y0 + row) * tex.width + x0 + col]);
		return out;
	}

	std::shared_ptr<ofRecordingRenderer> renderer = std::make_shared<ofRecordingRenderer>();
	std::shared_ptr<ofBaseRenderer> previous;
	ofTrueTypeFont font;
};

void expectSameQuads(const Batch& a, const Batch& b, const std::string& what) {
	ASSERT_EQ(a.quads.size(), b.quads.size()) << what;
	for (std::size_t i = 0; i < a.quads.size(); ++i) {
		const ofGlyphQuad &p = a.quads[i], &q = b.quads[i];
		EXPECT_FLOAT_EQ(p.x0, q.x0) << what << " glyph " << i;
		EXPECT_FLOAT_EQ(p.y0, q.y0) << what << " glyph " << i;
		EXPECT_FLOAT_EQ(p.x1, q.x1) << what << " glyph " << i;
		EXPECT_FLOAT_EQ(p.u0, q.u0) << what << " glyph " << i;
		EXPECT_FLOAT_EQ(p.v0, q.v0) << what << " glyph " << i;
	}
}

// Renders one Unicode character the way the font is loaded: 40 pt, 96 dpi, anti-aliased.
std::vector<unsigned char> freetypeRendering(char32_t character) {
	FT_Library lib;
	FT_Face face;
	EXPECT_EQ(FT_Init_FreeType(&lib), 0);
	EXPECT_EQ(FT_New_Face(lib, fontFile.c_str(), 0, &face), 0);
	FT_Set_Char_Size(face, 40 << 6, 40 << 6, 96, 96);
	EXPECT_NE(FT_Get_Char_Index(face, character), 0u) << "the font lacks U+" << std::hex << unsigned(character);
	EXPECT_EQ(FT_Load_Char(face, character, FT_LOAD_RENDER), 0);
	const FT_Bitmap& b = face->glyph->bitmap;
	std::vector<unsigned char> out;
	for (unsigned row = 0; row < b.rows; ++row)
		for (unsigned col = 0; col < b.width; ++col) out.push_back(b.buffer[row * b.pitch + col]);
	FT_Done_Face(face);
	FT_Done_FreeType(lib);
	return out;
}

std::string stderrOf(const std::function<void()>& action) {
	captureStderr();
	action();
	return capturedStderr();
}
}  // namespace

TEST_F(FontTest, LoadsOneAlphaAtlasAndTheLineHeight) {
	const std::string log = stderrOf([&] { loaded(); });
	EXPECT_EQ(log, "");
	ASSERT_EQ(renderer->textures.size(), 1u);
	const auto& tex = renderer->textures.begin()->second;
	EXPECT_EQ(tex.width, font.getTextureWidth());
	EXPECT_EQ(tex.height, font.getTextureHeight());
	EXPECT_EQ(tex.pixels.size(), std::size_t(tex.width) * tex.height);  // one byte a texel
	EXPECT_FLOAT_EQ(font.getLineHeight(), 57.2f);
	EXPECT_EQ(font.getSpaceAdvance(), 15);  // the font's own space at 53 pixels per em
}

// Every code of the set is drawn with the glyph of the character ISO-8859-15 has there.
TEST_F(FontTest, CodesMapToTheirLatin9Characters) {
	struct Row {
		const char* utf8;
		unsigned char code;
		char32_t character;
	};
	const Row rows[] = {
		{"A", 65, U'A'},           {"\xC3\xA9", 233, U'\u00E9'}, {"\xE2\x82\xAC", 164, U'\u20AC'},
		{"\xC5\xA0", 166, U'\u0160'}, {"\xC5\xA1", 168, U'\u0161'}, {"\xC5\xBD", 180, U'\u017D'},
		{"\xC5\xBE", 184, U'\u017E'}, {"\xC5\x92", 188, U'\u0152'}, {"\xC5\x93", 189, U'\u0153'},
		{"\xC5\xB8", 190, U'\u0178'}, {"\xC3\xBF", 255, U'\u00FF'}, {"!", 33, U'!'},
	};
	for (const Row& row : rows) {
		const Batch batch = draw(row.utf8);
		EXPECT_EQ(batch.text, std::string(1, static_cast<char>(row.code))) << row.utf8;
		EXPECT_EQ(atlasPixels(batch), freetypeRendering(row.character)) << "code " << int(row.code);
	}
	// The euro is not Latin-1's currency sign.
	EXPECT_NE(freetypeRendering(U'\u20AC'), freetypeRendering(U'\u00A4'));
}

// Characters outside ISO-8859-15 draw as one "?" each; malformed UTF-8 as one "?" per
// maximal ill-formed subsequence, keeping every well-formed character around it.
TEST_F(FontTest, CharactersOutsideLatin9AndMalformedBytesDrawAsQuestionMarks) {
	const std::pair<const char*, const char*> rows[] = {
		{"\xE2\x86\x92", "?"},                   // rightwards arrow
		{"\xCE\xB1", "?"},                       // Greek alpha
		{"\xC2\xA4", "?"},                       // Latin-1's currency sign, replaced by the euro in Latin-9
		{"\xF0\x9F\x98\x80", "?"},               // 4 bytes, outside the Basic Multilingual Plane
		{"\xED\x9F\xBF", "?"},                   // U+D7FF, the last character before the surrogates
		{"\xF4\x8F\xBF\xBF", "?"},               // U+10FFFF
		{"\xC3\x61", "?a"},                      // lead byte without its continuation
		{"\xE2\x82\x62", "?b"},
		{"\xE9\x74\xE9", "?t?"},                 // Latin-1 "ete"
		{"d\xE9j\xE0", "d?j?"},
		{"\x80", "?"},                           // stray continuation bytes
		{"a\x80\xBF" "b", "a??b"},
		{"\xC0\xAF", "??"},                      // overlong forms
		{"\xC1\xBF", "??"},
		{"\xE0\x80\xAF", "???"},
		{"\xF0\x80\x80\xAF", "????"},
		{"\xED\xA0\x80", "???"},                 // surrogates
		{"\xED\xBF\xBF", "???"},
		{"\xF4\x90\x80\x80", "????"},            // above U+10FFFF
		{"\xF5\x80\x80\x80", "????"},
		{"\xF8\x88\x80\x80\x80", "?????"},
		{"\xFE\xFF", "??"},
		{"x\xFFy", "x?y"},
		{"\xC3", "?"},                           // truncated at the end: one "?" for the whole start
		{"a\xE2\x82", "a?"},
		{"a\xF0\x9F\x98", "a?"},
		{"\xE2\x82\xC3\xA9", "?\xE9"},           // truncated, then e acute
		{"\xC3\xA9\xC3", "\xE9?"},               // valid 2-, 3- and 4-byte characters beside broken ones
		{"\xC3\xC3\xA9", "?\xE9"},
		{"\xE2\x82\xAC\xE2\x82", "\xA4?"},
		{"\xE2\xE2\x82\xAC", "?\xA4"},
		{"\xF0\x9F\x98\x80\x80", "??"},
		{"\x80\xF0\x9F\x98\x80", "??"},
		{"\xF0\x9F\xE2\x82\xAC\xC3\xA9", "?\xA4\xE9"},
	};
	for (const auto& [utf8, latin9] : rows) {
		const Batch batch = draw(utf8);
		EXPECT_EQ(batch.text, latin9) << testing::PrintToString(std::string(utf8));
		const std::string expected = latin9;
		if (std::all_of(expected.begin(), expected.end(), [](char c) { return c > 0; }))
			expectSameQuads(batch, draw(expected), expected);
	}
}

TEST_F(FontTest, NewlineGoesBackToThePenXOneLineLower) {
	const Batch twoLines = draw("a\nb", 100, 200);
	const Batch b = draw("b", 100, 200 + 57.2f);
	ASSERT_EQ(twoLines.quads.size(), 2u);
	ASSERT_EQ(b.quads.size(), 1u);
	expectSameQuads(Batch{"", 0, 0, 0, {}, {twoLines.quads[1]}}, b, "second line");
	EXPECT_EQ(twoLines.x, 100);
	EXPECT_EQ(twoLines.y, 200);
}

// Control bytes other than newline, delete and the C1 controls draw and move nothing.
TEST_F(FontTest, OtherControlBytesDrawAndMoveNothing) {
	const Batch ab = draw("ab");
	for (const char* text : {"a\tb", "a\rb", "a\x01" "b", "a\x1f" "b", "\ta\tb\t", "a\x7F" "b", "a\xC2\x85" "b", "a\xC2\x9F" "b"}) {
		const Batch batch = draw(text);
		expectSameQuads(batch, ab, text);
	}
}

TEST_F(FontTest, AdvancesAreWholePixelsWithoutKerningAndSpaceUsesTheFontsSpace) {
	const float advanceA = draw("AA", 0, 0).quads[1].x0 - draw("A", 0, 0).quads[0].x0;
	const Batch av = draw("AV", 0, 0);
	const Batch v = draw("V", 0, 0);
	EXPECT_FLOAT_EQ(av.quads[1].x0, v.quads[0].x0 + advanceA);  // the font has an AV kerning pair
	const Batch spaced = draw("A V", 0, 0);
	EXPECT_FLOAT_EQ(spaced.quads[1].x0, v.quads[0].x0 + advanceA + 15);
	for (const ofGlyphQuad& q : draw("Pessimism", 593, 510).quads) {
		EXPECT_EQ(q.x0, static_cast<int>(q.x0));
		EXPECT_EQ(q.y0, static_cast<int>(q.y0));
	}
}

TEST_F(FontTest, EmptyTextIsOneEmptyBatchAndNoLog) {
	loaded();
	const std::string log = stderrOf([&] { draw(""); });
	EXPECT_EQ(log, "");
	ASSERT_EQ(renderer->batches.size(), 1u);
	EXPECT_TRUE(renderer->batches[0].quads.empty());
}

TEST_F(FontTest, NotLoadedLogsItsCheckLineAndDrawsNothing) {
	const std::string log = stderrOf([&] { font.drawString("Pessimism", 593, 510); });
	EXPECT_TRUE(renderer->batches.empty());
	const std::string prefix = "[ error ] ofTrueTypeFont: drawString(): font not allocated: line ";
	const std::string suffix = "/toolkit/graphics/ofTrueTypeFont.cpp\n";
	ASSERT_TRUE(log.starts_with(prefix) && log.ends_with(suffix)) << log;
	std::size_t end = 0;
	const int number = std::stoi(log.substr(prefix.size()), &end);
	const std::string rest = log.substr(prefix.size() + end);
	ASSERT_TRUE(rest.starts_with(" in /")) << log;
	std::ifstream source(rest.substr(4, rest.size() - 5));
	ASSERT_TRUE(source) << rest;
	std::string line;
	for (int n = number; n > 0 && std::getline(source, line); --n) {}
	EXPECT_NE(line.find("if (!loaded)"), std::string::npos) << line;
}

TEST_F(FontTest, LoadFailuresLogTheirLineAndLeaveTheFontUnloaded) {
	const std::string licence = std::string(VORNA_SOURCE_DIR) + "/data/BodoniBook-LICENSE.txt";
	const std::pair<std::string, std::string> rows[] = {
		{"NoSuchFont.ttf", "[ error ] ofTrueTypeFont: loadFontFace(): couldn't find font \"NoSuchFont.ttf\"\n"},
		// fontconfig's best match for a generic name does not count
		{"Sans", "[ error ] ofTrueTypeFont: loadFontFace(): couldn't find font \"Sans\"\n"},
		{licence, "[ error ] ofTrueTypeFont: loadFontFace(): couldn't create new face for \"" + licence +
		              "\": FT_Error 2 unknown freetype\n"},
	};
	for (const auto& [name, expected] : rows) {
		bool result = true;
		const std::string& file = name;
		EXPECT_EQ(stderrOf([&] { result = font.loadFont(file, 40, true, true, false, 0.3f, 0); }), expected);
		EXPECT_FALSE(result) << name;
		EXPECT_FALSE(font.isLoaded()) << name;
	}
	EXPECT_TRUE(renderer->textures.empty());
}

TEST_F(FontTest, InstalledFontsMatchOnlyByExactName) {
	const std::string byFile = ofTrueTypeFont::findInstalledFont("DejaVuSans.ttf");
	if (byFile.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
	EXPECT_EQ(std::filesystem::path(byFile).filename(), "DejaVuSans.ttf");
	EXPECT_FALSE(ofTrueTypeFont::findInstalledFont("DejaVu Sans").empty());       // family
	EXPECT_FALSE(ofTrueTypeFont::findInstalledFont("DejaVu Sans Bold").empty());  // full name
	for (const char* name : {"", "Sans", "serif", "dejavu sans", "DejaVuSans", "BodoniBook.ttf"})
		EXPECT_EQ(ofTrueTypeFont::findInstalledFont(name), "") << name;
	// Not in the data folder, so found through fontconfig.
	EXPECT_FALSE(std::filesystem::exists(ofToDataPath("DejaVuSans.ttf", true)));
	EXPECT_EQ(stderrOf([&] { EXPECT_TRUE(font.loadFont("DejaVuSans.ttf", 40, true, true)); }), "");
}

TEST_F(FontTest, HoldsNoFaceAfterLoading) {
	const Batch before = draw("Stars");
	ofTrueTypeFont::shutdownLibrary();
	expectSameQuads(draw("Stars"), before, "after shutdown");
	ofTrueTypeFont other;  // the library starts again
	EXPECT_TRUE(other.loadFont(fontFile, 40, true, true));
}

TEST_F(FontTest, TextureIsReleasedOnlyWhileTheContextLives) {
	{
		ofTrueTypeFont f;
		f.loadFont(fontFile, 40, true, true);
		const unsigned first = renderer->textures.begin()->first;
		f.loadFont(fontFile, 40, true, true);  // loading again releases the old texture
		EXPECT_EQ(renderer->deleted, std::vector<unsigned>{first});
		ASSERT_EQ(renderer->textures.size(), 1u);
	}
	EXPECT_EQ(renderer->deleted.size(), 2u);
	EXPECT_TRUE(renderer->textures.empty());

	{
		ofTrueTypeFont f;
		f.loadFont(fontFile, 40, true, true);
		renderer->contextDestroyed();
	}
	EXPECT_EQ(renderer->deleted.size(), 2u);  // nothing asked of a dead context

	{
		ofTrueTypeFont never;  // unloaded: nothing to release
		stderrOf([&] { never.loadFont("NoSuchFont.ttf", 40); });
	}
	EXPECT_EQ(renderer->deleted.size(), 2u);
}

TEST(DataPath, RelativeNamesGoUnderTheDataFolder) {
	const std::string cwd = std::filesystem::current_path().string();
	EXPECT_EQ(ofToDataPath("BodoniBook.ttf"), "../../../data/BodoniBook.ttf");
	EXPECT_EQ(ofToDataPath("BodoniBook.ttf", true), cwd + "/../../../data/BodoniBook.ttf");
	EXPECT_EQ(ofToDataPath("../../../data/BodoniBook.ttf", true), cwd + "/../../../data/BodoniBook.ttf");
	EXPECT_EQ(ofToDataPath("/usr/share/x.ttf", true), "/usr/share/x.ttf");
	EXPECT_EQ(ofToDataPath("/usr/share/x.ttf"), "/usr/share/x.ttf");
}
