// Tests: comparing a painted canvas with a reviewed picture in testdata.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::recording::testing {

// At most 1% of the pixels may differ by more than 32 in some channel (text and edges move
// a little between font and rasteriser versions). ORVANE_UPDATE_FIXTURES=1 writes the
// picture anew, to be looked at before it is committed.
inline void expect_fixture(const canvas::Canvas2d& canvas, const std::string& name) {
  const std::vector<std::uint8_t> rgba = canvas.read_rgba();
  const std::filesystem::path path =
      std::filesystem::path(ORVANE_RECORDING_TESTDATA) / (name + ".png");
  const char* update = std::getenv("ORVANE_UPDATE_FIXTURES");
  if (update != nullptr && std::string_view(update) == "1") {
    ASSERT_TRUE(testkit::write_png_file(path, rgba, canvas.width(), canvas.height()));
  }
  auto fixture = testkit::read_png_file(path);
  ASSERT_TRUE(fixture) << path;
  ASSERT_EQ(fixture->width, static_cast<std::uint32_t>(canvas.width())) << name;
  ASSERT_EQ(fixture->height, static_cast<std::uint32_t>(canvas.height())) << name;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    int worst = 0;
    for (int k = 0; k < 4; ++k) {
      worst = std::max(worst, std::abs(int(rgba[i + k]) - int(fixture->pixels[i + k])));
    }
    if (worst > 32) ++differing;
  }
  EXPECT_LE(differing, rgba.size() / 4 / 100) << name;
}

}  // namespace orvane::recording::testing
