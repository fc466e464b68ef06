// Test helper: drawing scripts that one C++ driver runs on Canvas2d and a page driver runs on a
// browser canvas, so both sides draw from the same source.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"

namespace orvane::canvas::testing {

struct SceneImage {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;  // straight alpha
};

struct Scene {
  std::string name;
  int width = 0, height = 0;
  std::vector<std::string> lines;  // flat commands, macros expanded, images taken out
  std::map<std::string, SceneImage> images;
};

// Reads the scene file (macros expanded); an empty list when it cannot be read.
std::vector<Scene> load_scenes(const std::string& path);

struct Measured {
  std::string label;
  TextMetrics metrics;
};

// Runs a scene's commands on the canvas; measure commands are answered in `measured`.
void run_scene(const Scene& scene, Canvas2d& canvas, std::vector<Measured>* measured = nullptr);

// The page-side driver: JavaScript that runs the same commands on a 2D context.
std::string page_driver_js();
// A JavaScript array literal of the scenes for the page driver.
std::string scenes_as_js(const std::vector<Scene>& scenes);

}  // namespace orvane::canvas::testing
