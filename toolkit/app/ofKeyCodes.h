// The toolkit's own key codes and mouse button numbers. Keys without a code of
// their own arrive as the first UTF-16 unit of the text they typed, or -1.
#pragma once

enum ofKey {
	// The ASCII control characters these keys stand for.
	OF_KEY_BACKSPACE = 8,
	OF_KEY_TAB = 9,
	OF_KEY_RETURN = 13,
	OF_KEY_ESC = 27,
	OF_KEY_DEL = 127,

	// Above every UTF-16 unit, so that no typed character reads as one of these.
	OF_KEY_F1 = 0x10001,
	OF_KEY_F2, OF_KEY_F3, OF_KEY_F4, OF_KEY_F5, OF_KEY_F6,
	OF_KEY_F7, OF_KEY_F8, OF_KEY_F9, OF_KEY_F10, OF_KEY_F11, OF_KEY_F12,

	OF_KEY_LEFT = 0x10101,
	OF_KEY_UP,
	OF_KEY_RIGHT,
	OF_KEY_DOWN,
	OF_KEY_PAGE_UP,
	OF_KEY_PAGE_DOWN,
	OF_KEY_HOME,
	OF_KEY_END,
	OF_KEY_INSERT,

	// A modifier key arrives twice: its general code, then its left or right one.
	OF_KEY_SHIFT = 0x10201,
	OF_KEY_LEFT_SHIFT,
	OF_KEY_RIGHT_SHIFT,
	OF_KEY_CONTROL,
	OF_KEY_LEFT_CONTROL,
	OF_KEY_RIGHT_CONTROL,
	OF_KEY_ALT,
	OF_KEY_LEFT_ALT,
	OF_KEY_RIGHT_ALT,
	OF_KEY_SUPER,
	OF_KEY_LEFT_SUPER,
	OF_KEY_RIGHT_SUPER,
	OF_KEY_COMMAND = OF_KEY_SUPER,
	OF_KEY_LEFT_COMMAND = OF_KEY_LEFT_SUPER,
	OF_KEY_RIGHT_COMMAND = OF_KEY_RIGHT_SUPER,
};

// Further buttons keep GLFW's numbers, 3 to 7.
enum ofMouseButton {
	OF_MOUSE_BUTTON_LEFT = 0,
	OF_MOUSE_BUTTON_MIDDLE = 1,
	OF_MOUSE_BUTTON_RIGHT = 2,
};
