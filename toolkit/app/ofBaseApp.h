// The application base class that the toolkit drives: the plain operations an
// application overrides, and the event-argument forms the runner binds to the
// core events, which forward to them.
#pragma once

#include "ofEvents.h"

class ofBaseSoundInput {
public:
	virtual ~ofBaseSoundInput() {}
	// The device and tick count are dropped. Each form calls the next, down to audioReceived, so
	// overriding any one of the three receives the buffer.
	virtual void audioIn(float* input, int bufferSize, int nChannels, int deviceID, unsigned long long tickCount) {
		audioIn(input, bufferSize, nChannels);
	}
	virtual void audioIn(float* input, int bufferSize, int nChannels) { audioReceived(input, bufferSize, nChannels); }
	virtual void audioReceived(float* input, int bufferSize, int nChannels) {}
};

class ofBaseSoundOutput {
public:
	virtual ~ofBaseSoundOutput() {}
	// The same chain for output, ending in audioRequested.
	virtual void audioOut(float* output, int bufferSize, int nChannels, int deviceID, unsigned long long tickCount) {
		audioOut(output, bufferSize, nChannels);
	}
	virtual void audioOut(float* output, int bufferSize, int nChannels) { audioRequested(output, bufferSize, nChannels); }
	virtual void audioRequested(float* output, int bufferSize, int nChannels) {}
};

class ofBaseApp : public ofBaseSoundInput, public ofBaseSoundOutput {
public:
	// The mouse position reads (0, 0) until the first mouse event.
	ofBaseApp() : mouseX(0), mouseY(0) {}
	virtual ~ofBaseApp() {}

	// The first table of the virtual operations continues the sound input's.
	using ofBaseSoundInput::audioIn;
	using ofBaseSoundOutput::audioOut;

	virtual void setup() {}
	virtual void update() {}
	virtual void draw() {}
	virtual void exit() {}

	virtual void windowResized(int w, int h) {}
	virtual void keyPressed(int key) {}
	virtual void keyReleased(int key) {}
	virtual void mouseMoved(int x, int y) {}
	virtual void mouseDragged(int x, int y, int button) {}
	virtual void mousePressed(int x, int y, int button) {}
	virtual void mouseReleased(int x, int y, int button) {}
	virtual void dragEvent(ofDragInfo dragInfo) {}
	virtual void gotMessage(ofMessage msg) {}
	virtual void windowEntry(int state) {}

	// These overloads share the plain operations' names. A subclass overriding only the plain form
	// hides them in its own scope, but the runner's pointers to ofBaseApp members still reach
	// them.
	virtual void setup(ofEventArgs&) { setup(); }
	virtual void update(ofEventArgs&) { update(); }
	virtual void draw(ofEventArgs&) { draw(); }
	virtual void exit(ofEventArgs&) { exit(); }
	virtual void windowResized(ofResizeEventArgs& resize) { windowResized(resize.width, resize.height); }
	virtual void keyPressed(ofKeyEventArgs& key) { keyPressed(key.key); }
	virtual void keyReleased(ofKeyEventArgs& key) { keyReleased(key.key); }
	virtual void mouseMoved(ofMouseEventArgs& mouse) {
		// Stored before the call, so mouseX and mouseY already hold this event's position inside
		// the override.
		storeMouse(mouse);
		mouseMoved(mouseX, mouseY);
	}
	virtual void mouseDragged(ofMouseEventArgs& mouse) {
		storeMouse(mouse);
		mouseDragged(mouseX, mouseY, mouse.button);
	}
	virtual void mousePressed(ofMouseEventArgs& mouse) {
		storeMouse(mouse);
		mousePressed(mouseX, mouseY, mouse.button);
	}
	virtual void mouseReleased(ofMouseEventArgs& mouse) {
		storeMouse(mouse);
		mouseReleased(mouseX, mouseY, mouse.button);
	}
	virtual void windowEntry(ofEntryEventArgs& entry) { windowEntry(entry.state); }
	virtual void dragged(ofDragInfo& drag) { dragEvent(drag); }
	// gotMessage takes its message by value, so the application gets a copy of the event's
	// message.
	virtual void messageReceived(ofMessage& message) { gotMessage(message); }

	// The latest mouse position, in whole pixels.
	int mouseX, mouseY;

private:
	void storeMouse(const ofMouseEventArgs& mouse) {
		// The cast truncates toward zero: 10.7 becomes 10, and -0.5 becomes 0.
		mouseX = static_cast<int>(mouse.x);
		mouseY = static_cast<int>(mouse.y);
	}
};
