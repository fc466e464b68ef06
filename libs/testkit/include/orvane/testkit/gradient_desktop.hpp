// A desktop whose background is a two-axis gradient: every pixel of it has a colour of its
// own, so a picture of any part of the screen shows which part it is.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/program.hpp"

namespace orvane::testkit {

constexpr int kGradientDesktopWidth = 1920;
constexpr int kGradientDesktopHeight = 1080;

struct Rgb {
  int r, g, b;
};

// The background's colour at a point of the desktop: red grows to the right, green downwards.
inline Rgb gradient_at(int x, int y) {
  return {x * 255 / (kGradientDesktopWidth - 1), y * 255 / (kGradientDesktopHeight - 1), 96};
}

// Writes the gradient to a PNG in `dir` and shows it as the root window's background.
inline bool show_gradient_background(const std::filesystem::path& dir) {
  std::vector<std::uint8_t> rgba(std::size_t{kGradientDesktopWidth} * kGradientDesktopHeight * 4);
  for (int y = 0; y < kGradientDesktopHeight; ++y) {
    for (int x = 0; x < kGradientDesktopWidth; ++x) {
      const Rgb c = gradient_at(x, y);
      std::uint8_t* p = &rgba[(std::size_t(y) * kGradientDesktopWidth + x) * 4];
      p[0] = std::uint8_t(c.r);
      p[1] = std::uint8_t(c.g);
      p[2] = std::uint8_t(c.b);
      p[3] = 255;
    }
  }
  const std::filesystem::path png = dir / "gradient.png";
  if (!write_png_file(png, rgba, kGradientDesktopWidth, kGradientDesktopHeight)) return false;
  // display answers 1 also when it has set the background: its word is not looked at.
  (void)!std::system(
      ("timeout 30 display -window root " + shell_quoted(png.string()) + " >/dev/null 2>&1")
          .c_str());
  return true;
}

}  // namespace orvane::testkit
