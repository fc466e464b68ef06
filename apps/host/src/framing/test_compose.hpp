// What the compose tests share: whether the GPU is switched off, and the drawing they lay
// over and under their pictures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framing/compose.hpp"
#include "orvane/gpu/context.hpp"

namespace orvane::framing::testing {

inline bool gpu_switched_off() {
  const char* v = std::getenv("ORVANE_GPU");
  return v != nullptr && std::strcmp(v, "off") == 0;
}

// Skips the test when ORVANE_GPU=off asks for no GPU, and fails it when the machine should
// have one and has none.
#define REQUIRE_GPU()                                                                       \
  if (::orvane::framing::testing::gpu_switched_off()) GTEST_SKIP() << "ORVANE_GPU=off"; \
  ASSERT_TRUE(::orvane::gpu::plugin_gpu()) << "no GPU context: see the warning of "        \
                                              "orvane_plugin_api::gpu above"

// While it lives, framings compose on the GPU even when it renders in software, so that the
// GPU paths are tested on the machines that have no other.
struct SoftwareGpuComposes {
  SoftwareGpuComposes() { compose_on_software_gpus(true); }
  ~SoftwareGpuComposes() { compose_on_software_gpus(false); }
  SoftwareGpuComposes(const SoftwareGpuComposes&) = delete;
  SoftwareGpuComposes& operator=(const SoftwareGpuComposes&) = delete;
};

// A drawing: a red bar near the picture's top-left corner and a half-clear green square in
// the middle of a `w` x `h` picture.
inline LayeredDrawing drawing_for(std::uint32_t w, std::uint32_t h) {
  using Bytes = std::vector<std::uint8_t>;
  LayeredDrawing d;
  pixels::RgbaPicture bar{Bytes(20 * 4 * 4, 0), 20, 4};
  for (std::size_t i = 0; i < bar.pixels.size(); i += 4) {
    bar.pixels[i] = 255;
    bar.pixels[i + 3] = 255;
  }
  d.first = bar;
  d.x = 3;
  d.y = 2;
  pixels::RgbaPicture sq{Bytes(std::size_t(w) * h * 4, 0), w, h};
  // The square is cut at the picture's edges: a picture under 12 pixels high or wide has
  // fewer than 6 rows or columns below or right of its middle.
  for (std::uint32_t y = h / 2; y < std::min(h, h / 2 + 6); ++y)
    for (std::uint32_t x = w / 2; x < std::min(w, w / 2 + 6); ++x) {
      std::uint8_t* q = &sq.pixels[(std::size_t(y) * w + x) * 4];
      q[1] = 200;
      q[3] = 128;
    }
  d.second = sq;
  return d;
}

}  // namespace orvane::framing::testing
