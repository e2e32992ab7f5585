// TrueType fonts: FreeType renders the glyphs of codes 33 to 255 into one
// texture; drawString converts UTF-8 to ISO-8859-15 and lays the glyphs out.
// No outlines, no kerning; the face is closed once the glyphs are rendered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ofBaseRenderer.h"

class ofTrueTypeFont {
public:
	ofTrueTypeFont() = default;
	~ofTrueTypeFont();
	ofTrueTypeFont(const ofTrueTypeFont&) = delete;
	ofTrueTypeFont& operator=(const ofTrueTypeFont&) = delete;

	// Resolution 0 means 96 dpi. With fullCharacterSet the codes 33 to 255, else 33 to 127.
	bool loadFont(const std::string& filename, int fontsize, bool antialiased = true, bool fullCharacterSet = false,
	              bool makeContours = false, float simplifyAmt = 0.3f, int dpi = 0);
	bool isLoaded() const { return loaded; }
	// Pen at x, baseline at y; one batch of glyphs per call.
	void drawString(const std::string& text, float x, float y);

	float getLineHeight() const { return lineHeight; }
	int getSpaceAdvance() const { return spaceAdvance; }
	int getTextureWidth() const { return textureWidth; }
	int getTextureHeight() const { return textureHeight; }

	// The ISO-8859-15 code's Unicode character; 0 for the control codes 127 to 159.
	static char32_t latin9ToUnicode(unsigned char code);
	// The file of an installed font whose file name, full name or family is exactly name; empty if none.
	static std::string findInstalledFont(const std::string& name);
	// Ends the font library; a later loadFont starts it again.
	static void shutdownLibrary();

private:
	struct Glyph {
		bool present = false;  // false: nothing drawn, the pen stays
		int advance = 0;       // whole pixels
		ofGlyphQuad quad{};    // relative to the pen on the baseline
	};

	void unload();

	bool loaded = false;
	int firstCode = 33;
	std::vector<Glyph> glyphs;  // codes firstCode.. firstCode + size() - 1
	int spaceAdvance = 0;
	float lineHeight = 0;
	int textureWidth = 0, textureHeight = 0;
	unsigned int texture = 0;
	std::shared_ptr<ofBaseRenderer> renderer;  // owns texture

	// Reused by drawString so that drawing allocates nothing once warm.
	std::string wellFormed;  // the text with its malformed UTF-8 replaced
	std::string converted;
	std::vector<ofGlyphQuad> quads;
};
