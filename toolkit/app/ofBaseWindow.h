// The window seam: the GLFW window for real runs, the headless window for tests.
// Sizes and positions are in pixels (screen points times the pixel scale).
#pragma once

enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1, OF_GAME_MODE = 2 };

class ofBaseWindow {
public:
	virtual ~ofBaseWindow() {}

	// Creates the window and its context; false when that failed (already logged).
	virtual bool setup(int width, int height, ofWindowMode mode) = 0;
	// Installs the input callbacks that feed the core events.
	virtual void installCallbacks() = 0;
	virtual void makeCurrent() = 0;
	virtual bool shouldClose() = 0;
	virtual void setWindowShouldClose() = 0;
	virtual void swapBuffers() = 0;
	virtual void pollEvents() = 0;
	// Destroys the window and shuts the window system down.
	virtual void close() = 0;

	virtual int getWidth() = 0;
	virtual int getHeight() = 0;
	virtual int getPixelScale() = 0;
	virtual void setFullscreen(bool fullscreen) = 0;
	virtual ofWindowMode getWindowMode() = 0;
};
