// Turns window-system input, in GLFW's terms, into the toolkit's events: key
// codes, the modifier pairs, moved versus dragged, button numbers, scaled sizes
// and drops. Shared by the GLFW window and the headless window. Scrolling is
// dropped, and no cursor enter or leave event is delivered.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ofWindowInput {
public:
	explicit ofWindowInput(int pixelScale = 1) : scale(pixelScale) {}
	void setPixelScale(int pixelScale) { scale = pixelScale; }

	// GLFW key (GLFW_KEY_*), action (GLFW_PRESS, GLFW_REPEAT, GLFW_RELEASE), mods,
	// and the scancode, which tells apart the keys GLFW reports as GLFW_KEY_UNKNOWN.
	void key(int glfwKey, int action, int mods, int scancode = 0);
	// The text a key typed, one Unicode code point per call, right after its press.
	void character(unsigned int codepoint);
	// Ends a press still waiting for its text: it typed nothing.
	void flush();
	// Cursor position in screen points; an unchanged position is not reported.
	void cursor(double x, double y);
	void button(int glfwButton, int action, int mods);
	// Drawing-area size in screen points.
	void resize(int width, int height);
	// At the latest cursor position, which the window system reports first.
	void drop(const std::vector<std::string>& paths);
	// Reaches no handler.
	void scroll(double, double) {}

	// The character a key types without modifiers in the current keyboard layout,
	// 0 for none. GLFW reports no text under Control, so the control character a
	// key types is worked out from this. Unset: the US layout of GLFW's key names.
	std::function<char32_t(int glfwKey, int scancode)> keyCharacter;

private:
	struct Code {
		int key = -1;
		int general = 0;  // a modifier's general code, delivered first; 0 for others
	};
	static Code ownCode(int glfwKey);
	static int keyId(int glfwKey, int scancode);
	char32_t characterOf(int glfwKey, int scancode) const;

	int scale;
	std::optional<int> pendingKey;  // a key pressed, its text not yet seen
	std::map<int, Code> pressed;    // key -> code given at its latest press
	bool dragging = false;
	int dragButton = 0;
	double lastX = 0, lastY = 0;    // screen points, as last reported
	int mouseX = 0, mouseY = 0;     // pixels, truncated toward zero
};
