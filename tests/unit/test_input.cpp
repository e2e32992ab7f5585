// Keyboard, mouse, resize, drop and scroll input on the headless window, through
// the same translation as the GLFW window and the base class's event forms.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ofAppHeadlessWindow.h"
#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofKeyCodes.h"
#include "ofRecordingRenderer.h"

#include <GLFW/glfw3.h>

namespace {
// P and R spell key handler calls as text so that expected event lists compare directly; P(65)
// gives "press 65", R(-1) gives "release -1".
std::string P(int key) { return "press " + std::to_string(key); }
std::string R(int key) { return "release " + std::to_string(key); }

// Records every handler call that reaches the application.
class InputApp : public ofBaseApp {
public:
	// Every handler below appends to this in the order the calls arrive, so the tests check both
	// which handlers ran and their order.
	std::vector<std::string> events;

	void keyPressed(int key) override { events.push_back(P(key)); }
	void keyReleased(int key) override { events.push_back(R(key)); }
	void mouseMoved(int x, int y) override { add("moved", x, y); }
	void mouseDragged(int x, int y, int button) override { add("dragged", x, y, button); }
	void mousePressed(int x, int y, int button) override { add("pressed", x, y, button); }
	void mouseReleased(int x, int y, int button) override { add("released", x, y, button); }
	void windowResized(int w, int h) override { add("resized", w, h); }
	void windowEntry(int state) override { add("entry", state); }
	void gotMessage(ofMessage msg) override { events.push_back("message " + msg.message); }
	// The files are joined with "|" and the position is printed through std::to_string of floats,
	// which gives six decimals, so a drop at x 21 reads "21.000000".
	void dragEvent(ofDragInfo info) override {
		std::string files;
		for (const std::string& f : info.files) files += (files.empty() ? "" : "|") + f;
		events.push_back("drop [" + files + "] " + std::to_string(info.position.x) + " " +
		                 std::to_string(info.position.y) + " " + std::to_string(info.position.z));
	}

private:
	// The fold expression appends each value after a space, so add("moved", 10, 20) records "moved
	// 10 20" and add("pressed", 5, 6, 0) records "pressed 5 6 0".
	template <class... Ints>
	void add(const char* what, Ints... values) {
		std::string e = what;
		((e += " " + std::to_string(values)), ...);
		events.push_back(e);
	}
};

// frames is the number of frames the window actually ran; a case that quits on escape ends after 1
// frame instead of the requested 3.
struct InputRun {
	std::vector<std::string> events;
	int frames;
};

// Runs frameCount frames with script in the event processing of the first, then the exit path.
InputRun runInput(std::function<void(ofWindowInput&)> script, int pixelScale = 1, int frameCount = 3) {
	// Each run gets its own recording renderer, set before the window and app are built.
	ofSetCurrentRenderer(std::make_shared<ofRecordingRenderer>());
	auto window = std::make_shared<ofAppHeadlessWindow>(frameCount, 1920, 1080, pixelScale);
	// The script is scheduled at frame 0, so all of its input is fed during the event processing
	// of the first frame.
	window->at(0, [script](ofAppHeadlessWindow& w) { script(w.input()); });
	auto* app = new InputApp;
	ofSetupOpenGL(window, 1024, 768, OF_WINDOW);
	ofRunApp(app);
	// The events are copied while the app still exists, before the exit callback and the release
	// of the runner's owners.
	InputRun run{app->events, window->framesRun()};
	ofExitCallback();
	ofReleaseRunnerOwners();
	return run;
}

// A key press with the text it typed (0: none), then its release.
void tap(ofWindowInput& in, int key, unsigned text = 0, int mods = 0) {
	// A character event, when given, comes between the press and the release; with text 0 there is
	// none, which is how keys that type nothing end up recorded as -1.
	in.key(key, GLFW_PRESS, mods);
	if (text) in.character(text);
	in.key(key, GLFW_RELEASE, mods);
}
}  // namespace

TEST(KeyInput, CodesOfKeysAndTheirText) {
	struct Case {
		const char* name;
		std::function<void(ofWindowInput&)> script;
		std::vector<std::string> events;
		bool quits = false;
	};
	const Case cases[] = {
		{"letter", [](ofWindowInput& in) { tap(in, GLFW_KEY_A, 'a'); }, {P('a'), R('a')}},
		{"shift with A gives 65",
		 [](ofWindowInput& in) {
			 // The modifier's own press carries no mods yet, while its release carries
			 // GLFW_MOD_SHIFT because shift is still held at that moment.
			 in.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, 0);
			 tap(in, GLFW_KEY_A, 'A', GLFW_MOD_SHIFT);
			 in.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, GLFW_MOD_SHIFT);
		 },
		 {P(OF_KEY_SHIFT), P(OF_KEY_LEFT_SHIFT), P('A'), R('A'), R(OF_KEY_SHIFT), R(OF_KEY_LEFT_SHIFT)}},
		{"release keeps the code of the press",
		 [](ofWindowInput& in) {
			 // Shift goes up before A, yet A's release still reports 'A', the code its press got,
			 // rather than a lowercase code.
			 in.key(GLFW_KEY_RIGHT_SHIFT, GLFW_PRESS, 0);
			 in.key(GLFW_KEY_A, GLFW_PRESS, GLFW_MOD_SHIFT);
			 in.character('A');
			 in.key(GLFW_KEY_RIGHT_SHIFT, GLFW_RELEASE, GLFW_MOD_SHIFT);
			 in.key(GLFW_KEY_A, GLFW_RELEASE, 0);
		 },
		 {P(OF_KEY_SHIFT), P(OF_KEY_RIGHT_SHIFT), P('A'), R(OF_KEY_SHIFT), R(OF_KEY_RIGHT_SHIFT), R('A')}},
		{"a key that typed nothing", [](ofWindowInput& in) { tap(in, GLFW_KEY_CAPS_LOCK); }, {P(-1), R(-1)}},
		{"typed nothing, last in the poll", [](ofWindowInput& in) { in.key(GLFW_KEY_MENU, GLFW_PRESS, 0); }, {P(-1)}},
		{"typed nothing, then another key",
		 [](ofWindowInput& in) {
			 in.key(GLFW_KEY_F13, GLFW_PRESS, 0);
			 in.key(GLFW_KEY_B, GLFW_PRESS, 0);
			 in.character('b');
		 },
		 {P(-1), P('b')}},
		{"repeats are presses",
		 [](ofWindowInput& in) {
			 in.key(GLFW_KEY_B, GLFW_PRESS, 0);
			 in.character('b');
			 for (int i = 0; i < 2; ++i) {
				 in.key(GLFW_KEY_B, GLFW_REPEAT, 0);
				 in.character('b');
			 }
			 in.key(GLFW_KEY_B, GLFW_RELEASE, 0);
		 },
		 {P('b'), P('b'), P('b'), R('b')}},
		{"own codes ignore their text",
		 [](ofWindowInput& in) {
			 tap(in, GLFW_KEY_ENTER);
			 tap(in, GLFW_KEY_KP_ENTER, '\r');
			 tap(in, GLFW_KEY_TAB);
			 tap(in, GLFW_KEY_BACKSPACE);
			 tap(in, GLFW_KEY_DELETE);
			 tap(in, GLFW_KEY_INSERT);
			 tap(in, GLFW_KEY_LEFT);
			 tap(in, GLFW_KEY_PAGE_DOWN);
			 tap(in, GLFW_KEY_END);
			 tap(in, GLFW_KEY_F1);
			 tap(in, GLFW_KEY_F12);
		 },
		 {P(13), R(13), P(13), R(13), P(9), R(9), P(8), R(8), P(127), R(127), P(OF_KEY_INSERT), R(OF_KEY_INSERT),
		  P(OF_KEY_LEFT), R(OF_KEY_LEFT), P(OF_KEY_PAGE_DOWN), R(OF_KEY_PAGE_DOWN), P(OF_KEY_END), R(OF_KEY_END),
		  P(OF_KEY_F1), R(OF_KEY_F1), P(OF_KEY_F12), R(OF_KEY_F12)}},
		{"first UTF-16 unit, also where it equals an own code's bits",
		 [](ofWindowInput& in) {
			 // 0x1F600 lies outside the Basic Multilingual Plane, so its first UTF-16 unit is
			 // used: 0x1F600 - 0x10000 = 0xF600, 0xF600 >> 10 = 0x3D, 0xD800 + 0x3D = 0xD83D.
			 tap(in, GLFW_KEY_E, 0xE9);
			 tap(in, GLFW_KEY_X, 0x1F600);
			 tap(in, GLFW_KEY_Y, 0x0801);
			 tap(in, GLFW_KEY_Z, 0x0101);
		 },
		 {P(0xE9), R(0xE9), P(0xD83D), R(0xD83D), P(0x0801), R(0x0801), P(0x0101), R(0x0101)}},
		{"unknown keys are told apart by scancode",
		 [](ofWindowInput& in) {
			 // Both keys are GLFW_KEY_UNKNOWN, so only the scancodes 8 and 9 let each release find
			 // the text of its own press.
			 in.key(GLFW_KEY_UNKNOWN, GLFW_PRESS, 0, 8);
			 in.character(0xC9);
			 in.key(GLFW_KEY_UNKNOWN, GLFW_PRESS, 0, 9);
			 in.character(0xFC);
			 in.key(GLFW_KEY_UNKNOWN, GLFW_RELEASE, 0, 8);
			 in.key(GLFW_KEY_UNKNOWN, GLFW_RELEASE, 0, 9);
		 },
		 {P(0xC9), P(0xFC), R(0xC9), R(0xFC)}},
		{"control types control characters",
		 [](ofWindowInput& in) {
			 // Control with a letter gives that letter's control character, 1 for A, whether or
			 // not plain text is reported; control with space gives 0, while control with 1 keeps
			 // '1'.
			 tap(in, GLFW_KEY_A, 0, GLFW_MOD_CONTROL);
			 tap(in, GLFW_KEY_A, 'a', GLFW_MOD_CONTROL);  // a window system that reports the plain text too
			 tap(in, GLFW_KEY_SPACE, 0, GLFW_MOD_CONTROL);
			 tap(in, GLFW_KEY_1, '1', GLFW_MOD_CONTROL);
		 },
		 {P(1), R(1), P(1), R(1), P(0), R(0), P('1'), R('1')}},
		{"alt keeps the text", [](ofWindowInput& in) { tap(in, GLFW_KEY_A, 'a', GLFW_MOD_ALT); }, {P('a'), R('a')}},
		{"escape", [](ofWindowInput& in) { tap(in, GLFW_KEY_ESCAPE); }, {P(27), R(27)}, true},
		{"escape under control and alt",
		 [](ofWindowInput& in) { tap(in, GLFW_KEY_ESCAPE, 0, GLFW_MOD_CONTROL | GLFW_MOD_ALT); }, {P(27), R(27)}, true},
		{"control with [ types the escape character",
		 [](ofWindowInput& in) { tap(in, GLFW_KEY_LEFT_BRACKET, 0, GLFW_MOD_CONTROL); }, {P(27), R(27)}, true},
		{"control with 3 types the escape character",
		 [](ofWindowInput& in) { tap(in, GLFW_KEY_3, 0, GLFW_MOD_CONTROL); }, {P(27), R(27)}, true},
	};
	for (const Case& c : cases) {
		const InputRun run = runInput(c.script);
		EXPECT_EQ(run.events, c.events) << c.name;
		// Escape, and control with [ or 3 typing character 27, end the run after the first frame.
		EXPECT_EQ(run.frames, c.quits ? 1 : 3) << c.name;
	}
}

// One key event becomes two handler calls: first the general modifier code, then the side-specific
// one, for presses and releases alike.
TEST(KeyInput, EachModifierArrivesAsItsGeneralCodeThenItsSide) {
	const struct {
		int glfwKey, general, side;
	} cases[] = {
		{GLFW_KEY_LEFT_SHIFT, OF_KEY_SHIFT, OF_KEY_LEFT_SHIFT},
		{GLFW_KEY_RIGHT_SHIFT, OF_KEY_SHIFT, OF_KEY_RIGHT_SHIFT},
		{GLFW_KEY_LEFT_CONTROL, OF_KEY_CONTROL, OF_KEY_LEFT_CONTROL},
		{GLFW_KEY_RIGHT_CONTROL, OF_KEY_CONTROL, OF_KEY_RIGHT_CONTROL},
		{GLFW_KEY_LEFT_ALT, OF_KEY_ALT, OF_KEY_LEFT_ALT},
		{GLFW_KEY_RIGHT_ALT, OF_KEY_ALT, OF_KEY_RIGHT_ALT},
		{GLFW_KEY_LEFT_SUPER, OF_KEY_COMMAND, OF_KEY_LEFT_COMMAND},
		{GLFW_KEY_RIGHT_SUPER, OF_KEY_COMMAND, OF_KEY_RIGHT_COMMAND},
	};
	for (const auto& c : cases) {
		const InputRun run = runInput([&](ofWindowInput& in) {
			in.key(c.glfwKey, GLFW_PRESS, 0);
			in.key(c.glfwKey, GLFW_RELEASE, 0);
		});
		EXPECT_EQ(run.events, (std::vector<std::string>{P(c.general), P(c.side), R(c.general), R(c.side)})) << c.glfwKey;
	}
}

TEST(MouseInput, MovedUntilAPressDraggedUntilTheNextReleaseOfAnyButton) {
	const InputRun run = runInput([](ofWindowInput& in) {
		in.cursor(10, 20);
		in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
		in.cursor(30, 40);
		in.button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
		// The drag reports the most recently pressed button, 2, even though the left button is
		// also down.
		in.cursor(31, 41);
		// Any release ends dragging, so the next movement is reported as moved even while the
		// right button is held.
		in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);  // the right one is still down
		in.cursor(-3.7, 12.9);                               // outside the window, truncated toward zero
		in.cursor(-3.7, 12.9);                               // unchanged: not reported
		in.button(GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
	});
	EXPECT_EQ(run.events, (std::vector<std::string>{"moved 10 20", "pressed 10 20 0", "dragged 30 40 0",
	                                                "pressed 30 40 2", "dragged 31 41 2", "released 31 41 0",
	                                                "moved -3 12", "released -3 12 2"}));
}

TEST(MouseInput, AClickBeforeAnyMovementIsAtTheOrigin) {
	const InputRun run = runInput([](ofWindowInput& in) {
		in.cursor(0, 0);  // GLFW starts there too, so this is no movement
		in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
		in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
	});
	EXPECT_EQ(run.events, (std::vector<std::string>{"pressed 0 0 0", "released 0 0 0"}));
}

// Only the left button is remapped: control makes it 2, alt makes it 1, and both together give 2.
// Shift and super change nothing, other buttons keep their number, and buttons 3 to 7 pass through
// as they are.
TEST(MouseInput, ButtonNumbersWithControlAndOption) {
	const struct {
		int glfwButton, mods, button;
	} cases[] = {
		{GLFW_MOUSE_BUTTON_LEFT, 0, 0},
		{GLFW_MOUSE_BUTTON_MIDDLE, 0, 1},
		{GLFW_MOUSE_BUTTON_RIGHT, 0, 2},
		{GLFW_MOUSE_BUTTON_LEFT, GLFW_MOD_CONTROL, 2},
		{GLFW_MOUSE_BUTTON_LEFT, GLFW_MOD_ALT, 1},
		{GLFW_MOUSE_BUTTON_LEFT, GLFW_MOD_CONTROL | GLFW_MOD_ALT, 2},
		{GLFW_MOUSE_BUTTON_LEFT, GLFW_MOD_SHIFT | GLFW_MOD_SUPER, 0},
		{GLFW_MOUSE_BUTTON_RIGHT, GLFW_MOD_ALT, 2},
		{GLFW_MOUSE_BUTTON_MIDDLE, GLFW_MOD_CONTROL, 1},
		{3, GLFW_MOD_CONTROL, 3},
		{4, 0, 4},
		{5, GLFW_MOD_ALT, 5},
		{6, 0, 6},
		{GLFW_MOUSE_BUTTON_LAST, 0, 7},
	};
	for (const auto& c : cases) {
		const InputRun run = runInput([&](ofWindowInput& in) {
			in.cursor(5, 6);
			in.button(c.glfwButton, GLFW_PRESS, c.mods);
			in.cursor(7, 8);
			in.button(c.glfwButton, GLFW_RELEASE, c.mods);
		});
		const std::string b = std::to_string(c.button);
		EXPECT_EQ(run.events, (std::vector<std::string>{"moved 5 6", "pressed 5 6 " + b, "dragged 7 8 " + b,
		                                                "released 7 8 " + b}))
			<< c.glfwButton << " mods " << c.mods;
	}
}

TEST(WindowInput, PositionsAndSizesAreInPixels) {
	// With pixel scale 2, a resize of 960x540 is reported as 1920x1080, and the cursor at (10.75,
	// 5.25) doubles to (21.5, 10.5), which truncates to 21 and 10.
	const InputRun run = runInput(
		[](ofWindowInput& in) {
			in.resize(960, 540);
			in.cursor(10.75, 5.25);
			in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
			in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
			in.drop({"/tmp/a"});
		},
		2);
	EXPECT_EQ(run.events, (std::vector<std::string>{"resized 1920 1080", "moved 21 10", "pressed 21 10 0",
	                                                "released 21 10 0", "drop [/tmp/a] 21.000000 10.000000 0.000000"}));
}

TEST(WindowInput, DropsDeliverTheirPathsInOrderAtTheMousePosition) {
	// Each drop is delivered at the last reported cursor position, with z always 0, and the paths
	// keep their given order, spaces and non-ASCII characters.
	const InputRun run = runInput([](ofWindowInput& in) {
		in.cursor(100, 200);  // the window system reports the drop location first
		in.drop({"/home/u/b.txt", "/home/u/a b.txt", "relative/é.png"});
		in.cursor(100, 200);  // dropped again at the same place: no movement
		in.drop({"/x"});
		in.cursor(300.5, 7);
		in.drop({"/y"});
		in.drop({});  // never given by the window system; nothing to deliver
	});
	EXPECT_EQ(run.events,
	          (std::vector<std::string>{"moved 100 200",
	                                    "drop [/home/u/b.txt|/home/u/a b.txt|relative/é.png] 100.000000 200.000000 0.000000",
	                                    "drop [/x] 100.000000 200.000000 0.000000", "moved 300 7",
	                                    "drop [/y] 300.000000 7.000000 0.000000"}));
}

TEST(WindowInput, ScrollingReachesNoHandler) {
	// No scroll reaches a handler, with or without a button down; the press lands at 0 0 because
	// the cursor never moved.
	const InputRun run = runInput([](ofWindowInput& in) {
		in.scroll(0, 1);
		in.scroll(-2.5, 0);
		in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
		in.scroll(0, -1);  // while a button is down
		in.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
	});
	EXPECT_EQ(run.events, (std::vector<std::string>{"pressed 0 0 0", "released 0 0 0"}));
}
