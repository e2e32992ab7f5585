// The program with one draw call per piece, as the renderer drew before it batched
// strings: every string is flushed as soon as it is given. The screenshot tests
// compare the program's pictures against this one's.
#include <memory>

#include "ofApp.h"
#include "ofAppRunner.h"
#include "ofGLRenderer.h"

namespace {
class PerPieceRenderer : public ofGLRenderer {
public:
	void drawGlyphs(const std::string& text, float x, float y, unsigned int texture, const ofGlyphQuad* quads,
	                std::size_t count) override {
		ofGLRenderer::drawGlyphs(text, x, y, texture, quads, count);
		flush();
	}
};
}  // namespace

int main() {
	ofSetCurrentRenderer(std::make_shared<PerPieceRenderer>());
	ofSetupOpenGL(1024, 768, OF_WINDOW);
	ofRunApp(new ofApp());
	return 0;
}
