#include "ofGLRenderer.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cmath>
#include <vector>

void ofGLRenderer::setupGraphicDefaults() {
	setBackgroundColor(ofColor(200, 200, 200, 255));
	setVerticalSync(true);
	glEnable(GL_BLEND);
	glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
	glColor4ub(color.r, color.g, color.b, color.a);
}

void ofGLRenderer::setVerticalSync(bool sync) { glfwSwapInterval(sync ? 1 : 0); }

void ofGLRenderer::startFrame(int width, int height) {
	flush();
	glViewport(0, 0, width, height);
	clear();
	// Perspective with a 60 degree vertical field of view, the eye placed so that
	// z = 0 maps one unit to one pixel; origin top-left, y growing downward.
	const double w = width, h = height > 0 ? height : 1;
	const double halfFov = 30.0 * M_PI / 180.0;
	const double dist = (h / 2) / std::tan(halfFov);
	const double nearPlane = dist / 10.0, farPlane = dist * 10.0;
	const double top = nearPlane * std::tan(halfFov), right = top * (w / h);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glFrustum(-right, right, -top, top, nearPlane, farPlane);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glTranslated(0, 0, -dist);  // eye at (w/2, h/2, dist) looking at the centre
	glScaled(1, -1, 1);         // y down
	glTranslated(-w / 2, -h / 2, 0);
}

void ofGLRenderer::setBackgroundColor(const ofColor& c) {
	background = c;
	glClearColor(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f);
}

void ofGLRenderer::clear() {
	flush();
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void ofGLRenderer::setColor(const ofColor& c) {
	// The batch is drawn in the colour current at the flush; an unchanged colour keeps it.
	if (c == color) return;
	flush();
	color = c;
	glColor4ub(c.r, c.g, c.b, c.a);
}

unsigned int ofGLRenderer::createAlphaTexture(const unsigned char* pixels, int width, int height) {
	GLuint id = 0;
	glGenTextures(1, &id);
	glBindTexture(GL_TEXTURE_2D, id);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	glBindTexture(GL_TEXTURE_2D, 0);
	return id;
}

void ofGLRenderer::deleteTexture(unsigned int texture) {
	if (!contextAlive || texture == 0) return;
	if (texture == batchTexture) flush();  // the batch still samples it
	GLuint id = texture;
	glDeleteTextures(1, &id);
}

void ofGLRenderer::drawGlyphs(const std::string&, float, float, unsigned int texture, const ofGlyphQuad* quads,
                              std::size_t count) {
	if (!contextAlive || count == 0 || texture == 0) return;
	if (texture != batchTexture) flush();
	batchTexture = texture;
	// Two triangles per glyph, appended to the batch of the strings before.
	for (std::size_t i = 0; i < count; ++i) {
		const ofGlyphQuad& q = quads[i];
		const float v[24] = {q.x0, q.y0, q.u0, q.v0, q.x1, q.y0, q.u1, q.v0, q.x1, q.y1, q.u1, q.v1,
		                     q.x0, q.y0, q.u0, q.v0, q.x1, q.y1, q.u1, q.v1, q.x0, q.y1, q.u0, q.v1};
		vertices.insert(vertices.end(), v, v + 24);
	}
}

void ofGLRenderer::flush() {
	if (vertices.empty()) return;
	glEnable(GL_TEXTURE_2D);
	glBindTexture(GL_TEXTURE_2D, batchTexture);
	glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), vertices.data());
	glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), vertices.data() + 2);
	glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices.size() / 4));
	glDisableClientState(GL_TEXTURE_COORD_ARRAY);
	glDisableClientState(GL_VERTEX_ARRAY);
	glBindTexture(GL_TEXTURE_2D, 0);
	glDisable(GL_TEXTURE_2D);
	vertices.clear();  // keeps its capacity for the next batch
}
