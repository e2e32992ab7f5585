// The renderer seam: the fixed-function GL renderer for real runs, a recording
// renderer for tests. Coordinates are window pixels, origin top-left, y down.
#pragma once

#include <cstddef>
#include <string>

#include "ofColor.h"

// One glyph's quad: screen rectangle and its place in the glyph texture.
struct ofGlyphQuad {
	float x0, y0, x1, y1;
	float u0, v0, u1, v1;
};

class ofBaseRenderer {
public:
	virtual ~ofBaseRenderer() {}

	// Once the context exists: clear colour, blending and the like.
	virtual void setupGraphicDefaults() = 0;
	virtual void setVerticalSync(bool sync) = 0;

	// The frame: viewport over the window, clear to the background, pixel view.
	virtual void startFrame(int width, int height) = 0;

	virtual void setBackgroundColor(const ofColor& color) = 0;
	virtual ofColor getBackgroundColor() const = 0;
	virtual void clear() = 0;  // colour and depth, to the background colour
	virtual void setColor(const ofColor& color) = 0;
	virtual ofColor getColor() const = 0;

	// A single-channel glyph atlas: white, coverage in alpha. Returns its id (not 0).
	virtual unsigned int createAlphaTexture(const unsigned char* pixels, int width, int height) = 0;
	// Does nothing once the context is gone.
	virtual void deleteTexture(unsigned int texture) = 0;
	// The window is about to destroy the context: no GL call may follow, and
	// whatever is held back is dropped.
	virtual void contextDestroyed() = 0;

	// One string drawn with the pen at (x, y), y the baseline: all its glyphs in
	// one batch, tinted with the current colour. quads may be empty. A renderer
	// may hold batches back and draw them together, in the order given.
	virtual void drawGlyphs(const std::string& text, float x, float y, unsigned int texture,
	                        const ofGlyphQuad* quads, std::size_t count) = 0;
	// Draws whatever is held back; the runner calls it at the end of each frame,
	// before the swap.
	virtual void flush() = 0;
};
