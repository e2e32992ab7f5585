#include "ofApp.h"
#include "ofAppRunner.h"

int main() {
	ofSetupOpenGL(1024, 768, OF_WINDOW);
	ofRunApp(new ofApp());
	return 0;
}
