// A desktop whose background is a two-axis gradient: every pixel of it has a colour of its
// own, so a picture of any part of the screen shows which part it is.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"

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

// Runs the background setter of the journey tools with `args`; whether it set the background.
inline bool run_root_background(const std::string& args) {
  return std::system(("timeout 30 /usr/bin/python3 " +
                      shell_quoted(source_path("tools/journey/root_background.py")) + " " + args +
                      " >/dev/null")
                         .c_str()) == 0;
}

// Shows the gradient as the desktop's background. It is set as desktop background setters set
// one: the root window's background, and the pixmap a compositing manager paints (which paints
// a plain grey where the root only has a background of its own).
inline bool show_gradient_background(const std::filesystem::path& dir) {
  std::string rgb(std::size_t{kGradientDesktopWidth} * kGradientDesktopHeight * 3, '\0');
  for (int y = 0; y < kGradientDesktopHeight; ++y) {
    for (int x = 0; x < kGradientDesktopWidth; ++x) {
      const Rgb c = gradient_at(x, y);
      char* p = &rgb[(std::size_t(y) * kGradientDesktopWidth + x) * 3];
      p[0] = char(c.r);
      p[1] = char(c.g);
      p[2] = char(c.b);
    }
  }
  const std::filesystem::path raw = dir / "gradient.rgb";
  if (!(std::ofstream(raw, std::ios::binary) << rgb)) return false;
  return run_root_background("picture " + shell_quoted(raw.string()) + " " +
                             std::to_string(kGradientDesktopWidth) + " " +
                             std::to_string(kGradientDesktopHeight));
}

// Shows one colour ("#rrggbb") as the desktop's background, as show_gradient_background does.
inline bool show_solid_background(const std::string& colour) {
  return run_root_background("solid " + shell_quoted(colour));
}

}  // namespace orvane::testkit
