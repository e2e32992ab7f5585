// A window without a window system, for tests: it runs a scripted number of
// frames and, in each frame's event processing, the actions scripted for that
// frame (input through the same translation as the real window, close requests).
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "ofBaseWindow.h"
#include "ofWindowInput.h"

class ofAppHeadlessWindow : public ofBaseWindow {
public:
	using Action = std::function<void(ofAppHeadlessWindow&)>;

	// frames: how many frames run before the window reports it should close.
	explicit ofAppHeadlessWindow(int frameCount = 1, int screenWidth = 1920, int screenHeight = 1080, int pixelScale = 1)
		: maxFrames(frameCount), screenW(screenWidth), screenH(screenHeight), scale(pixelScale), in(pixelScale) {}

	// Runs action during the event processing of frame (counting from 0).
	void at(int frame, Action action) { script[frame].push_back(std::move(action)); }
	ofWindowInput& input() { return in; }

	int framesRun() const { return frames; }
	bool isClosed() const { return closed; }
	void setSize(int width, int height) {
		w = width;
		h = height;
	}

	bool setup(int width, int height, ofWindowMode windowMode) override {
		w = width;
		h = height;
		if (windowMode != OF_WINDOW) setFullscreen(true);
		return true;
	}
	void installCallbacks() override {}
	void makeCurrent() override {}
	bool shouldClose() override { return closeFlag || frames >= maxFrames; }
	void setWindowShouldClose() override { closeFlag = true; }
	void swapBuffers() override { ++frames; }
	void pollEvents() override {
		auto it = script.find(frames - 1);
		if (it != script.end())
			for (Action& action : it->second) action(*this);
		in.flush();
	}
	void close() override { closed = true; }

	int getWidth() override { return w; }
	int getHeight() override { return h; }
	int getPixelScale() override { return scale; }
	void setFullscreen(bool fullscreen) override {
		const ofWindowMode wanted = fullscreen ? OF_FULLSCREEN : OF_WINDOW;
		if (wanted == mode) return;
		mode = wanted;
		if (fullscreen) {
			w = screenW * scale;
			h = screenH * scale;
		}
	}
	ofWindowMode getWindowMode() override { return mode; }

private:
	int maxFrames;
	int screenW, screenH, scale;
	ofWindowInput in;
	std::map<int, std::vector<Action>> script;
	int frames = 0;
	bool closeFlag = false;
	bool closed = false;
	int w = 0, h = 0;
	ofWindowMode mode = OF_WINDOW;
};
