#pragma once

#include <string>

class ofxOscMessage {
public:
	std::string getAddress() const { return address; }
	std::string getArgAsString(int index) const;

private:
	std::string address;
};
