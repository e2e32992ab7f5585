#include "ofWindowInput.h"

#include <GLFW/glfw3.h>

#include "ofEvents.h"
#include "ofKeyCodes.h"

namespace {
// The general code of a modifier key, or 0.
int modifierOf(int code) {
	for (int general : {OF_KEY_SHIFT, OF_KEY_CONTROL, OF_KEY_ALT, OF_KEY_SUPER})
		if ((code & ~3) == general && code != general) return general;
	return 0;
}

void press(int code) {
	if (int general = modifierOf(code)) ofNotifyKeyPressed(general);
	ofNotifyKeyPressed(code);
}

void release(int code) {
	if (int general = modifierOf(code)) ofNotifyKeyReleased(general);
	ofNotifyKeyReleased(code);
}

int firstUtf16Unit(unsigned int codepoint) {
	if (codepoint < 0x10000) return static_cast<int>(codepoint);
	return static_cast<int>(0xD800 + ((codepoint - 0x10000) >> 10));
}
}  // namespace

int ofWindowInput::ownKeyCode(int glfwKey) {
	switch (glfwKey) {
	case GLFW_KEY_ESCAPE: return OF_KEY_ESC;
	case GLFW_KEY_ENTER: return OF_KEY_RETURN;
	case GLFW_KEY_KP_ENTER: return OF_KEY_RETURN;
	case GLFW_KEY_TAB: return OF_KEY_TAB;
	case GLFW_KEY_BACKSPACE: return OF_KEY_BACKSPACE;
	case GLFW_KEY_DELETE: return OF_KEY_DEL;
	case GLFW_KEY_INSERT: return OF_KEY_INSERT;
	case GLFW_KEY_LEFT: return OF_KEY_LEFT;
	case GLFW_KEY_RIGHT: return OF_KEY_RIGHT;
	case GLFW_KEY_UP: return OF_KEY_UP;
	case GLFW_KEY_DOWN: return OF_KEY_DOWN;
	case GLFW_KEY_PAGE_UP: return OF_KEY_PAGE_UP;
	case GLFW_KEY_PAGE_DOWN: return OF_KEY_PAGE_DOWN;
	case GLFW_KEY_HOME: return OF_KEY_HOME;
	case GLFW_KEY_END: return OF_KEY_END;
	case GLFW_KEY_LEFT_SHIFT: return OF_KEY_LEFT_SHIFT;
	case GLFW_KEY_RIGHT_SHIFT: return OF_KEY_RIGHT_SHIFT;
	case GLFW_KEY_LEFT_CONTROL: return OF_KEY_LEFT_CONTROL;
	case GLFW_KEY_RIGHT_CONTROL: return OF_KEY_RIGHT_CONTROL;
	case GLFW_KEY_LEFT_ALT: return OF_KEY_LEFT_ALT;
	case GLFW_KEY_RIGHT_ALT: return OF_KEY_RIGHT_ALT;
	case GLFW_KEY_LEFT_SUPER: return OF_KEY_LEFT_SUPER;
	case GLFW_KEY_RIGHT_SUPER: return OF_KEY_RIGHT_SUPER;
	default: break;
	}
	if (glfwKey >= GLFW_KEY_F1 && glfwKey <= GLFW_KEY_F12) return OF_KEY_F1 + (glfwKey - GLFW_KEY_F1);
	return 0;
}

void ofWindowInput::key(int glfwKey, int action, int mods) {
	flush();
	if (action == GLFW_RELEASE) {
		auto it = pressedCodes.find(glfwKey);
		int code = it != pressedCodes.end() ? it->second : ownKeyCode(glfwKey);
		if (it != pressedCodes.end()) pressedCodes.erase(it);
		if (code == 0) code = -1;
		release(code);
		return;
	}
	if (int code = ownKeyCode(glfwKey)) {
		pressedCodes[glfwKey] = code;
		press(code);
		return;
	}
	// The code comes from the text the key types, reported right after it.
	pendingKey = glfwKey;
	pendingRepeat = action == GLFW_REPEAT;
}

void ofWindowInput::character(unsigned int codepoint) {
	if (pendingKey < 0) return;  // text without a key of its own
	const int code = firstUtf16Unit(codepoint);
	pressedCodes[pendingKey] = code;
	pendingKey = -1;
	press(code);
}

void ofWindowInput::flush() {
	if (pendingKey < 0) return;
	pressedCodes[pendingKey] = -1;
	pendingKey = -1;
	press(-1);
}

void ofWindowInput::cursor(double x, double y) {
	flush();
	cursorX = x * scale;
	cursorY = y * scale;
	const float px = static_cast<float>(static_cast<int>(cursorX));
	const float py = static_cast<float>(static_cast<int>(cursorY));
	if (dragging)
		ofNotifyMouseDragged(px, py, dragButton);
	else
		ofNotifyMouseMoved(px, py);
}

void ofWindowInput::button(int glfwButton, int action, int mods) {
	flush();
	int b = glfwButton;
	if (b == GLFW_MOUSE_BUTTON_RIGHT)
		b = OF_MOUSE_BUTTON_RIGHT;
	else if (b == GLFW_MOUSE_BUTTON_MIDDLE)
		b = OF_MOUSE_BUTTON_MIDDLE;
	if (glfwButton == GLFW_MOUSE_BUTTON_LEFT) {
		if (mods & GLFW_MOD_CONTROL)
			b = OF_MOUSE_BUTTON_RIGHT;
		else if (mods & GLFW_MOD_ALT)
			b = OF_MOUSE_BUTTON_MIDDLE;
	}
	const float px = static_cast<float>(ofGetMouseX());
	const float py = static_cast<float>(ofGetMouseY());
	if (action == GLFW_PRESS) {
		dragging = true;
		dragButton = b;
		ofNotifyMousePressed(px, py, b);
	} else {
		dragging = false;
		ofNotifyMouseReleased(px, py, b);
	}
}

void ofWindowInput::resize(int width, int height) {
	flush();
	ofNotifyWindowResized(width * scale, height * scale);
}

void ofWindowInput::drop(const std::vector<std::string>& paths) {
	flush();
	if (paths.empty()) return;
	ofDragInfo info;
	info.files = paths;
	info.position.x = static_cast<float>(ofGetMouseX());
	info.position.y = static_cast<float>(ofGetMouseY());
	info.position.z = 0;
	ofNotifyDragEvent(std::move(info));
}
