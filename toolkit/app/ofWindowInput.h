// Turns window-system input, in GLFW's terms, into the toolkit's events: key
// codes, the modifier pairs, moved versus dragged, button numbers, scaled sizes
// and drops. Shared by the GLFW window and the headless window.
#pragma once

#include <map>
#include <string>
#include <vector>

class ofWindowInput {
public:
	explicit ofWindowInput(int pixelScale = 1) : scale(pixelScale) {}
	void setPixelScale(int pixelScale) { scale = pixelScale; }

	// GLFW key (GLFW_KEY_*), action (GLFW_PRESS, GLFW_REPEAT, GLFW_RELEASE) and mods.
	void key(int glfwKey, int action, int mods);
	// The text a key typed, as one Unicode code point; follows its key press.
	void character(unsigned int codepoint);
	// Ends a press still waiting for its text: it typed nothing.
	void flush();
	// Cursor position in screen points.
	void cursor(double x, double y);
	void button(int glfwButton, int action, int mods);
	// Drawing-area size in screen points.
	void resize(int width, int height);
	void drop(const std::vector<std::string>& paths);

	// The toolkit's own code for a GLFW key, or 0 when it has none.
	static int ownKeyCode(int glfwKey);

private:
	int scale;
	int pendingKey = -1;        // a GLFW key pressed, its text not yet seen
	bool pendingRepeat = false;
	std::map<int, int> pressedCodes;  // GLFW key -> code given at its press
	bool dragging = false;
	int dragButton = 0;
	double cursorX = 0, cursorY = 0;
};
