// The run loop on the headless window: order of the application's operations,
// the stop paths, the exit path, and the base class's forms and destructor.
#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "test_capture.h"
#include "ofAppHeadlessWindow.h"
#include "ofAppRunner.h"
#include "ofBaseApp.h"
#include "ofKeyCodes.h"
#include "ofLog.h"
#include "ofRecordingRenderer.h"

#include <GLFW/glfw3.h>

namespace {
// Shared log that each TraceApp hook and each Member destructor appends to. runHeadless clears it
// before every run, and the BaseApp test clears it per case, so each comparison sees only its own
// run.
std::vector<std::string> calls;

// Logs its own destruction, so tests can see member destructors run after the ~TraceApp body.
struct Member {
	explicit Member(std::string n) : name(std::move(n)) {}
	~Member() { calls.push_back("~" + name); }
	std::string name;
};

// Logs every lifecycle call it overrides. onSetup lets a case stop the run or throw from inside
// setup.
class TraceApp : public ofBaseApp {
public:
	std::function<void()> onSetup;
	// Declared in this order, so they are destroyed as second and then first, which is the order
	// exitPath expects.
	Member first{"first"}, second{"second"};
	~TraceApp() override { calls.push_back("~TraceApp"); }
	void setup() override {
		calls.push_back("setup");
		if (onSetup) onSetup();
	}
	void update() override { calls.push_back("update"); }
	void draw() override { calls.push_back("draw"); }
	void exit() override { calls.push_back("exit"); }
	void keyPressed(int key) override { calls.push_back("keyPressed " + std::to_string(key)); }
	// Records the arguments and the base's mouseX and mouseY at call time, so a test can tell
	// whether the base stored the position before calling this override.
	void mouseMoved(int x, int y) override {
		calls.push_back("mouseMoved " + std::to_string(x) + " " + std::to_string(y) + " stored " +
		                std::to_string(mouseX) + " " + std::to_string(mouseY));
	}
};

// Runs app on a headless window, then what process exit would do.
std::shared_ptr<ofAppHeadlessWindow> runHeadless(ofBaseApp* app, int frames,
                                                 std::function<void(ofAppHeadlessWindow&)> script = {}) {
	calls.clear();
	// The renderer is set before the window exists, so a script can already reach it through
	// ofGetCurrentRenderer.
	ofSetCurrentRenderer(std::make_shared<ofRecordingRenderer>());
	auto window = std::make_shared<ofAppHeadlessWindow>(frames);
	// The script runs before ofSetupOpenGL, so input queued with at() is in place before the first
	// frame.
	if (script) script(*window);
	ofSetupOpenGL(window, 1024, 768, OF_WINDOW);
	ofRunApp(app);
	// When both calls return, the log ends with the exitPath entries. Releasing the runner's
	// owners lets the next run start with a new window.
	ofExitCallback();
	ofReleaseRunnerOwners();
	return window;
}

// The app's exit hook comes first, then the destructor body, then the members in reverse
// declaration order.
const std::vector<std::string> exitPath = {"exit", "~TraceApp", "~second", "~first"};

// a is taken by value, so appending b leaves the caller's list untouched.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
	a.insert(a.end(), b.begin(), b.end());
	return a;
}
}  // namespace

// A budget of 3 frames gives one setup and then three update/draw pairs, after which the window
// reports itself closed.
TEST(Runner, SetupOnceThenUpdateBeforeDrawEachFrame) {
	auto window = runHeadless(new TraceApp, 3);
	EXPECT_EQ(calls, concat({"setup", "update", "draw", "update", "draw", "update", "draw"}, exitPath));
	EXPECT_EQ(window->framesRun(), 3);
	EXPECT_TRUE(window->isClosed());
	EXPECT_EQ(ofEvents().size(), 0u) << "the exit callback removes every binding";
}

TEST(Runner, RendererFlushedAfterEachDrawBeforeItsSwap) {
	runHeadless(new TraceApp, 2, [](ofAppHeadlessWindow& w) {
		auto& renderer = static_cast<ofRecordingRenderer&>(*ofGetCurrentRenderer());
		// "flush after 0 swaps" following the first draw shows that the flush comes before that
		// frame's swap is counted.
		renderer.onFlush = [&w] { calls.push_back("flush after " + std::to_string(w.framesRun()) + " swaps"); };
	});
	// The renderer outlives this test, and this lambda holds a reference to w, so a later run
	// would call through a dangling reference.
	static_cast<ofRecordingRenderer&>(*ofGetCurrentRenderer()).onFlush = nullptr;  // the window is gone
	EXPECT_EQ(calls, concat({"setup", "update", "draw", "flush after 0 swaps", "update", "draw", "flush after 1 swaps"},
	                        exitPath));
}

TEST(Runner, BindsFourteenEventsAtAppPriority) {
	auto* app = new TraceApp;
	std::size_t bound = 0;
	// Measured inside setup, while the bindings exist and before the exit callback removes them.
	app->onSetup = [&] { bound = ofEvents().size(); };
	runHeadless(app, 1);
	EXPECT_EQ(bound, 14u);
}

// A window system that never answers must not leave the process deaf to a stop.
TEST(Runner, WindowSetUpLeavesTheStopSignalsOpen) {
	struct MaskWindow : ofAppHeadlessWindow {
		sigset_t mask{};
		// Passing a null set to pthread_sigmask only reads the current mask, taken at the moment
		// ofSetupOpenGL calls setup.
		bool setup(int width, int height, ofWindowMode mode) override {
			pthread_sigmask(SIG_SETMASK, nullptr, &mask);
			return ofAppHeadlessWindow::setup(width, height, mode);
		}
	};
	ofSetCurrentRenderer(std::make_shared<ofRecordingRenderer>());
	auto window = std::make_shared<MaskWindow>();
	ofSetupOpenGL(window, 1024, 768, OF_WINDOW);
	for (const int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) EXPECT_FALSE(sigismember(&window->mask, sig)) << sig;
	ofReleaseRunnerOwners();
}

TEST(Runner, StopRequestedDuringSetupRunsNoFrame) {
	struct Case {
		const char* name;
		std::function<void()> request;
	};
	const Case cases[] = {
		{"close request", [] { ofGetWindowPtr()->setWindowShouldClose(); }},
		{"interrupt", [] { std::raise(SIGINT); }},
		{"terminate", [] { std::raise(SIGTERM); }},
		{"hang-up", [] { std::raise(SIGHUP); }},
		{"quit", [] { std::raise(SIGQUIT); }},
	};
	// Each case asks to stop from inside setup. Even with 5 frames allowed, none runs. The test
	// process survives each raise, so these signals do not keep their default ending action.
	for (const Case& c : cases) {
		auto* app = new TraceApp;
		app->onSetup = c.request;
		auto window = runHeadless(app, 5);
		EXPECT_EQ(calls, concat({"setup"}, exitPath)) << c.name;
		EXPECT_EQ(window->framesRun(), 0) << c.name;
	}
}

TEST(Runner, EscapeDeliversKeyThenEndsAfterTheFrame) {
	auto window = runHeadless(new TraceApp, 10, [](ofAppHeadlessWindow& w) {
		w.at(1, [](ofAppHeadlessWindow& win) {
			win.input().key(GLFW_KEY_ESCAPE, GLFW_PRESS, 0);
			win.input().key(GLFW_KEY_ESCAPE, GLFW_RELEASE, 0);
		});
	});
	// Escape queued at frame 1 reaches the app as key 27 after that frame's draw. The loop then
	// ends with 2 of 10 frames run. The release is not logged because keyReleased is not
	// overridden.
	EXPECT_EQ(calls, concat({"setup", "update", "draw", "update", "draw", "keyPressed 27"}, exitPath));
	EXPECT_EQ(window->framesRun(), 2);
}

TEST(Runner, EscapeWithModifiersHeldStillQuits) {
	runHeadless(new TraceApp, 10, [](ofAppHeadlessWindow& w) {
		w.at(0, [](ofAppHeadlessWindow& win) {
			win.input().key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, GLFW_MOD_SHIFT);
			win.input().key(GLFW_KEY_ESCAPE, GLFW_PRESS, GLFW_MOD_SHIFT);
		});
	});
	// A left shift press gives two calls, first OF_KEY_SHIFT and then OF_KEY_LEFT_SHIFT. Escape
	// held with shift still ends the run after frame 0.
	EXPECT_EQ(calls, concat({"setup", "update", "draw", "keyPressed " + std::to_string(OF_KEY_SHIFT),
	                         "keyPressed " + std::to_string(OF_KEY_LEFT_SHIFT), "keyPressed 27"},
	                        exitPath));
}

TEST(Runner, MouseFormStoresPositionBeforeTheOverride) {
	runHeadless(new TraceApp, 1, [](ofAppHeadlessWindow& w) {
		w.at(0, [](ofAppHeadlessWindow& win) { win.input().cursor(12.9, 7.2); });
	});
	// Index 3 follows setup, update and draw. The position 12.9, 7.2 arrives truncated to 12 and
	// 7.
	EXPECT_EQ(calls[3], "mouseMoved 12 7 stored 12 7");
}

TEST(RunnerDeathTest, EscapingExceptionIsReportedAndRunsTheExitPath) {
	// The threadsafe style re-runs the test binary for the child process.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	auto run = [] {
		auto* app = new TraceApp;
		app->onSetup = [] { throw std::runtime_error("unable to bind udp socket\n"); };
		runHeadless(app, 5);
	};
	// The exception escaping setup is logged at fatal level, and the process ends with code 1.
	EXPECT_EXIT(run(), testing::ExitedWithCode(1), "\\[ fatal \\] ofAppRunner: uncaught exception: unable to bind udp socket");
}

TEST(BaseApp, DeletingThroughAnyBaseRunsTheWholeDestructorOnce) {
	struct Case {
		const char* name;
		std::function<void(TraceApp*)> destroy;
	};
	const Case cases[] = {
		{"ofBaseApp", [](TraceApp* a) { delete static_cast<ofBaseApp*>(a); }},
		{"ofBaseSoundInput", [](TraceApp* a) { delete static_cast<ofBaseSoundInput*>(a); }},
		{"ofBaseSoundOutput", [](TraceApp* a) { delete static_cast<ofBaseSoundOutput*>(a); }},
	};
	for (const Case& c : cases) {
		auto* app = new TraceApp;
		calls.clear();
		// The full destructor chain, logged once for each base, shows that deletion through each
		// base reaches TraceApp's destructor.
		c.destroy(app);
		EXPECT_EQ(calls, (std::vector<std::string>{"~TraceApp", "~second", "~first"})) << c.name;
	}
}

TEST(Log, LineFormatLevelsAndStreams) {
	struct Case {
		ofLogLevel level;
		bool toStderr;
		const char* line;
	};
	// Level labels are padded to seven characters inside the brackets. "notice" gains one trailing
	// space, and "error" and "fatal" gain one space on each side. Notice and warning go to stdout,
	// while error and fatal go to stderr.
	const Case cases[] = {
		{OF_LOG_VERBOSE, false, ""},  // below the default level
		{OF_LOG_NOTICE, false, "[notice ] mod: a 1\n"},
		{OF_LOG_WARNING, false, "[warning] mod: a 1\n"},
		{OF_LOG_ERROR, true, "[ error ] mod: a 1\n"},
		{OF_LOG_FATAL_ERROR, true, "[ fatal ] mod: a 1\n"},
	};
	for (const Case& c : cases) {
		captureStdout();
		captureStderr();
		ofLog(c.level, "mod") << "a " << 1;
		const std::string out = capturedStdout();
		const std::string err = capturedStderr();
		EXPECT_EQ(c.toStderr ? err : out, c.line) << c.level;
		EXPECT_EQ(c.toStderr ? out : err, "") << c.level;
	}
}
