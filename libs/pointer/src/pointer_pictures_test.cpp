// The built-in pointer kinds with their press marks over fixture histories (a click, a held
// drag, a double click with a modifier, a middle click, a scroll burst, a remote client's
// press), at scales 1 and 2, compared with reviewed reference
// pictures in testdata. Each picture is a strip of four panels: os (marks only), aim, laser,
// arrowhead, on a grey ground.
//
// The fixture cursor plugins (the 2D disc and the heading comet) are drawn over the same
// histories by the pointer painter, into "<fixture>-plugins@<scale>x.png".
//
// To regenerate the references on purpose (after a reviewed change of the painting), run the
// tests with ORVANE_REGENERATE_FIXTURES=1 and look at the pictures before committing them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "orvane/plugin_api/manifest.hpp"
#include "orvane/pointer/cursor_tiles.hpp"
#include "orvane/pointer/pointer_kinds.hpp"
#include "orvane/pointer/press_marks.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::pointer {
namespace {

constexpr int kPanel = 120;  // points

PointerEvent pev(double at, std::string kind, double x, double y,
                 std::optional<std::string> button = std::nullopt) {
  PointerEvent e;
  e.at_secs = at;
  e.kind = std::move(kind);
  e.x = x;
  e.y = y;
  e.button = std::move(button);
  return e;
}

// Motion from (x0, y0) to (x1, y1) between t0 and t1, one event every 10 ms.
void glide(PointerHistory& h, double t0, double t1, double x0, double y0, double x1, double y1) {
  const int steps = int((t1 - t0) / 0.01 + 0.5);
  for (int i = 1; i <= steps; ++i) {
    const double k = double(i) / steps;
    h.push(pev(t0 + (t1 - t0) * k, "move", x0 + (x1 - x0) * k, y0 + (y1 - y0) * k));
  }
}

struct Fixture {
  std::string name;
  PointerHistory history;
  double t = 0;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  {
    Fixture f{"click", {}, 1.2};
    glide(f.history, 0.6, 0.9, 30, 80, 60, 60);
    f.history.push(pev(1.0, "down", 60, 60, "primary"));
    f.history.push(pev(1.1, "up", 60, 60, "primary"));
    out.push_back(std::move(f));
  }
  {
    Fixture f{"held-drag", {}, 1.3};
    glide(f.history, 0.8, 0.9, 25, 90, 25, 90);
    f.history.push(pev(0.9, "down", 25, 90, "primary"));
    // Fast enough (about 390 points a second) to turn the arrowhead part way.
    glide(f.history, 1.1, 1.3, 25, 90, 85, 40);
    out.push_back(std::move(f));
  }
  {
    Fixture f{"double-click", {}, 1.32};
    f.history.push(pev(0.9, "move", 60, 60));
    auto down = pev(1.0, "down", 60, 60, "primary");
    down.mods = {"shift"};
    f.history.push(down);
    auto up = pev(1.06, "up", 60, 60, "primary");
    up.mods = {"shift"};
    f.history.push(up);
    down.at_secs = 1.2;
    down.clicks = 2;
    f.history.push(down);
    up.at_secs = 1.27;
    f.history.push(up);
    out.push_back(std::move(f));
  }
  {
    Fixture f{"middle-click", {}, 1.12};
    f.history.push(pev(0.9, "move", 60, 60));
    f.history.push(pev(1.0, "down", 60, 60, "middle"));
    f.history.push(pev(1.05, "up", 60, 60, "middle"));
    out.push_back(std::move(f));
  }
  {
    Fixture f{"scroll-burst", {}, 1.3};
    f.history.push(pev(0.9, "move", 60, 60));
    for (double at : {1.0, 1.05, 1.1}) {
      auto e = pev(at, "scroll", 60, 60);
      e.dy = -3;
      f.history.push(e);
    }
    out.push_back(std::move(f));
  }
  {
    Fixture f{"client-press", {}, 1.3};
    auto down = pev(1.0, "down", 60, 60, "secondary");
    down.by = 1;
    f.history.push(down);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<std::uint8_t> render_strip(const Fixture& fx, double unit, int& width, int& height) {
  const int side = int(kPanel * unit);
  width = side * 4;
  height = side;
  std::vector<std::uint8_t> strip(std::size_t(width) * std::size_t(height) * 4);
  const PointerEvent* last = fx.history.last_at(fx.t);
  const PointerKind kinds[] = {
      {PointerKind::os}, {PointerKind::aim}, {PointerKind::laser}, {PointerKind::arrowhead}};
  for (int k = 0; k < 4; ++k) {
    auto c = canvas::Canvas2d::new_raster_canvas_rgba(side, side);
    c.set_fill_style("#5b6170");
    c.fill_rect(0, 0, side, side);
    PointerFrame f{fx.history};
    f.at_secs = fx.t;
    f.origin = {last->x, last->y};
    f.at = {last->x * unit, last->y * unit};
    f.unit = unit;
    f.scale = {unit, unit};
    paint_builtin_pointer(kinds[k], c, f);
    paint_pointer_marks(c, f, builtin_mark_clearance(kinds[k]), builtin_articulation(kinds[k]));
    EXPECT_EQ(c.save_depth(), 0u);
    const auto px = c.read_rgba();
    for (int y = 0; y < side; ++y) {
      std::copy_n(px.begin() + std::ptrdiff_t(y) * side * 4, side * 4,
                  strip.begin() + (std::ptrdiff_t(y) * width + std::ptrdiff_t(k) * side) * 4);
    }
  }
  return strip;
}

// The fixture cursor plugins through the pointer painter: the 2D disc (which shows primary
// presses and scrolling itself) and the heading comet answering its own box, each with its
// marks, on the same grey ground.
std::vector<std::uint8_t> render_plugin_strip(const Fixture& fx, double unit, int& width,
                                              int& height) {
  const int side = int(kPanel * unit);
  width = side * 2;
  height = side;
  std::vector<std::uint8_t> strip(std::size_t(width) * std::size_t(height) * 4);
  CursorTiles tiles;
  tiles.set_plugins(load_pointer_plugins(plugin_api::discover_cursor_plugins(
      {{std::filesystem::path(ORVANE_POINTER_TESTDATA) / "plugins", 0}}, {})));
  const PointerEvent* last = fx.history.last_at(fx.t);
  const char* styles[] = {"fixture/disc", "fixture/comet"};
  for (int k = 0; k < 2; ++k) {
    tiles.kind = styles[k];
    PointerHistory h = fx.history;
    auto c = canvas::Canvas2d::new_raster_canvas_rgba(side, side);
    c.set_fill_style("#5b6170");
    c.fill_rect(0, 0, side, side);
    tiles.draw_into(c, h, {0, 0}, {last->x, last->y}, fx.t, unit, std::nullopt);
    EXPECT_FALSE(tiles.plugins()[tiles.current_kind().plugin_index].stopped()) << styles[k];
    const auto px = c.read_rgba();
    for (int y = 0; y < side; ++y) {
      std::copy_n(px.begin() + std::ptrdiff_t(y) * side * 4, side * 4,
                  strip.begin() + (std::ptrdiff_t(y) * width + std::ptrdiff_t(k) * side) * 4);
    }
  }
  return strip;
}

using StripPainter = std::vector<std::uint8_t> (*)(const Fixture&, double, int&, int&);

void compare_strips(StripPainter paint, const std::string& suffix) {
  const bool regenerate = [] {
    const char* v = std::getenv("ORVANE_REGENERATE_FIXTURES");
    return v != nullptr && std::string(v) == "1";
  }();
  for (const Fixture& fx : fixtures()) {
    for (int unit : {1, 2}) {
      int w = 0, h = 0;
      const auto actual = paint(fx, unit, w, h);
      const std::string name = fx.name + suffix + "@" + std::to_string(unit) + "x.png";
      const std::string path = std::string(ORVANE_POINTER_TESTDATA) + "/" + name;
      if (regenerate) {
        ASSERT_TRUE(testkit::write_png_file(path, actual, std::uint32_t(w), std::uint32_t(h)));
        continue;
      }
      const auto reference = testkit::read_png_file(path);
      ASSERT_TRUE(reference) << "missing reference " << path;
      ASSERT_EQ(reference->width, std::uint32_t(w)) << name;
      ASSERT_EQ(reference->height, std::uint32_t(h)) << name;
      std::size_t differing = 0;
      for (std::size_t i = 0; i < actual.size(); i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
          if (std::abs(int(actual[i + k]) - int(reference->pixels[i + k])) > 2) {
            ++differing;
            break;
          }
        }
      }
      EXPECT_EQ(differing, 0u) << name;
      if (differing != 0) {
        if (const char* out = std::getenv("ORVANE_TEST_OUTPUT"); out && *out) {
          testkit::write_png_file(std::string(out) + "/" + name, actual, std::uint32_t(w),
                                  std::uint32_t(h));
        }
      }
    }
  }
}

TEST(PointerPictures, BuiltInKindsAndMarksMatchTheReferences) {
  compare_strips(&render_strip, "");
}

TEST(PointerPictures, FixtureCursorPluginsMatchTheReferences) {
  compare_strips(&render_plugin_strip, "-plugins");
}

}  // namespace
}  // namespace orvane::pointer
