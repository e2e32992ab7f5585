/*
 * Four 8-bit channels, default opaque white; every constructor clamps its ints to 0..255, so
 * ofColor(300, -5, 128) holds 255, 0, 128, 255.
 */
#pragma once

// Red, green, blue and alpha, 0 to 255 each.
struct ofColor {
	constexpr ofColor() = default;
	// A single int gives a grey: ofColor(128) is 128, 128, 128, 255.
	constexpr ofColor(int gray, int alpha = 255) : r(clamp(gray)), g(clamp(gray)), b(clamp(gray)), a(clamp(alpha)) {}
	constexpr ofColor(int red, int green, int blue, int alpha = 255)
		: r(clamp(red)), g(clamp(green)), b(clamp(blue)), a(clamp(alpha)) {}

	friend constexpr bool operator==(const ofColor&, const ofColor&) = default;

	unsigned char r = 255, g = 255, b = 255, a = 255;

private:
	static constexpr unsigned char clamp(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }
};
