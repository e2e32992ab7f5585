#include "ofAppRunner.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

#include "ofAppGLFWWindow.h"
#include "ofGLRenderer.h"
#include "ofLog.h"
#include "ofOutput.h"
#include "ofTrueTypeFont.h"
#include "ofUtils.h"

namespace {
// Process exit destroys these in reverse: the window holder first, then the
// application object, then the renderer its font may still ask for.
// ofExitCallback, registered later with atexit, runs before all three.
std::shared_ptr<ofBaseRenderer> currentRenderer;
std::shared_ptr<ofBaseApp> OFSAptr;
std::shared_ptr<ofBaseWindow> windowPtr;

volatile std::sig_atomic_t stopSignal = 0;
bool exitCallbackRegistered = false;
pthread_t loopThread;

constexpr int stopSignals[] = {SIGTERM, SIGQUIT, SIGINT, SIGHUP};

void recordStop(int sig) {
	const int savedErrno = errno;
	stopSignal = 1;
	// Ends a wait for a stalled stream, so the loop gets to its stop test.
	ofOutputAbandonWaits();
	// Another thread that took the signal hands it on, to interrupt a write blocked in the loop's thread.
	if (!pthread_equal(pthread_self(), loopThread)) pthread_kill(loopThread, sig);
	errno = savedErrno;
}

void installSignalHandler() {
	loopThread = pthread_self();
	struct sigaction action {};
	action.sa_handler = recordStop;
	sigemptyset(&action.sa_mask);
	// No SA_RESTART: a write blocked on a paused terminal returns, and is abandoned.
	action.sa_flags = 0;
	for (int sig : stopSignals) sigaction(sig, &action, nullptr);
	// Abort keeps its default action: the process ends at once, with a failure status.
	std::signal(SIGABRT, SIG_DFL);
}

void seedRandom() {
	timeval tv {};
	gettimeofday(&tv, nullptr);
	std::srand(static_cast<unsigned>(tv.tv_sec ^ tv.tv_usec ^ getpid()));
}

template <class Arg>
using AppMethod = void (ofBaseApp::*)(Arg&);

template <class Arg>
void bind(ofEvent<Arg>& event, ofBaseApp* app, AppMethod<Arg> method, bool add) {
	if (add)
		ofAddListener(event, app, method, OF_EVENT_ORDER_APP);
	else
		ofRemoveListener(event, app, method, OF_EVENT_ORDER_APP);
}

void bindApp(ofBaseApp* app, bool add) {
	ofCoreEvents& e = ofEvents();
	bind<ofEventArgs>(e.setup, app, &ofBaseApp::setup, add);
	bind<ofEventArgs>(e.update, app, &ofBaseApp::update, add);
	bind<ofEventArgs>(e.draw, app, &ofBaseApp::draw, add);
	bind<ofEventArgs>(e.exit, app, &ofBaseApp::exit, add);
	bind<ofKeyEventArgs>(e.keyPressed, app, &ofBaseApp::keyPressed, add);
	bind<ofKeyEventArgs>(e.keyReleased, app, &ofBaseApp::keyReleased, add);
	bind<ofMouseEventArgs>(e.mouseMoved, app, &ofBaseApp::mouseMoved, add);
	bind<ofMouseEventArgs>(e.mouseDragged, app, &ofBaseApp::mouseDragged, add);
	bind<ofMouseEventArgs>(e.mousePressed, app, &ofBaseApp::mousePressed, add);
	bind<ofMouseEventArgs>(e.mouseReleased, app, &ofBaseApp::mouseReleased, add);
	bind<ofEntryEventArgs>(e.windowEntered, app, &ofBaseApp::windowEntry, add);
	bind<ofResizeEventArgs>(e.windowResized, app, &ofBaseApp::windowResized, add);
	bind<ofMessage>(e.messageEvent, app, &ofBaseApp::messageReceived, add);
	bind<ofDragInfo>(e.fileDragEvent, app, &ofBaseApp::dragged, add);
}

void closeWindow() {
	if (currentRenderer) currentRenderer->contextDestroyed();
	if (windowPtr) windowPtr->close();
}

void runLoop() {
	ofBaseWindow& window = *windowPtr;
	ofBaseRenderer& renderer = *currentRenderer;
	window.makeCurrent();
	ofNotifySetup();
	while (!window.shouldClose() && !ofStopRequested()) {
		ofNotifyUpdate();
		renderer.startFrame(window.getWidth(), window.getHeight());
		ofNotifyDraw();
		renderer.flush();
		window.swapBuffers();
		window.pollEvents();
	}
}
}  // namespace

void ofSetupOpenGL(int width, int height, int screenMode) {
	ofSetupOpenGL(std::make_shared<ofAppGLFWWindow>(), width, height, screenMode);
}

void ofSetupOpenGL(std::shared_ptr<ofBaseWindow> window, int width, int height, int screenMode) {
	windowPtr = std::move(window);
	if (!currentRenderer) currentRenderer = std::make_shared<ofGLRenderer>();
	// The stop signals stay open here: a window system that never answers must not
	// leave the process deaf to them (until ofRunApp they have their default action).
	if (!windowPtr->setup(width, height, static_cast<ofWindowMode>(screenMode))) {
		// Nothing can be drawn without the window and its context.
		closeWindow();
		std::exit(1);
	}
	currentRenderer->setupGraphicDefaults();
}

int ofRunApp(ofBaseApp* app) {
	OFSAptr.reset(app);
	// The events must outlive the exit callback, so they are made before it is registered.
	ofEvents();
	if (!exitCallbackRegistered) {
		std::atexit(ofExitCallback);
		exitCallbackRegistered = true;
	}
	stopSignal = 0;
	ofOutputResumeWaits();
	ofOutputCaptureStdout();
	installSignalHandler();
	windowPtr->installCallbacks();
	seedRandom();
	ofResetElapsedTimeCounter();
	ofSetWorkingDirectoryToDefault();
	bindApp(app, true);
	try {
		runLoop();
	} catch (const std::exception& e) {
		std::string what = e.what();
		while (!what.empty() && what.back() == '\n') what.pop_back();
		ofLogFatalError("ofAppRunner") << "uncaught exception: " << what;
		closeWindow();
		std::exit(1);
	} catch (...) {
		ofLogFatalError("ofAppRunner") << "uncaught exception of unknown type";
		closeWindow();
		std::exit(1);
	}
	closeWindow();
	return 0;
}

void ofExitCallback() {
	ofNotifyExit();
	if (OFSAptr) bindApp(OFSAptr.get(), false);
	ofTrueTypeFont::shutdownLibrary();
	// What waits for a busy stream goes if the stream takes it now; nothing waits.
	ofOutputRetryDeferred();
}

void ofReleaseRunnerOwners() {
	windowPtr.reset();
	OFSAptr.reset();
}

ofBaseWindow* ofGetWindowPtr() { return windowPtr.get(); }
std::shared_ptr<ofBaseApp> ofGetAppPtr() { return OFSAptr; }
std::shared_ptr<ofBaseRenderer>& ofGetCurrentRenderer() { return currentRenderer; }
void ofSetCurrentRenderer(std::shared_ptr<ofBaseRenderer> renderer) { currentRenderer = std::move(renderer); }
bool ofStopRequested() { return stopSignal != 0; }

ofStopSignalsBlocked::ofStopSignalsBlocked() {
	sigset_t set;
	sigemptyset(&set);
	for (int sig : stopSignals) sigaddset(&set, sig);
	pthread_sigmask(SIG_BLOCK, &set, &saved);
}

ofStopSignalsBlocked::~ofStopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

int ofGetWindowWidth() { return windowPtr ? windowPtr->getWidth() : 0; }
int ofGetWindowHeight() { return windowPtr ? windowPtr->getHeight() : 0; }
void ofSetFullscreen(bool fullscreen) {
	if (windowPtr) windowPtr->setFullscreen(fullscreen);
}
