#include "ofTrueTypeFont.h"

#include <fontconfig/fontconfig.h>  // installed fonts by name
#include <ft2build.h>
#include FT_FREETYPE_H

#include <Poco/Latin9Encoding.h>  // drawn text is ISO-8859-15
#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "ofAppRunner.h"
#include "ofLog.h"
#include "ofUtils.h"

namespace {
constexpr int defaultDpi = 96;
constexpr float lineHeightFactor = 1.43f;
constexpr int atlasPadding = 1;  // empty texels around each glyph, so filtering never reaches a neighbour

FT_Library library = nullptr;

const char* freetypeErrorName(FT_Error error) { return error == 1 ? "INVALID FILENAME" : "unknown freetype"; }

// The length of the UTF-8 character at p when it is well formed; otherwise minus the
// length of its maximal ill-formed subsequence: the lead byte and the continuation bytes
// that could still have completed it (Unicode table 3-7, so no overlong form, no
// surrogate, nothing above U+10FFFF).
int utf8Sequence(const unsigned char* p, const unsigned char* end) {
	const unsigned char lead = *p;
	if (lead < 0x80) return 1;
	int trail = 0;
	unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
	if (lead >= 0xC2 && lead <= 0xDF) {
		trail = 1;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		trail = 2;
		if (lead == 0xE0) low = 0xA0;
		if (lead == 0xED) high = 0x9F;
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		trail = 3;
		if (lead == 0xF0) low = 0x90;
		if (lead == 0xF4) high = 0x8F;
	} else {
		return -1;  // a continuation byte, C0, C1 or F5 to FF
	}
	for (int n = 1; n <= trail; ++n) {
		if (p + n == end || p[n] < low || p[n] > high) return -n;
		low = 0x80;
		high = 0xBF;
	}
	return trail + 1;
}

// text with each maximal ill-formed subsequence replaced by one '?', as the Unicode
// standard recommends: text itself when it is well formed, else written into scratch.
// POCO's converter takes the length of a broken sequence from its lead byte and so
// swallows the valid characters after it; it only ever sees the result of this.
const std::string& wellFormedUtf8(const std::string& text, std::string& scratch) {
	const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
	const auto* const end = begin + text.size();
	const unsigned char* kept = begin;  // start of the well-formed bytes not yet copied
	bool replaced = false;
	for (const unsigned char* p = begin; p < end;) {
		const int n = utf8Sequence(p, end);
		if (n > 0) {
			p += n;
			continue;
		}
		if (!replaced) scratch.clear();
		replaced = true;
		scratch.append(reinterpret_cast<const char*>(kept), static_cast<std::size_t>(p - kept));
		scratch += '?';
		p -= n;
		kept = p;
	}
	if (!replaced) return text;
	scratch.append(reinterpret_cast<const char*>(kept), static_cast<std::size_t>(end - kept));
	return scratch;
}

// One rendered glyph before packing: 8-bit coverage, w by h.
struct Bitmap {
	int left = 0, top = 0, width = 0, height = 0;
	std::vector<unsigned char> pixels;
	int atlasX = 0, atlasY = 0;
};

Bitmap copyBitmap(const FT_GlyphSlot slot) {
	const FT_Bitmap& src = slot->bitmap;
	Bitmap out;
	out.left = slot->bitmap_left;
	out.top = slot->bitmap_top;
	out.width = static_cast<int>(src.width);
	out.height = static_cast<int>(src.rows);
	out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
	const int pitch = std::abs(src.pitch);
	for (int row = 0; row < out.height; ++row) {
		const unsigned char* in = src.buffer + static_cast<std::ptrdiff_t>(row) * pitch;
		unsigned char* dst = out.pixels.data() + static_cast<std::size_t>(row) * out.width;
		if (src.pixel_mode == FT_PIXEL_MODE_MONO) {
			for (int col = 0; col < out.width; ++col) dst[col] = (in[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
		} else {
			std::memcpy(dst, in, static_cast<std::size_t>(out.width));
		}
	}
	return out;
}

int nextPowerOfTwo(int v) {
	int p = 1;
	while (p < v) p <<= 1;
	return p;
}

// Shelf packing in rows of the given width, tallest first; returns the height used.
int packShelves(std::vector<Bitmap>& bitmaps, const std::vector<std::size_t>& order, int width) {
	int x = atlasPadding, y = atlasPadding, shelf = 0;
	for (std::size_t i : order) {
		Bitmap& b = bitmaps[i];
		if (b.width == 0 || b.height == 0) continue;
		if (x + b.width + atlasPadding > width) {
			x = atlasPadding;
			y += shelf + atlasPadding;
			shelf = 0;
		}
		b.atlasX = x;
		b.atlasY = y;
		x += b.width + atlasPadding;
		shelf = std::max(shelf, b.height);
	}
	return y + shelf + atlasPadding;
}
}  // namespace

char32_t ofTrueTypeFont::latin9ToUnicode(unsigned char code) {
	switch (code) {
	case 0xA4: return U'\u20AC';  // euro sign
	case 0xA6: return U'\u0160';  // S caron
	case 0xA8: return U'\u0161';  // s caron
	case 0xB4: return U'\u017D';  // Z caron
	case 0xB8: return U'\u017E';  // z caron
	case 0xBC: return U'\u0152';  // OE
	case 0xBD: return U'\u0153';  // oe
	case 0xBE: return U'\u0178';  // Y diaeresis
	default: return code >= 0x7F && code < 0xA0 ? 0 : code;  // delete and the C1 controls
	}
}

std::string ofTrueTypeFont::findInstalledFont(const std::string& name) {
	// FcFontMatch answers with its best guess for any name; only an exact
	// file name, full name or family counts here.
	// A configuration of its own, released after the one look-up, so nothing of
	// fontconfig stays behind.
	if (name.empty()) return {};
	FcConfig* config = FcInitLoadConfigAndFonts();
	if (!config) return {};
	FcPattern* pattern = FcPatternCreate();
	FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_FAMILY, FC_FULLNAME, nullptr);
	FcFontSet* fonts = FcFontList(config, pattern, objects);
	std::string found;
	auto anyEquals = [&](FcPattern* font, const char* object) {
		FcChar8* value = nullptr;
		for (int i = 0; FcPatternGetString(font, object, i, &value) == FcResultMatch; ++i)
			if (name == reinterpret_cast<const char*>(value)) return true;
		return false;
	};
	for (int i = 0; fonts && i < fonts->nfont && found.empty(); ++i) {
		FcPattern* font = fonts->fonts[i];
		FcChar8* file = nullptr;
		if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
		const std::string path = reinterpret_cast<const char*>(file);
		if (std::filesystem::path(path).filename() == name || anyEquals(font, FC_FULLNAME) || anyEquals(font, FC_FAMILY))
			found = path;
	}
	if (fonts) FcFontSetDestroy(fonts);
	FcObjectSetDestroy(objects);
	FcPatternDestroy(pattern);
	FcConfigDestroy(config);
	return found;
}

void ofTrueTypeFont::shutdownLibrary() {
	if (library) FT_Done_FreeType(library);
	library = nullptr;
}

ofTrueTypeFont::~ofTrueTypeFont() { unload(); }

void ofTrueTypeFont::unload() {
	// The renderer ignores the delete once its context is gone.
	if (texture != 0 && renderer) renderer->deleteTexture(texture);
	texture = 0;
	renderer.reset();
	glyphs.clear();
	loaded = false;
}

bool ofTrueTypeFont::loadFont(const std::string& filename, int fontsize, bool antialiased, bool fullCharacterSet,
                              bool /*makeContours*/, float /*simplifyAmt*/, int dpi) {
	unload();
	if (dpi == 0) dpi = defaultDpi;

	if (!library) {
		if (const FT_Error error = FT_Init_FreeType(&library)) {
			ofLogError("ofTrueTypeFont") << "loadFont(): couldn't initialize Freetype lib: FT_Error " << error;
			library = nullptr;
		}
	}

	std::string path = ofToDataPath(filename, true);
	std::error_code ec;
	if (!std::filesystem::exists(path, ec)) {
		path = findInstalledFont(filename);
		if (path.empty()) {
			ofLogError("ofTrueTypeFont") << "loadFontFace(): couldn't find font \"" << filename << "\"";
			return false;
		}
		ofLogVerbose("ofTrueTypeFont") << "loadFontFace(): \"" << filename << "\" not in the data folder, using "
		                               << path;
	}

	FT_Face face = nullptr;
	if (const FT_Error error = FT_New_Face(library, path.c_str(), 0, &face)) {
		ofLogError("ofTrueTypeFont") << "loadFontFace(): couldn't create new face for \"" << filename
		                             << "\": FT_Error " << error << " " << freetypeErrorName(error);
		return false;
	}
	FT_Set_Char_Size(face, fontsize << 6, fontsize << 6, static_cast<FT_UInt>(dpi), static_cast<FT_UInt>(dpi));
	lineHeight = static_cast<float>(fontsize) * lineHeightFactor;

	const FT_Int32 loadFlags =
		FT_LOAD_RENDER | (antialiased ? FT_LOAD_TARGET_NORMAL : (FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME));
	const int count = fullCharacterSet ? 256 - firstCode : 128 - firstCode;
	glyphs.assign(static_cast<std::size_t>(count), Glyph{});
	std::vector<Bitmap> bitmaps(glyphs.size());
	for (int i = 0; i < count; ++i) {
		const char32_t character = latin9ToUnicode(static_cast<unsigned char>(firstCode + i));
		if (character == 0) continue;  // delete or a C1 control in ISO-8859-15
		const FT_UInt index = FT_Get_Char_Index(face, character);
		if (const FT_Error error = FT_Load_Glyph(face, index, loadFlags)) {
			ofLogError("ofTrueTypeFont") << "loadFont(): FT_Load_Glyph failed for char " << i << ": FT_Error " << error;
			continue;
		}
		Glyph& glyph = glyphs[static_cast<std::size_t>(i)];
		glyph.present = true;
		glyph.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
		bitmaps[static_cast<std::size_t>(i)] = copyBitmap(face->glyph);
	}
	if (FT_Load_Char(face, ' ', FT_LOAD_DEFAULT) == 0)
		spaceAdvance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
	else
		spaceAdvance = static_cast<int>(std::lround(fontsize * dpi / 72.0 / 4));  // a quarter em
	FT_Done_Face(face);

	// The smallest power-of-two square that holds every glyph, halved in height when that is enough.
	std::vector<std::size_t> order(bitmaps.size());
	std::iota(order.begin(), order.end(), std::size_t{0});
	std::stable_sort(order.begin(), order.end(),
	                 [&](std::size_t a, std::size_t b) { return bitmaps[a].height > bitmaps[b].height; });
	long area = 0;
	for (const Bitmap& b : bitmaps) area += static_cast<long>(b.width + atlasPadding) * (b.height + atlasPadding);
	int width = std::max(64, nextPowerOfTwo(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(area))))));
	int used = packShelves(bitmaps, order, width);
	while (used > width) {
		width <<= 1;
		used = packShelves(bitmaps, order, width);
	}
	textureWidth = width;
	textureHeight = nextPowerOfTwo(used);

	std::vector<unsigned char> atlas(static_cast<std::size_t>(textureWidth) * textureHeight, 0);
	const float tw = static_cast<float>(textureWidth), th = static_cast<float>(textureHeight);
	for (std::size_t i = 0; i < bitmaps.size(); ++i) {
		const Bitmap& b = bitmaps[i];
		for (int row = 0; row < b.height; ++row)
			std::memcpy(atlas.data() + static_cast<std::size_t>(b.atlasY + row) * textureWidth + b.atlasX,
			            b.pixels.data() + static_cast<std::size_t>(row) * b.width, static_cast<std::size_t>(b.width));
		const float x0 = static_cast<float>(b.left), y0 = static_cast<float>(-b.top);
		glyphs[i].quad = {x0,
		                  y0,
		                  x0 + static_cast<float>(b.width),
		                  y0 + static_cast<float>(b.height),
		                  static_cast<float>(b.atlasX) / tw,
		                  static_cast<float>(b.atlasY) / th,
		                  static_cast<float>(b.atlasX + b.width) / tw,
		                  static_cast<float>(b.atlasY + b.height) / th};
	}

	renderer = ofGetCurrentRenderer();
	if (renderer) texture = renderer->createAlphaTexture(atlas.data(), textureWidth, textureHeight);
	quads.reserve(64);
	converted.reserve(64);
	wellFormed.reserve(64);
	loaded = true;
	return true;
}

void ofTrueTypeFont::drawString(const std::string& text, float x, float y) {
	if (!loaded) { ofLogError("ofTrueTypeFont") << "drawString(): font not allocated: line " << __LINE__ << " in " << __FILE__; return; }

	static Poco::UTF8Encoding utf8;
	static Poco::Latin9Encoding latin9;
	converted.clear();
	Poco::TextConverter(utf8, latin9, '?').convert(wellFormedUtf8(text, wellFormed), converted);

	quads.clear();
	float penX = x, penY = y;
	for (const char c : converted) {
		const auto code = static_cast<unsigned char>(c);
		if (code == '\n') {
			penX = x;
			penY += lineHeight;
		} else if (code == ' ') {
			penX += static_cast<float>(spaceAdvance);
		} else if (code >= firstCode && code - firstCode < static_cast<int>(glyphs.size())) {
			const Glyph& glyph = glyphs[code - firstCode];
			if (!glyph.present) continue;
			const ofGlyphQuad& q = glyph.quad;
			if (q.x1 > q.x0 && q.y1 > q.y0)
				quads.push_back({penX + q.x0, penY + q.y0, penX + q.x1, penY + q.y1, q.u0, q.v0, q.u1, q.v1});
			penX += static_cast<float>(glyph.advance);
		}
		// Other control bytes draw nothing and leave the pen where it is.
	}
	if (renderer) renderer->drawGlyphs(converted, x, y, texture, quads.data(), quads.size());
}
