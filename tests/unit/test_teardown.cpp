// The exit path around the application object and the application's own
// destructor: what runs, in which order, and what an unused application does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_capture.h"
#include "ofApp.h"
#include "ofAppHeadlessWindow.h"
#include "ofAppRunner.h"
#include "ofRecordingRenderer.h"

namespace {
std::vector<std::string> trace;

struct Traced {
	std::string name;
	~Traced() { trace.push_back("~" + name); }
};

struct TracedBase : ofBaseApp {
	~TracedBase() override { trace.push_back("~base"); }
};

// Shaped like ofApp: its members in ofApp's order, every operation traced.
struct ShapedApp : TracedBase {
	Traced font{"font"}, receiver{"receiver"}, text{"text"};

	void exit() override { trace.push_back("exit"); }
	void setup() override { trace.push_back("setup"); }
	void update() override { trace.push_back("update"); }
	void draw() override { trace.push_back("draw"); }
	void keyPressed(int) override { trace.push_back("keyPressed"); }
	void keyReleased(int) override { trace.push_back("keyReleased"); }
	void mouseMoved(int, int) override { trace.push_back("mouseMoved"); }
	void mouseDragged(int, int, int) override { trace.push_back("mouseDragged"); }
	void mousePressed(int, int, int) override { trace.push_back("mousePressed"); }
	void mouseReleased(int, int, int) override { trace.push_back("mouseReleased"); }
	void windowResized(int, int) override { trace.push_back("windowResized"); }
	void windowEntry(int) override { trace.push_back("windowEntry"); }
	void gotMessage(ofMessage) override { trace.push_back("gotMessage"); }
	void dragEvent(ofDragInfo) override { trace.push_back("dragEvent"); }
};

struct TracedWindow : ofAppHeadlessWindow {
	using ofAppHeadlessWindow::ofAppHeadlessWindow;
	~TracedWindow() override { trace.push_back("~window"); }
};

// Every one of the fourteen core events, once.
void notifyAll() {
	ofNotifySetup();
	ofNotifyUpdate();
	ofNotifyDraw();
	ofNotifyExit();
	ofNotifyKeyPressed('a');
	ofNotifyKeyReleased('a');
	ofNotifyMouseMoved(1, 2);
	ofNotifyMouseDragged(1, 2, 0);
	ofNotifyMousePressed(1, 2, 0);
	ofNotifyMouseReleased(1, 2, 0);
	ofEntryEventArgs entry;
	ofEvents().windowEntered.notify(entry);
	ofNotifyWindowResized(10, 20);
	ofMessage message("m");
	ofEvents().messageEvent.notify(message);
	ofNotifyDragEvent(ofDragInfo{{"/f"}, {}});
}

struct Output {
	std::string out, err;
};

Output captured(const std::function<void()>& f) {
	captureStdout();
	captureStderr();
	f();
	Output o;
	o.out = capturedStdout();
	o.err = capturedStderr();
	return o;
}
}  // namespace

TEST(Teardown, ExitThenNoEventThenWindowThenMembersInReverseThenBase) {
	ofSetCurrentRenderer(std::make_shared<ofRecordingRenderer>());
	auto window = std::make_shared<TracedWindow>(2);
	ofSetupOpenGL(window, 1024, 768, OF_WINDOW);
	window.reset();
	ofRunApp(new ShapedApp);
	trace.clear();

	ofExitCallback();
	EXPECT_EQ(trace, std::vector<std::string>{"exit"});
	EXPECT_EQ(ofEvents().size(), 0u);
	notifyAll();
	EXPECT_EQ(trace, std::vector<std::string>{"exit"}) << "an event reached the application after the exit callback";

	ofReleaseRunnerOwners();
	EXPECT_EQ(trace, (std::vector<std::string>{"exit", "~window", "~text", "~receiver", "~font", "~base"}));
}

TEST(Teardown, OfAppReleasesTextThenReceiverThenFont) {
	// Members are destroyed in the reverse of their declaration, which is their address order.
	ofApp app;
	const std::less<const void*> before;
	EXPECT_TRUE(before(&app.font, &app.receiver));
	EXPECT_TRUE(before(&app.receiver, &app.text));
}

TEST(Teardown, AnOfAppDestroyedBeforeItsSetupDoesNothing) {
	auto renderer = std::make_shared<ofRecordingRenderer>();
	ofSetCurrentRenderer(renderer);
	// Destroyed as the toolkit destroys it, through its base. A receiver waiting
	// for a thread that never started would hang here.
	const Output o = captured([] { delete static_cast<ofBaseApp*>(new ofApp); });
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(renderer->deleted.empty());
	EXPECT_TRUE(renderer->textures.empty());
}
