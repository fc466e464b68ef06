// Draws the reference scenes with Canvas2d and, from the same scripts, in headless chromium's
// canvas, and compares the pixels within an anti-aliasing tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "scene_script.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::canvas {
namespace {

namespace fs = std::filesystem;
using pixels::RgbaPicture;
using testkit::write_png_file;

const std::string kData = ORVANE_CANVAS_TESTDATA;
const std::string kFontFile = kData + "/patrick-hand-latin-400-normal.woff2";

// Tolerance. Cairo and Skia rasterise anti-aliased edges differently (coverage sampling,
// curve flattening, blur kernels), so single pixels along edges may differ a lot; interiors
// must agree. Pixels are compared premultiplied, by their largest channel difference:
//  - at most 2.5% of a scene's pixels may differ by more than 24 levels (edge pixels), and
//  - at most 0.25% by more than 96 levels (an edge shifted by a whole pixel), and
//  - the mean difference over the scene stays under 2 levels.
constexpr int kEdgeLevel = 24;
constexpr double kEdgeFraction = 0.025;
constexpr int kGrossLevel = 96;
constexpr double kGrossFraction = 0.0025;
constexpr double kMeanLimit = 2.0;
// Text measurements agree within a pixel.
constexpr double kMetricTolerance = 1.0;

std::string read_bytes(const std::string& path) {
  auto r = base::read_file(path);
  return r.ok() ? *r : std::string();
}

struct BrowserResult {
  std::map<std::string, RgbaPicture> images;
  std::map<std::string, std::array<double, 7>> metrics;
  std::string error;
};

BrowserResult run_chromium(const std::vector<testing::Scene>& scenes, const fs::path& dir) {
  BrowserResult out;
  const std::string font = read_bytes(kFontFile);
  std::ostringstream html;
  html
      << "<!doctype html><html><head><meta "
         "charset=\"utf-8\"><style>@font-face{font-family:'Patrick Hand';"
      << "src:url(data:font/woff2;base64," << base::base64_encode(font)
      << ") format('woff2');}</style></head>"
      << "<body><pre id=\"out\">pending</pre><script>" << testing::page_driver_js()
      << "const scenes = " << testing::scenes_as_js(scenes) << ";\n"
      << "document.fonts.load('32px \"Patrick Hand\"').then(() => {\n"
      << "  const lines = [], measures = [];\n"
      << "  for (const sc of scenes) lines.push('IMG ' + sc.name + ' ' + runScene(sc, measures));\n"
      << "  document.getElementById('out').textContent = lines.concat(measures).join('\\n');\n"
      << "}).catch(e => { document.getElementById('out').textContent = 'ERROR ' + e; });\n"
      << "</script></body></html>";
  const fs::path page = dir / "page.html";
  std::ofstream(page) << html.str();
  // Glyphs are drawn from unhinted outlines; chromium takes its hinting from fontconfig, so
  // the page runs with hinting off to draw the same outlines, over the test's own fonts.
  const char* fonts = std::getenv("FONTCONFIG_FILE");
  const fs::path conf = dir / "fonts.conf";
  std::ofstream(conf)
      << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
         "<include ignore_missing=\"yes\">"
      << (fonts && *fonts ? fonts : "/etc/fonts/fonts.conf")
      << "</include>"
         "<match target=\"pattern\"><edit name=\"hinting\" "
         "mode=\"assign\"><bool>false</bool></edit>"
         "<edit name=\"hintstyle\" mode=\"assign\"><const>hintnone</const></edit></match>"
         "<match target=\"font\"><edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit>"
         "<edit name=\"hintstyle\" mode=\"assign\"><const>hintnone</const></edit></match>"
         "</fontconfig>";
  const std::string cmd =
      "FONTCONFIG_FILE='" + conf.string() +
      "' timeout 120 chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars "
      "--user-data-dir='" +
      (dir / "profile").string() + "' --virtual-time-budget=10000 --dump-dom 'file://" +
      page.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    out.error = "chromium could not be started";
    return out;
  }
  std::string dom;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
  pclose(p);
  const size_t a = dom.find("<pre id=\"out\">"), b = dom.find("</pre>");
  if (a == std::string::npos || b == std::string::npos) {
    out.error = "no result in the page: " + dom.substr(0, 300);
    return out;
  }
  std::istringstream lines(dom.substr(a + 14, b - a - 14));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string kind, name;
    in >> kind >> name;
    if (kind == "IMG") {
      std::string url;
      in >> url;
      const std::string prefix = "data:image/png;base64,";
      auto bytes = base::base64_decode(url.substr(std::min(url.size(), prefix.size())));
      if (!bytes) continue;
      if (auto img = pixels::decode_png(*bytes)) out.images[name] = std::move(*img);
    } else if (kind == "MET") {
      std::array<double, 7> m{};
      for (double& v : m) in >> v;
      out.metrics[name] = m;
    } else if (kind == "ERROR") {
      out.error = line;
    }
  }
  return out;
}

uint8_t premul(uint8_t c, uint8_t a) {
  return uint8_t((c * a + 127) / 255);
}

TEST(BrowserComparison, ScenesAndTextMatchChromium) {
  const auto scenes = testing::load_scenes(kData + "/scenes.txt");
  ASSERT_GE(scenes.size(), 9u);
  // Chromium's profile and the three pictures of each scene go into a folder of the test's
  // own, kept for a look only when a scene does not match.
  const testkit::TempDir out("orvane-canvas-browser");
  const fs::path dir = out.path();
  struct KeepOnFailure {
    const fs::path& dir;
    ~KeepOnFailure() {
      if (!::testing::Test::HasFailure()) return;
      const fs::path kept = dir.string() + "-kept";
      std::error_code ec;
      fs::rename(dir, kept, ec);
      if (!ec) std::printf("the pictures stay in %s\n", kept.c_str());
    }
  } keep{dir};

  const std::string font = read_bytes(kFontFile);
  ASSERT_TRUE(register_font(std::span(reinterpret_cast<const uint8_t*>(font.data()), font.size()),
                            "Patrick Hand"));

  const BrowserResult browser = run_chromium(scenes, dir);
  ASSERT_TRUE(browser.error.empty()) << browser.error;

  std::map<std::string, TextMetrics> ours_metrics;
  for (const testing::Scene& scene : scenes) {
    SCOPED_TRACE("scene " + scene.name);
    auto it = browser.images.find(scene.name);
    ASSERT_NE(it, browser.images.end()) << "chromium drew no " << scene.name;
    const RgbaPicture& theirs = it->second;
    ASSERT_EQ(int(theirs.width), scene.width);
    ASSERT_EQ(int(theirs.height), scene.height);

    Canvas2d canvas = Canvas2d::new_raster_canvas_rgba(scene.width, scene.height);
    std::vector<testing::Measured> measured;
    testing::run_scene(scene, canvas, &measured);
    for (const auto& m : measured) ours_metrics[m.label] = m.metrics;
    std::vector<uint8_t> ours(size_t(scene.width) * scene.height * 4);
    ASSERT_TRUE(canvas.read_rgba_premul_into(ours));

    const size_t n = size_t(scene.width) * scene.height;
    size_t edge = 0, gross = 0;
    double total = 0;
    std::vector<uint8_t> diff(n * 4, 255);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* o = &ours[i * 4];
      const uint8_t* t = &theirs.pixels[i * 4];
      int d = std::abs(int(o[3]) - int(t[3]));
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(o[c]) - int(premul(t[c], t[3]))));
      edge += d > kEdgeLevel;
      gross += d > kGrossLevel;
      total += d;
      diff[i * 4] = diff[i * 4 + 1] = uint8_t(255 - std::min(255, d * 4));
    }
    const double edge_f = double(edge) / n, gross_f = double(gross) / n, mean = total / n;
    std::printf("scene %-12s edge>%d: %.3f%%  gross>%d: %.3f%%  mean %.2f\n", scene.name.c_str(),
                kEdgeLevel, edge_f * 100, kGrossLevel, gross_f * 100, mean);
    const uint32_t w = scene.width, h = scene.height;
    write_png_file(dir / (scene.name + "-ours.png"), canvas.read_rgba(), w, h);
    write_png_file(dir / (scene.name + "-chromium.png"), theirs.pixels, w, h);
    write_png_file(dir / (scene.name + "-diff.png"), diff, w, h);
    EXPECT_LE(edge_f, kEdgeFraction);
    EXPECT_LE(gross_f, kGrossFraction);
    EXPECT_LE(mean, kMeanLimit);
  }

  ASSERT_FALSE(browser.metrics.empty());
  for (const auto& [label, theirs] : browser.metrics) {
    SCOPED_TRACE("measure " + label);
    ASSERT_TRUE(ours_metrics.count(label));
    const TextMetrics& m = ours_metrics[label];
    const double mine[7] = {m.width,          m.actual_left, m.actual_right, m.actual_ascent,
                            m.actual_descent, m.font_ascent, m.font_descent};
    static const char* names[7] = {"width",         "actualLeft", "actualRight", "actualAscent",
                                   "actualDescent", "fontAscent", "fontDescent"};
    for (int i = 0; i < 7; ++i) {
      std::printf("measure %-8s %-13s ours %8.3f chromium %8.3f\n", label.c_str(), names[i],
                  mine[i], theirs[i]);
      EXPECT_NEAR(mine[i], theirs[i], kMetricTolerance) << names[i];
    }
  }
}

}  // namespace
}  // namespace orvane::canvas
