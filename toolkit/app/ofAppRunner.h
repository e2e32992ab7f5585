// The runner: the window request, the hand-over of the application, the loop,
// the signal handler and the exit path.
#pragma once

#include <signal.h>

#include <memory>

#include "ofBaseApp.h"
#include "ofBaseWindow.h"

class ofBaseRenderer;

// Creates the GLFW window with the fixed-function renderer. When the window
// system, the window or the GL loader fails, the failure is logged and the
// process ends with status 1.
void ofSetupOpenGL(int width, int height, int screenMode);
// The same with a window of the caller's (tests use the headless window).
void ofSetupOpenGL(std::shared_ptr<ofBaseWindow> window, int width, int height, int screenMode);

// Takes ownership of app and runs the loop; returns once the loop has ended and
// the window is closed. An exception escaping an application operation is
// reported on standard error and ends the process with status 1 through the
// exit path.
int ofRunApp(ofBaseApp* app);

// Registered with atexit by ofRunApp: the exit event, then the bindings removed
// and the font library shut down.
void ofExitCallback();

// What process exit does after ofExitCallback, for tests that run the loop in
// process: releases the window holder, then the application object.
void ofReleaseRunnerOwners();

ofBaseWindow* ofGetWindowPtr();
std::shared_ptr<ofBaseApp> ofGetAppPtr();
std::shared_ptr<ofBaseRenderer>& ofGetCurrentRenderer();
void ofSetCurrentRenderer(std::shared_ptr<ofBaseRenderer> renderer);

// A stop requested by a signal, seen by the loop's next stop test. The signal also
// ends any wait for output (see ofOutput.h), so a stalled stream cannot hold it.
bool ofStopRequested();

// Blocks the stop signals (interrupt, terminate, quit, hang-up) in the calling
// thread while it lives. Threads started meanwhile keep the block, so the
// signals go to the thread that runs the loop.
class ofStopSignalsBlocked {
public:
	ofStopSignalsBlocked();
	~ofStopSignalsBlocked();
	ofStopSignalsBlocked(const ofStopSignalsBlocked&) = delete;
	ofStopSignalsBlocked& operator=(const ofStopSignalsBlocked&) = delete;

private:
	sigset_t saved;
};

int ofGetWindowWidth();
int ofGetWindowHeight();
void ofSetFullscreen(bool fullscreen);
