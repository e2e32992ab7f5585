/*
 * Turns GLFW callbacks into the toolkit's notify calls. Keys with a code of their own are reported
 * at once, and other presses wait in pendingKey until character() brings the first UTF-16 unit of
 * their text. Every other callback first flushes a waiting press as -1, which keeps events in
 * order. Each press records its code in pressed under the key's id, so the release reports that
 * same code. Cursor positions are scaled to pixels and stored, and buttons and drops use the
 * stored position.
 */
#include "ofWindowInput.h"

#include <GLFW/glfw3.h>

#include "ofEvents.h"
#include "ofKeyCodes.h"

namespace {
struct OwnKey {
	int glfwKey;
	int code;
	int general;
};

// A modifier entry carries its general code, which is delivered before the side-specific one;
// keypad Enter shares Return's code.
constexpr OwnKey ownKeys[] = {
	{GLFW_KEY_ESCAPE, OF_KEY_ESC, 0},
	{GLFW_KEY_ENTER, OF_KEY_RETURN, 0},
	{GLFW_KEY_KP_ENTER, OF_KEY_RETURN, 0},
	{GLFW_KEY_TAB, OF_KEY_TAB, 0},
	{GLFW_KEY_BACKSPACE, OF_KEY_BACKSPACE, 0},
	{GLFW_KEY_DELETE, OF_KEY_DEL, 0},
	{GLFW_KEY_INSERT, OF_KEY_INSERT, 0},
	{GLFW_KEY_LEFT, OF_KEY_LEFT, 0},
	{GLFW_KEY_RIGHT, OF_KEY_RIGHT, 0},
	{GLFW_KEY_UP, OF_KEY_UP, 0},
	{GLFW_KEY_DOWN, OF_KEY_DOWN, 0},
	{GLFW_KEY_PAGE_UP, OF_KEY_PAGE_UP, 0},
	{GLFW_KEY_PAGE_DOWN, OF_KEY_PAGE_DOWN, 0},
	{GLFW_KEY_HOME, OF_KEY_HOME, 0},
	{GLFW_KEY_END, OF_KEY_END, 0},
	{GLFW_KEY_LEFT_SHIFT, OF_KEY_LEFT_SHIFT, OF_KEY_SHIFT},
	{GLFW_KEY_RIGHT_SHIFT, OF_KEY_RIGHT_SHIFT, OF_KEY_SHIFT},
	{GLFW_KEY_LEFT_CONTROL, OF_KEY_LEFT_CONTROL, OF_KEY_CONTROL},
	{GLFW_KEY_RIGHT_CONTROL, OF_KEY_RIGHT_CONTROL, OF_KEY_CONTROL},
	{GLFW_KEY_LEFT_ALT, OF_KEY_LEFT_ALT, OF_KEY_ALT},
	{GLFW_KEY_RIGHT_ALT, OF_KEY_RIGHT_ALT, OF_KEY_ALT},
	{GLFW_KEY_LEFT_SUPER, OF_KEY_LEFT_SUPER, OF_KEY_SUPER},
	{GLFW_KEY_RIGHT_SUPER, OF_KEY_RIGHT_SUPER, OF_KEY_SUPER},
};

// Xlib's rule for the text of a key under Control; c itself when Control changes nothing.
char32_t withControl(char32_t c) {
	// Examples: 'a' (0x61) & 0x1F gives 1 and '[' gives 27; '3' gives 27 and '7' gives 31.
	if ((c >= '@' && c <= '~') || c == ' ') return c & 0x1F;
	if (c == '2') return 0;
	if (c >= '3' && c <= '7') return c - '3' + 27;
	if (c == '8') return 127;
	if (c == '/') return 31;
	return c;
}

int firstUtf16Unit(char32_t codepoint) {
	if (codepoint < 0x10000) return static_cast<int>(codepoint);
	// A code point above the BMP gives its high surrogate: U+1F600 minus 0x10000 is 0xF600,
	// shifted right by 10 is 0x3D, so the result is 0xD83D.
	return static_cast<int>(0xD800 + ((codepoint - 0x10000) >> 10));
}
}  // namespace

ofWindowInput::Code ofWindowInput::ownCode(int glfwKey) {
	for (const OwnKey& k : ownKeys)
		if (k.glfwKey == glfwKey) return {k.code, k.general};
	// Relies on both F1 to F12 ranges being consecutive, so GLFW_KEY_F5 maps to OF_KEY_F1 + 4.
	if (glfwKey >= GLFW_KEY_F1 && glfwKey <= GLFW_KEY_F12) return {OF_KEY_F1 + (glfwKey - GLFW_KEY_F1), 0};
	// The default Code, key -1 with general 0, means the code must come from the key's text.
	return {};
}

// Scancode 0 gives -1 and scancode 5 gives -6; these are negative, so they never clash with a GLFW
// key.
int ofWindowInput::keyId(int glfwKey, int scancode) {
	// GLFW's keys are 32 and up; the unknown ones are told apart by scancode.
	return glfwKey != GLFW_KEY_UNKNOWN ? glfwKey : -1 - scancode;
}

char32_t ofWindowInput::characterOf(int glfwKey, int scancode) const {
	if (keyCharacter) return keyCharacter(glfwKey, scancode);
	// GLFW's printable key names carry the US character's code (letters upper case).
	if (glfwKey >= GLFW_KEY_A && glfwKey <= GLFW_KEY_Z) return static_cast<char32_t>(glfwKey - GLFW_KEY_A + 'a');
	// This range takes in digits and punctuation; letters were already lowered above.
	if (glfwKey >= GLFW_KEY_SPACE && glfwKey <= GLFW_KEY_GRAVE_ACCENT) return static_cast<char32_t>(glfwKey);
	return 0;
}

namespace {
void press(int general, int code) {
	if (general) ofNotifyKeyPressed(general);
	ofNotifyKeyPressed(code);
}

void release(int general, int code) {
	if (general) ofNotifyKeyReleased(general);
	ofNotifyKeyReleased(code);
}
}  // namespace

void ofWindowInput::key(int glfwKey, int action, int mods, int scancode) {
	flush();
	const int id = keyId(glfwKey, scancode);
	if (action == GLFW_RELEASE) {
		Code code = ownCode(glfwKey);
		// A release with no recorded press falls back to ownCode, which may report -1.
		if (auto it = pressed.find(id); it != pressed.end()) {
			code = it->second;
			pressed.erase(it);
		}
		release(code.general, code.key);
		return;
	}
	Code code = ownCode(glfwKey);
	// GLFW sends no character under Control, so Ctrl+A is reported as 1 right away instead of
	// waiting for text.
	if (code.key == -1 && (mods & GLFW_MOD_CONTROL)) {
		const char32_t c = characterOf(glfwKey, scancode);
		if (c != 0 && withControl(c) != c) code.key = static_cast<int>(withControl(c));
	}
	if (code.key == -1) {
		// The code comes from the text the key types, reported right after it.
		pendingKey = id;
		return;
	}
	// GLFW_REPEAT also reaches this point, so a held key notifies a press again each time it
	// repeats.
	pressed[id] = code;
	press(code.general, code.key);
}

void ofWindowInput::character(unsigned int codepoint) {
	if (!pendingKey) return;  // text of a key that has its code already
	const int code = firstUtf16Unit(codepoint);
	// Recorded so that the key's release reports the code taken from its text.
	pressed[*pendingKey] = {code, 0};
	pendingKey.reset();
	press(0, code);
}

void ofWindowInput::flush() {
	if (!pendingKey) return;
	pressed[*pendingKey] = {-1, 0};
	pendingKey.reset();
	press(0, -1);
}

void ofWindowInput::cursor(double x, double y) {
	// Compared in screen points before scaling, so a repeated position sends no duplicate event.
	if (x == lastX && y == lastY) return;
	flush();
	lastX = x;
	lastY = y;
	// At scale 2, a point of 10.7 becomes 21.4, which is stored as 21.
	mouseX = static_cast<int>(x * scale);
	mouseY = static_cast<int>(y * scale);
	if (dragging)
		ofNotifyMouseDragged(static_cast<float>(mouseX), static_cast<float>(mouseY), dragButton);
	else
		ofNotifyMouseMoved(static_cast<float>(mouseX), static_cast<float>(mouseY));
}

void ofWindowInput::button(int glfwButton, int action, int mods) {
	flush();
	int b = glfwButton;
	// Control-click is reported as the right button and Alt-click as the middle one; any other
	// button keeps GLFW's number.
	if (glfwButton == GLFW_MOUSE_BUTTON_LEFT) {
		if (mods & GLFW_MOD_CONTROL)
			b = OF_MOUSE_BUTTON_RIGHT;
		else if (mods & GLFW_MOD_ALT)
			b = OF_MOUSE_BUTTON_MIDDLE;
	} else if (glfwButton == GLFW_MOUSE_BUTTON_RIGHT) {
		b = OF_MOUSE_BUTTON_RIGHT;
	} else if (glfwButton == GLFW_MOUSE_BUTTON_MIDDLE) {
		b = OF_MOUSE_BUTTON_MIDDLE;
	}
	const float x = static_cast<float>(mouseX), y = static_cast<float>(mouseY);
	// Any action other than GLFW_PRESS counts as a release, and dragging is one flag for all
	// buttons, so releasing any button ends it.
	if (action == GLFW_PRESS) {
		dragging = true;
		dragButton = b;
		ofNotifyMousePressed(x, y, b);
	} else {
		dragging = false;
		ofNotifyMouseReleased(x, y, b);
	}
}

void ofWindowInput::resize(int width, int height) {
	flush();
	// At scale 2, an area of 400 by 300 points is reported as 800 by 600.
	ofNotifyWindowResized(width * scale, height * scale);
}

void ofWindowInput::drop(const std::vector<std::string>& paths) {
	flush();
	// An empty drop still flushes a waiting key but notifies nothing.
	if (paths.empty()) return;
	ofDragInfo info;
	info.files = paths;
	info.position.x = static_cast<float>(mouseX);
	info.position.y = static_cast<float>(mouseY);
	info.position.z = 0;
	ofNotifyDragEvent(std::move(info));
}
