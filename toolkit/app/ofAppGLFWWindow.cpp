/*
 * Runs the window seam on GLFW. setup starts GLFW, creates a window with fixed framebuffer hints
 * and makes its context current, works out the pixel scale and loads GL through GLEW.
 * installCallbacks then sends each GLFW callback to the ofWindowInput stored as the window's user
 * pointer, and pollEvents flushes that input once GLFW has delivered the frame's events. Sizes are
 * reported in pixels (window size times pixelScale). The terminated flag lets close destroy the
 * window and end GLFW at most once. setFullscreen keeps the windowed rectangle so that leaving
 * full screen restores it.
 */
#include "ofAppGLFWWindow.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <string>
#include <vector>

#include "ofLog.h"

namespace {
// Installed before glfwInit so that failures during initialisation are logged too; a null
// description logs as an empty text.
void logGlfwError(int code, const char* description) {
	ofLogError("ofAppGLFWWindow") << code << ": " << (description ? description : "");
}

// Valid only for a window whose user pointer setup has set to this object's input, which every
// callback below relies on.
ofWindowInput& inputOf(GLFWwindow* w) { return *static_cast<ofWindowInput*>(glfwGetWindowUserPointer(w)); }

// The first code point of a UTF-8 text; 0 when it is empty or malformed.
char32_t firstCodePoint(const char* text) {
	const auto* s = reinterpret_cast<const unsigned char*>(text);
	// An empty text ends here with 0, since its first byte is the terminator.
	if (s[0] < 0x80) return s[0];
	// The lead byte gives the length: 11110xxx is four, 1110xxxx three, 110xxxxx two, and a lone
	// continuation byte 10xxxxxx gives 0. For "é" = C3 A9: the length is 2, the mask 0x7F >> 2 =
	// 0x1F leaves 0x03, then (0x03 << 6) | 0x29 = 0xE9.
	const int length = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC0 ? 2 : 0;
	if (length == 0) return 0;
	char32_t c = s[0] & (0x7F >> length);
	for (int i = 1; i < length; ++i) {
		// A byte that is not a continuation, the terminator of a cut-off sequence included, stops
		// the loop, so reading never passes the end.
		if ((s[i] & 0xC0) != 0x80) return 0;
		c = (c << 6) | (s[i] & 0x3F);
	}
	return c;
}

// The first monitor whose rectangle holds (x, y) strictly inside; else the first.
GLFWmonitor* monitorHolding(int x, int y) {
	int count = 0;
	GLFWmonitor** monitors = glfwGetMonitors(&count);
	// Null when no monitor is connected, and setFullscreen then leaves the window as it is.
	if (count == 0) return nullptr;
	for (int i = 0; i < count; ++i) {
		int mx = 0, my = 0;
		glfwGetMonitorPos(monitors[i], &mx, &my);
		const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
		if (!mode) continue;
		// The comparisons are strict. A window whose origin is exactly a monitor's corner, e.g.
		// (1920, 0) on a monitor at (1920, 0), matches no monitor and falls back to the first.
		if (x > mx && x < mx + mode->width && y > my && y < my + mode->height) return monitors[i];
	}
	return monitors[0];
}
}  // namespace

bool ofAppGLFWWindow::setup(int width, int height, ofWindowMode mode) {
	glfwSetErrorCallback(logGlfwError);
	if (!glfwInit()) {
		ofLogError("ofAppGLFWWindow") << "couldn't init GLFW";
		// Lets close skip glfwTerminate for a GLFW that never started.
		terminated = true;
		return false;
	}
	glfwDefaultWindowHints();
	glfwWindowHint(GLFW_RED_BITS, 8);
	glfwWindowHint(GLFW_GREEN_BITS, 8);
	glfwWindowHint(GLFW_BLUE_BITS, 8);
	glfwWindowHint(GLFW_ALPHA_BITS, 8);
	glfwWindowHint(GLFW_DEPTH_BITS, 24);
	glfwWindowHint(GLFW_STENCIL_BITS, 0);
	glfwWindowHint(GLFW_SAMPLES, 4);
	glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
	// Keeps a full-screen window from minimising when it loses focus.
	glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);

	// Only game mode creates the window on a monitor at once. A full-screen request starts as a
	// window and switches once GLEW is loaded.
	GLFWmonitor* gameMonitor = mode == OF_GAME_MODE ? glfwGetPrimaryMonitor() : nullptr;
	window = glfwCreateWindow(width, height, "", gameMonitor, nullptr);
	if (!window) {
		ofLogError("ofAppGLFWWindow") << "couldn't create GLFW window";
		ofLogError("ofAppGLFWWindow") << "couldn't create window";
		return false;
	}
	// A full-screen request is still recorded as OF_WINDOW here, so the later setFullscreen(true)
	// sees a change and acts.
	windowMode = gameMonitor ? OF_GAME_MODE : OF_WINDOW;
	// Set before any callback is installed, because inputOf reads it.
	glfwSetWindowUserPointer(window, &input);
	glfwMakeContextCurrent(window);

	int ww = 0, wh = 0, fw = 0, fh = 0;
	glfwGetWindowSize(window, &ww, &wh);
	glfwGetFramebufferSize(window, &fw, &fh);
	// When the framebuffer is larger than the window, e.g. a 1024-wide window with a 2048-wide
	// framebuffer, pixelScale becomes 2 and the window shrinks to 512x384 points, so that its
	// framebuffer is the requested 1024x768. A ratio below 1 falls back to 1 through integer
	// division.
	if (ww > 0 && fw != ww) {
		pixelScale = fw / ww > 0 ? fw / ww : 1;
		glfwSetWindowSize(window, width / pixelScale, height / pixelScale);
	}
	input.setPixelScale(pixelScale);

	// glewInit needs the context made current above. This flag makes GLEW load entry points even
	// when the extension string does not list them.
	glewExperimental = GL_TRUE;
	const GLenum err = glewInit();
	if (err != GLEW_OK) {
		ofLogError("ofAppRunner") << "couldn't init GLEW: " << reinterpret_cast<const char*>(glewGetErrorString(err));
		return false;
	}
	if (mode == OF_FULLSCREEN) setFullscreen(true);
	return true;
}

void ofAppGLFWWindow::installCallbacks() {
	if (!window) return;
	// Maps a key to the character the keyboard layout prints for it. Keys GLFW gives no name map
	// to 0, except space.
	input.keyCharacter = [](int key, int scancode) -> char32_t {
		if (const char* name = glfwGetKeyName(key, scancode)) return firstCodePoint(name);
		return key == GLFW_KEY_SPACE ? U' ' : 0;
	};
	glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
		inputOf(w).key(key, action, mods, scancode);
	});
	// The char-with-modifiers callback also reports text typed under Alt.
	glfwSetCharModsCallback(window, [](GLFWwindow* w, unsigned int codepoint, int) { inputOf(w).character(codepoint); });
	glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
		inputOf(w).button(button, action, mods);
	});
	glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) { inputOf(w).cursor(x, y); });
	glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int width, int height) { inputOf(w).resize(width, height); });
	// The paths are copied into strings because GLFW's array is valid only during the callback.
	glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
		inputOf(w).drop(std::vector<std::string>(paths, paths + count));
	});
	glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) { inputOf(w).scroll(x, y); });
	// GLFW has set the close flag before it calls this.
	glfwSetWindowCloseCallback(window, [](GLFWwindow*) {});
}

void ofAppGLFWWindow::makeCurrent() {
	if (window) glfwMakeContextCurrent(window);
}

// Having no window counts as closed, so the loop ends instead of running without one.
bool ofAppGLFWWindow::shouldClose() { return !window || glfwWindowShouldClose(window); }

void ofAppGLFWWindow::setWindowShouldClose() {
	if (window) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

void ofAppGLFWWindow::swapBuffers() { glfwSwapBuffers(window); }

void ofAppGLFWWindow::pollEvents() {
	glfwPollEvents();
	// Runs after GLFW has called this poll's callbacks, so it sees all the input they recorded.
	input.flush();
}

void ofAppGLFWWindow::close() {
	// Guards a second close, and a close after glfwInit failed.
	if (terminated) return;
	if (window) glfwDestroyWindow(window);
	window = nullptr;
	glfwTerminate();
	terminated = true;
}

int ofAppGLFWWindow::getWidth() {
	int w = 0, h = 0;
	if (window) glfwGetWindowSize(window, &w, &h);
	// Points times pixelScale gives pixels; the result is 0 without a window.
	return w * pixelScale;
}

int ofAppGLFWWindow::getHeight() {
	int w = 0, h = 0;
	if (window) glfwGetWindowSize(window, &w, &h);
	return h * pixelScale;
}

void ofAppGLFWWindow::setFullscreen(bool fullscreen) {
	if (!window) return;
	const ofWindowMode wanted = fullscreen ? OF_FULLSCREEN : OF_WINDOW;
	if (wanted == windowMode) return;
	if (fullscreen) {
		// The windowed rectangle is saved before switching, and the branch below restores it.
		glfwGetWindowPos(window, &windowedX, &windowedY);
		glfwGetWindowSize(window, &windowedW, &windowedH);
		GLFWmonitor* monitor = monitorHolding(windowedX, windowedY);
		if (!monitor) return;
		const GLFWvidmode* mode = glfwGetVideoMode(monitor);
		if (!mode) return;
		glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
	} else {
		glfwSetWindowMonitor(window, nullptr, windowedX, windowedY, windowedW, windowedH, GLFW_DONT_CARE);
	}
	windowMode = wanted;
	glfwFocusWindow(window);
}
