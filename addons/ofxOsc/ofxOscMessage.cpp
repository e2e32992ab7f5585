#include "ofxOscMessage.h"

std::string ofxOscMessage::getArgAsString(int) const { return {}; }
