// The floor for the benchmarks: the program's window and run loop with nothing drawn.
// Same GLFW requests, GLEW start-up, full screen at the monitor's current mode and
// swap interval 1; each frame clears to black, writes one number line and swaps.
// Built with REFERENCE_TEXTURED_QUAD it also draws one blended quad from a small alpha
// texture through client arrays, as text is drawn: the driver's cost of drawing anything.
// Built with REFERENCE_TEXT it draws the text "w0 w1 ... w<n-1>" (n the argument) as the
// program lays it out on the circle, with the program's font and renderer, but all its
// quads, laid out once at start, in one call per frame: the floor for long texts.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#ifdef REFERENCE_TEXT
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "ofAppRunner.h"
#include "ofGLRenderer.h"
#include "ofTrueTypeFont.h"
#include "ofUtils.h"
#endif

namespace {
volatile std::sig_atomic_t stopRequested = 0;

void recordStop(int) { stopRequested = 1; }

#ifdef REFERENCE_TEXTURED_QUAD
GLuint makeTexture() {
	static unsigned char pixels[64 * 64];
	for (int i = 0; i < 64 * 64; ++i) pixels[i] = static_cast<unsigned char>(i * 7);
	GLuint id = 0;
	glGenTextures(1, &id);
	glBindTexture(GL_TEXTURE_2D, id);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, 64, 64, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glBindTexture(GL_TEXTURE_2D, 0);
	return id;
}

void drawQuad(GLuint texture, int width, int height) {
	static const float vertices[24] = {100, 100, 0, 0, 164, 100, 1, 0, 164, 164, 1, 1,
	                                   100, 100, 0, 0, 164, 164, 1, 1, 100, 164, 0, 1};
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glOrtho(0, width, height, 0, -1, 1);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glColor4ub(255, 255, 255, 255);
	glEnable(GL_TEXTURE_2D);
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), vertices);
	glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), vertices + 2);
	glDrawArrays(GL_TRIANGLES, 0, 6);
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_VERTEX_ARRAY);
	glBindTexture(GL_TEXTURE_2D, 0);
	glDisable(GL_TEXTURE_2D);
}
#endif

#ifdef REFERENCE_TEXT
// Keeps the quads the font lays out instead of drawing them.
class QuadCollector : public ofGLRenderer {
public:
	void drawGlyphs(const std::string&, float, float, unsigned int tex, const ofGlyphQuad* q,
	                std::size_t count) override {
		texture = tex;
		quads.insert(quads.end(), q, q + count);
	}
	unsigned int texture = 0;
	std::vector<ofGlyphQuad> quads;
};

// The pieces at the pen positions the program gives them.
void layOut(ofTrueTypeFont& font, int pieces, int width, int height) {
	const int cx = width / 2, cy = height / 2;
	for (int i = 0; i < pieces; ++i) {
		const double a = ((std::numbers::pi + std::numbers::pi) * i) / pieces + 1.0;
		font.drawString("w" + std::to_string(i), static_cast<float>(static_cast<int>(std::cos(a) * 150 + cx)),
		                static_cast<float>(static_cast<int>(std::sin(a) * 150 + cy)));
	}
}
#endif

void fail(const char* what) {
	std::fprintf(stderr, "reference: %s\n", what);
	glfwTerminate();
	std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
	struct sigaction action {};
	action.sa_handler = recordStop;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	for (int sig : {SIGTERM, SIGQUIT, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);

	if (!glfwInit()) fail("couldn't init GLFW");
	glfwDefaultWindowHints();
	glfwWindowHint(GLFW_RED_BITS, 8);
	glfwWindowHint(GLFW_GREEN_BITS, 8);
	glfwWindowHint(GLFW_BLUE_BITS, 8);
	glfwWindowHint(GLFW_ALPHA_BITS, 8);
	glfwWindowHint(GLFW_DEPTH_BITS, 24);
	glfwWindowHint(GLFW_STENCIL_BITS, 0);
	glfwWindowHint(GLFW_SAMPLES, 4);
	glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
	glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
	GLFWwindow* window = glfwCreateWindow(1024, 768, "", nullptr, nullptr);
	if (!window) fail("couldn't create window");
	glfwMakeContextCurrent(window);
	glewExperimental = GL_TRUE;
	if (glewInit() != GLEW_OK) fail("couldn't init GLEW");
	glfwSwapInterval(1);

	GLFWmonitor* monitor = glfwGetPrimaryMonitor();
	const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
	if (!mode) fail("no monitor");
	glfwSetWindowMonitor(window, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);

	timeval tv {};
	gettimeofday(&tv, nullptr);
	std::srand(static_cast<unsigned>(tv.tv_sec ^ tv.tv_usec ^ getpid()));

	glClearColor(0.f, 0.f, 0.f, 1.f);
#ifdef REFERENCE_TEXTURED_QUAD
	glEnable(GL_BLEND);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	const GLuint texture = makeTexture();
#endif
#ifdef REFERENCE_TEXT
	const int pieces = argc > 1 ? std::atoi(argv[1]) : 4;
	auto renderer = std::make_shared<QuadCollector>();
	ofSetCurrentRenderer(renderer);
	renderer->setupGraphicDefaults();
	renderer->setBackgroundColor(ofColor(0, 0, 0, 255));
	ofSetWorkingDirectoryToDefault();
	ofTrueTypeFont font;
	if (!font.loadFont("BodoniBook.ttf", 40, true, true, false, 0.3f, 0)) fail("couldn't load the font");
	{
		int width = 0, height = 0;
		glfwGetFramebufferSize(window, &width, &height);
		layOut(font, pieces, width, height);
	}
#else
	(void)argc;
	(void)argv;
#endif
	while (!glfwWindowShouldClose(window) && !stopRequested) {
		int width = 0, height = 0;
		glfwGetFramebufferSize(window, &width, &height);
#ifdef REFERENCE_TEXT
		renderer->startFrame(width, height);
		renderer->ofGLRenderer::drawGlyphs("", 0, 0, renderer->texture, renderer->quads.data(), renderer->quads.size());
		renderer->flush();
#else
		glViewport(0, 0, width, height);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
#endif
#ifdef REFERENCE_TEXTURED_QUAD
		drawQuad(texture, width, height);
#endif
		std::printf("%d\n", std::rand() % 360);
		std::fflush(stdout);
		glfwSwapBuffers(window);
		glfwPollEvents();
		if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS) break;
	}
#ifdef REFERENCE_TEXT
	renderer->contextDestroyed();  // the font's texture goes with the context
#endif
	glfwDestroyWindow(window);
	glfwTerminate();
	return 0;
}
