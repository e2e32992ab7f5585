// The fixed-function OpenGL renderer.
#pragma once

#include <vector>

#include "ofBaseRenderer.h"

class ofGLRenderer : public ofBaseRenderer {
public:
	void setupGraphicDefaults() override;
	void setVerticalSync(bool sync) override;
	void startFrame(int width, int height) override;
	void setBackgroundColor(const ofColor& color) override;
	ofColor getBackgroundColor() const override { return background; }
	void clear() override;
	void setColor(const ofColor& color) override;
	ofColor getColor() const override { return color; }
	unsigned int createAlphaTexture(const unsigned char* pixels, int width, int height) override;
	void deleteTexture(unsigned int texture) override;
	void contextDestroyed() override {
		contextAlive = false;
		vertices.clear();
	}
	// Glyphs of consecutive strings with one texture and colour are drawn together,
	// in one call at the next flush: a texture or colour change, a clear, a new
	// frame, the frame's end, the deletion of the texture. Every other drawing
	// operation must flush first.
	void drawGlyphs(const std::string& text, float x, float y, unsigned int texture, const ofGlyphQuad* quads,
	                std::size_t count) override;
	void flush() override;

private:
	ofColor background{200, 200, 200, 255};
	ofColor color{255, 255, 255, 255};
	bool contextAlive = true;
	// The batch: x, y, u, v per vertex, two triangles per glyph. Kept from frame to
	// frame, so it grows only to the largest batch and then allocates no more.
	std::vector<float> vertices;
	unsigned int batchTexture = 0;
};
