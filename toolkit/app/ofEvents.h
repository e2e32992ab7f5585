// The toolkit's events: argument records, a small priority-ordered event type,
// the core events the runner binds an application to, and the notify calls that
// windows use to deliver input.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct ofVec3f {
	float x = 0, y = 0, z = 0;
};
using ofPoint = ofVec3f;

struct ofEventArgs {};

struct ofKeyEventArgs : ofEventArgs {
	enum Type { Pressed, Released };
	Type type = Pressed;
	int key = 0;
};

struct ofMouseEventArgs : ofEventArgs {
	enum Type { Pressed, Moved, Released, Dragged };
	Type type = Moved;
	float x = 0, y = 0;
	int button = 0;
};

struct ofEntryEventArgs : ofEventArgs {
	int state = 0;
};

struct ofResizeEventArgs : ofEventArgs {
	int width = 0, height = 0;
};

struct ofMessage {
	ofMessage() = default;
	explicit ofMessage(std::string text) : message(std::move(text)) {}
	std::string message;
};

struct ofDragInfo {
	std::vector<std::string> files;
	ofPoint position;
};

enum ofEventOrder { OF_EVENT_ORDER_BEFORE_APP = 0, OF_EVENT_ORDER_APP = 100, OF_EVENT_ORDER_AFTER_APP = 200 };

// Listeners run in ascending priority, in order of addition within one priority.
template <class T>
class ofEvent {
public:
	template <class Obj>
	void add(Obj* owner, void (Obj::*method)(T&), int priority) {
		remove(owner, method, priority);
		Listener l{priority, owner, keyOf(method), [owner, method](T& a) { (owner->*method)(a); }};
		auto at = listeners.begin();
		while (at != listeners.end() && at->priority <= priority) ++at;
		listeners.insert(at, std::move(l));
	}

	template <class Obj>
	void remove(Obj* owner, void (Obj::*method)(T&), int priority) {
		const std::string key = keyOf(method);
		for (auto it = listeners.begin(); it != listeners.end(); ++it) {
			if (it->owner == owner && it->priority == priority && it->key == key) {
				listeners.erase(it);
				return;
			}
		}
	}

	void notify(T& args) {
		// A snapshot, so a listener may add or remove listeners while it runs.
		const std::vector<Listener> now = listeners;
		for (const Listener& l : now) l.call(args);
	}

	std::size_t size() const { return listeners.size(); }

private:
	struct Listener {
		int priority;
		const void* owner;
		std::string key;
		std::function<void(T&)> call;
	};

	template <class M>
	static std::string keyOf(M method) {
		std::string key(sizeof(M), '\0');
		std::memcpy(key.data(), &method, sizeof(M));
		return key;
	}

	std::vector<Listener> listeners;
};

template <class T, class Obj>
void ofAddListener(ofEvent<T>& event, Obj* owner, void (Obj::*method)(T&), int priority = OF_EVENT_ORDER_AFTER_APP) {
	event.add(owner, method, priority);
}

template <class T, class Obj>
void ofRemoveListener(ofEvent<T>& event, Obj* owner, void (Obj::*method)(T&), int priority = OF_EVENT_ORDER_AFTER_APP) {
	event.remove(owner, method, priority);
}

struct ofCoreEvents {
	ofEvent<ofEventArgs> setup;
	ofEvent<ofEventArgs> update;
	ofEvent<ofEventArgs> draw;
	ofEvent<ofEventArgs> exit;
	ofEvent<ofKeyEventArgs> keyPressed;
	ofEvent<ofKeyEventArgs> keyReleased;
	ofEvent<ofMouseEventArgs> mouseMoved;
	ofEvent<ofMouseEventArgs> mouseDragged;
	ofEvent<ofMouseEventArgs> mousePressed;
	ofEvent<ofMouseEventArgs> mouseReleased;
	ofEvent<ofEntryEventArgs> windowEntered;
	ofEvent<ofResizeEventArgs> windowResized;
	ofEvent<ofMessage> messageEvent;
	ofEvent<ofDragInfo> fileDragEvent;

	// Listeners over all fourteen events.
	std::size_t size() const;
};

ofCoreEvents& ofEvents();

void ofNotifySetup();
void ofNotifyUpdate();
void ofNotifyDraw();
void ofNotifyExit();

// Key codes are the toolkit's own (ofKeyCodes.h). A press of 27 closes the
// current window afterwards while Escape quits.
void ofNotifyKeyPressed(int key);
void ofNotifyKeyReleased(int key);
// Positions in pixels; they become the current mouse position.
void ofNotifyMouseMoved(float x, float y);
void ofNotifyMouseDragged(float x, float y, int button);
void ofNotifyMousePressed(float x, float y, int button);
void ofNotifyMouseReleased(float x, float y, int button);
void ofNotifyWindowResized(int width, int height);
void ofNotifyDragEvent(ofDragInfo info);

int ofGetMouseX();
int ofGetMouseY();
void ofSetEscapeQuitsApp(bool quits);
bool ofGetEscapeQuitsApp();
