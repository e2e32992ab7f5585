/*
 * Holds the one set of core events, created on first use by ofEvents(), and the notify calls that
 * build an argument record and pass it to the matching event's listeners. Mouse notifications also
 * store the position that ofGetMouseX and ofGetMouseY read back. A press of Escape, while the
 * escape flag is set, asks the current window to close after the listeners have seen the key.
 */
#include "ofEvents.h"

#include "ofAppRunner.h"
#include "ofBaseWindow.h"
#include "ofKeyCodes.h"

namespace {
float mouseX = 0, mouseY = 0;
bool bEscQuits = true;
}

std::size_t ofCoreEvents::size() const {
	return setup.size() + update.size() + draw.size() + exit.size() + keyPressed.size() + keyReleased.size() +
	       mouseMoved.size() + mouseDragged.size() + mousePressed.size() + mouseReleased.size() +
	       windowEntered.size() + windowResized.size() + messageEvent.size() + fileDragEvent.size();
}

ofCoreEvents& ofEvents() {
	// A function-local static, built on the first call; every notify and every listener added
	// through ofEvents() share this one instance.
	static ofCoreEvents events;
	return events;
}

void ofNotifySetup() {
	ofEventArgs a;
	ofEvents().setup.notify(a);
}

void ofNotifyUpdate() {
	ofEventArgs a;
	ofEvents().update.notify(a);
}

void ofNotifyDraw() {
	ofEventArgs a;
	ofEvents().draw.notify(a);
}

void ofNotifyExit() {
	ofEventArgs a;
	ofEvents().exit.notify(a);
}

void ofNotifyKeyPressed(int key) {
	ofKeyEventArgs a;
	a.type = ofKeyEventArgs::Pressed;
	a.key = key;
	ofEvents().keyPressed.notify(a);
	// Listeners run first, so they see Escape even when the window then closes; with no current
	// window nothing closes.
	if (key == OF_KEY_ESC && bEscQuits) {
		if (ofBaseWindow* window = ofGetWindowPtr()) window->setWindowShouldClose();
	}
}

void ofNotifyKeyReleased(int key) {
	ofKeyEventArgs a;
	a.type = ofKeyEventArgs::Released;
	a.key = key;
	ofEvents().keyReleased.notify(a);
}

namespace {
void notifyMouse(ofEvent<ofMouseEventArgs>& event, ofMouseEventArgs::Type type, float x, float y, int button) {
	// Stored before notifying, so a listener that calls ofGetMouseX already sees the new position.
	mouseX = x;
	mouseY = y;
	ofMouseEventArgs a;
	a.type = type;
	a.x = x;
	a.y = y;
	a.button = button;
	event.notify(a);
}
}  // namespace

// Moved events carry button 0, since no button is held.
void ofNotifyMouseMoved(float x, float y) { notifyMouse(ofEvents().mouseMoved, ofMouseEventArgs::Moved, x, y, 0); }
void ofNotifyMouseDragged(float x, float y, int button) {
	notifyMouse(ofEvents().mouseDragged, ofMouseEventArgs::Dragged, x, y, button);
}
void ofNotifyMousePressed(float x, float y, int button) {
	notifyMouse(ofEvents().mousePressed, ofMouseEventArgs::Pressed, x, y, button);
}
void ofNotifyMouseReleased(float x, float y, int button) {
	notifyMouse(ofEvents().mouseReleased, ofMouseEventArgs::Released, x, y, button);
}

void ofNotifyWindowResized(int width, int height) {
	ofResizeEventArgs a;
	a.width = width;
	a.height = height;
	ofEvents().windowResized.notify(a);
}

void ofNotifyDragEvent(ofDragInfo info) { ofEvents().fileDragEvent.notify(info); }

// Truncates toward zero: 12.7 reads as 12 and -0.5 as 0.
int ofGetMouseX() { return static_cast<int>(mouseX); }
int ofGetMouseY() { return static_cast<int>(mouseY); }
void ofSetEscapeQuitsApp(bool quits) { bEscQuits = quits; }
bool ofGetEscapeQuitsApp() { return bEscQuits; }
