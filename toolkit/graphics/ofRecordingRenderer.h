// A renderer for tests: records colours, glyph batches and textures instead of
// drawing. Makes no GL call.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ofBaseRenderer.h"

class ofRecordingRenderer : public ofBaseRenderer {
public:
	struct GlyphBatch {
		std::string text;  // as the font draws it: ISO-8859-15
		float x = 0, y = 0;
		unsigned int texture = 0;
		ofColor color;  // the colour in force when the batch was drawn
		std::vector<ofGlyphQuad> quads;
	};
	struct Texture {
		int width = 0, height = 0;
		std::vector<unsigned char> pixels;
	};

	void setupGraphicDefaults() override { setBackgroundColor(ofColor(200, 200, 200, 255)); }
	void setVerticalSync(bool) override {}
	void startFrame(int, int) override { clear(); }
	void setBackgroundColor(const ofColor& c) override { background = c; }
	ofColor getBackgroundColor() const override { return background; }
	void clear() override { clears.push_back(background); }
	void setColor(const ofColor& c) override {
		color = c;
		colors.push_back(c);
	}
	ofColor getColor() const override { return color; }

	unsigned int createAlphaTexture(const unsigned char* pixels, int width, int height) override {
		const unsigned int id = nextTexture++;
		textures[id] = {width, height, std::vector<unsigned char>(pixels, pixels + std::size_t(width) * height)};
		return id;
	}
	void deleteTexture(unsigned int texture) override {
		if (!contextAlive) return;
		deleted.push_back(texture);
		textures.erase(texture);
	}
	void contextDestroyed() override { contextAlive = false; }

	void drawGlyphs(const std::string& text, float x, float y, unsigned int texture, const ofGlyphQuad* quads,
	                std::size_t count) override {
		if (onDraw) onDraw();
		batches.push_back({text, x, y, texture, color, std::vector<ofGlyphQuad>(quads, quads + count)});
	}
	void flush() override {
		++flushes;
		if (onFlush) onFlush();
	}

	ofColor background{200, 200, 200, 255};
	ofColor color{255, 255, 255, 255};
	bool contextAlive = true;
	unsigned int nextTexture = 1;

	std::vector<ofColor> clears;  // the colour of every clear
	std::vector<ofColor> colors;  // every setColor
	std::vector<GlyphBatch> batches;
	std::map<unsigned int, Texture> textures;  // live textures
	std::vector<unsigned int> deleted;
	int flushes = 0;
	std::function<void()> onDraw;  // called as each batch arrives, before it is recorded
	std::function<void()> onFlush;
};
