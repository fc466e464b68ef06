// Gaussian blur of an 8-bit alpha plane, as canvas shadows need it.
#pragma once

#include <cstdint>

namespace orvane::canvas::detail {

// Blurs `w` × `h` alpha bytes (rows `stride` bytes apart) in place with standard deviation
// `sigma`: a true Gaussian kernel below sigma 2, three box passes per axis above, separable.
void blur_alpha(uint8_t* data, int w, int h, int stride, float sigma);

// How far the blur spreads beyond the shape, in pixels.
int blur_margin(float sigma);

// The factor by which a blur of this sigma may be done at reduced resolution (1 for none):
// above sigma 16, so that the reduced blur keeps a sigma of 8 to 16 pixels.
int blur_reduction(float sigma);

}  // namespace orvane::canvas::detail
