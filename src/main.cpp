/*
 * Calls ofOutputFillClosedStreams before the window opens, then runs ofApp.
 */
#include "ofApp.h"
#include "ofAppRunner.h"
#include "ofOutput.h"

int main() {
	ofOutputFillClosedStreams();
	ofSetupOpenGL(1024, 768, OF_WINDOW);
	ofRunApp(new ofApp());
	return 0;
}
