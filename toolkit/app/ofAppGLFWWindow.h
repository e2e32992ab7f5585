// The window on GLFW 3 (X11) with its OpenGL context; GL entry points through GLEW.
#pragma once

#include "ofBaseWindow.h"
#include "ofWindowInput.h"

struct GLFWwindow;

class ofAppGLFWWindow : public ofBaseWindow {
public:
	bool setup(int width, int height, ofWindowMode mode) override;
	void installCallbacks() override;
	void makeCurrent() override;
	bool shouldClose() override;
	void setWindowShouldClose() override;
	void swapBuffers() override;
	void pollEvents() override;
	void close() override;

	int getWidth() override;
	int getHeight() override;
	// The whole-number ratio of framebuffer to window size found in setup; it stays 1 until then.
	int getPixelScale() override { return pixelScale; }
	void setFullscreen(bool fullscreen) override;
	ofWindowMode getWindowMode() override { return windowMode; }

private:
	GLFWwindow* window = nullptr;
	// True once GLFW has been terminated or failed to start, so that close acts once.
	bool terminated = false;
	int pixelScale = 1;
	ofWindowMode windowMode = OF_WINDOW;
	int windowedX = 0, windowedY = 0, windowedW = 0, windowedH = 0;
	// The window's user pointer points here, so this member must stay at the same address while
	// the window exists.
	ofWindowInput input;
};
