// Painting framings: sheets of backs, fronts and corner masks of fixture framings compared
// with their reviewed reference pictures in testdata, and the painters' edge cases.
//
// To regenerate the references on purpose (after a reviewed change of the painting), run the
// tests with ORVANE_REGENERATE_FIXTURES=1 and look at the pictures before committing them.
// Text is drawn in the system's sans-serif face through fontconfig (DejaVu Sans here).
#include "orvane/framing/paint.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/base/fs.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/test_fonts.hpp"
#include "platform/image_file/image_file.hpp"

namespace orvane::framing {
namespace {

using canvas::Canvas2d;

const std::string kData = ORVANE_FRAMING_TESTDATA;

json::Value pj(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

canvas::Image load_picture(const std::string& name) {
  auto bytes = base::read_file(kData + "/" + name);
  EXPECT_TRUE(bytes.ok()) << name;
  auto decoded = platform::image_file::decode_picture_bytes(
      std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), 4096);
  EXPECT_TRUE(decoded.ok()) << name;
  return *canvas::image_from_rgba(int32_t(decoded->width), int32_t(decoded->height), decoded->rgba,
                                  false);
}

struct Rgba8 {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Pictures laid out in rows, each row's pictures side by side, 4 pixels apart.
class Sheet {
 public:
  void add_row(std::vector<Rgba8> row) { rows_.push_back(std::move(row)); }
  Rgba8 picture() const {
    Rgba8 out;
    for (const auto& row : rows_) {
      uint32_t w = 0, h = 0;
      for (const auto& p : row) {
        w += p.width + 4;
        h = std::max(h, p.height);
      }
      out.width = std::max(out.width, w);
      out.height += h + 4;
    }
    out.pixels.assign(size_t(out.width) * out.height * 4, 0);
    uint32_t y = 0;
    for (const auto& row : rows_) {
      uint32_t x = 0, h = 0;
      for (const auto& p : row) {
        for (uint32_t r = 0; r < p.height; ++r)
          std::copy_n(&p.pixels[size_t(r) * p.width * 4], size_t(p.width) * 4,
                      &out.pixels[(size_t(y + r) * out.width + x) * 4]);
        x += p.width + 4;
        h = std::max(h, p.height);
      }
      y += h + 4;
    }
    return out;
  }

 private:
  std::vector<std::vector<Rgba8>> rows_;
};

Rgba8 pixels_of(const Canvas2d& c) {
  return Rgba8{uint32_t(c.width()), uint32_t(c.height()), c.read_rgba()};
}

// Back, front and (when the level needs one) corner mask of every level of the framing.
std::vector<Rgba8> paint_levels(const json::Value& spec, double pw, double ph, double scale,
                                const FramingPictures& pictures = {}) {
  const FramingTree tree = read_framing_tree(spec);
  auto ws = new_framing_workspace();
  const FramingLayout layout = lay_out_framing(tree, pw, ph, scale, 1, *ws);
  FramingPaint paint{&tree, &pictures, ws.get(), std::nullopt};
  std::vector<Rgba8> out;
  for (const FramingLevel& level : layout.levels) {
    Canvas2d back = Canvas2d::new_raster_canvas_rgba(int32_t(level.width), int32_t(level.height));
    paint_framing_back(back, level, paint);
    EXPECT_EQ(back.save_depth(), 0u);
    Canvas2d front = Canvas2d::new_raster_canvas_rgba(int32_t(level.width), int32_t(level.height));
    paint_framing_front(front, level, paint);
    EXPECT_EQ(front.save_depth(), 0u);
    out.push_back(pixels_of(back));
    out.push_back(pixels_of(front));
    if (level_needs_corner_mask(level)) {
      Canvas2d mask = Canvas2d::new_raster_canvas_rgba(int32_t(level.content_width),
                                                       int32_t(level.content_height));
      mask_round_corners(mask, level);
      out.push_back(pixels_of(mask));
    }
  }
  return out;
}

// Compares with the reference: no channel may differ by more than 3, except at a few
// pixels of anti-aliased text edges.
void expect_matches_reference(const Rgba8& actual, const std::string& name) {
  const std::string path = kData + "/" + name;
  if (const char* regen = std::getenv("ORVANE_REGENERATE_FIXTURES"); regen && *regen == '1') {
    ASSERT_TRUE(testkit::write_png_file(path, actual.pixels, actual.width, actual.height));
    return;
  }
  auto reference = testkit::read_png_file(path);
  ASSERT_TRUE(reference) << "missing reference " << path;
  ASSERT_EQ(reference->width, actual.width) << name;
  ASSERT_EQ(reference->height, actual.height) << name;
  size_t differing = 0;
  for (size_t i = 0; i < actual.pixels.size(); i += 4) {
    for (size_t k = 0; k < 4; ++k) {
      if (std::abs(int(actual.pixels[i + k]) - int(reference->pixels[i + k])) > 3) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_LE(differing, actual.pixels.size() / 4 / 1000) << name;
  if (differing > actual.pixels.size() / 4 / 1000) {
    if (const char* out = std::getenv("ORVANE_TEST_OUTPUT"); out && *out)
      testkit::write_png_file(std::string(out) + "/" + name, actual.pixels, actual.width,
                              actual.height);
  }
}

TEST(FramingPaint, BuiltInFrames) {
  const char* frames[] = {
      R"({"id": "macos", "values": {"title": "Quarterly report"}})",
      R"({"id": "macos", "values": {"title": "Notes", "tone": "light"}})",
      R"({"id": "browser", "values": {"url": "example.com/path"}})",
      R"({"id": "browser", "values": {"url": "example.com", "tone": "light", "lights": false}})",
      R"({"id": "border", "values": {"width": 10, "color": "#e11d48"}})",
      R"({"id": "gradient"})",
  };
  Sheet sheet;
  for (const char* frame : frames) {
    for (double scale : {1.0, 1.5, 2.0}) {
      json::Value spec = pj(R"({"radius": 12})");
      spec["frame"] = pj(frame);
      sheet.add_row(paint_levels(spec, 300 * scale, 50 * scale, scale));
    }
  }
  expect_matches_reference(sheet.picture(), "frames.png");
}

TEST(FramingPaint, Presets) {
  Sheet sheet;
  for (const char* id : {"slate", "dusk", "ember", "mint", "mesh", "paper", "grid", "dots"}) {
    std::vector<Rgba8> row;
    for (double scale : {1.0, 2.0}) {
      json::Value spec = pj(R"({"background": {"margin": 0.2, "radius": 16}})");
      spec["background"]["fill"] = pj(R"({"kind": "preset"})");
      spec["background"]["fill"]["id"] = id;
      for (auto& p : paint_levels(spec, 120, 80, scale)) row.push_back(std::move(p));
    }
    sheet.add_row(std::move(row));
  }
  expect_matches_reference(sheet.picture(), "presets.png");
}

TEST(FramingPaint, ImageGrounds) {
  FramingPictures pictures;
  pictures.ground["ground.png"] = load_picture("ground.png");
  pictures.ground["ground.jpg"] = load_picture("ground.jpg");
  pictures.desktop = load_picture("ground.jpg");
  const char* fills[] = {
      R"({"kind": "image", "source": {"kind": "file", "path": "ground.png"}})",
      R"({"kind": "image", "source": {"kind": "file", "path": "ground.png"}, "fit": "contain",
          "tint": "#334155"})",
      R"({"kind": "image", "source": {"kind": "file", "path": "ground.png"}, "fit": "tile"})",
      R"({"kind": "image", "source": {"kind": "file", "path": "ground.jpg"}, "blur": 6,
          "dim": 0.3})",
      R"({"kind": "image", "source": {"kind": "file", "path": "ground.jpg"}, "fit": "contain",
          "blur": 2, "dim": 1.5, "tint": "#1e3a8a"})",
      R"({"kind": "image", "source": {"kind": "file", "path": "ground.jpg"}, "fit": "tile",
          "blur": 3})",
      R"({"kind": "image"})",
      R"({"kind": "image", "source": {"kind": "file", "path": "missing.png"}, "tint": "#0f766e"})",
  };
  Sheet sheet;
  for (const char* fill : fills) {
    json::Value spec = pj(R"({"background": {"margin": 0.3, "aspect": 1.6}})");
    spec["background"]["fill"] = pj(fill);
    sheet.add_row(paint_levels(spec, 100, 60, 1.5, pictures));
  }
  expect_matches_reference(sheet.picture(), "grounds.png");
}

TEST(FramingPaint, Shadows) {
  const char* specs[] = {
      R"({"background": {"fill": {"kind": "solid", "color": "#e2e8f0"}, "margin": 0.25,
          "radius": 10}, "radius": 8, "shadows": [{"kind": "outset", "color": "#0f172a99",
          "blur": 14, "spread": 2, "offsetY": 6}]})",
      R"({"background": {"fill": {"kind": "solid", "color": "#e2e8f0"}, "margin": 0.25,
          "radius": 10}, "shadows": [{"kind": "edge", "color": "#b91c1c", "blur": 10,
          "spread": 3}]})",
      R"({"background": {"fill": {"kind": "solid", "color": "#e2e8f0"}, "margin": 0.25},
          "radius": 12, "shadows": [{"kind": "inset", "color": "#000000cc", "blur": 8,
          "offsetX": 3, "offsetY": 3}]})",
      R"({"background": {"fill": {"kind": "solid", "color": "#e2e8f0"}, "margin": 0.25},
          "shadows": [{"kind": "outset", "color": "#1d4ed8", "blur": 0, "spread": -6},
                      {"kind": "edge", "color": "#15803d", "blur": 4}]})",
  };
  Sheet sheet;
  for (const char* spec : specs) sheet.add_row(paint_levels(pj(spec), 120, 80, 1.5));
  expect_matches_reference(sheet.picture(), "shadows.png");
}

TEST(FramingPaint, WorkedExampleWithSolidGround) {
  const json::Value spec = pj(R"({"root": {"kind": "mat", "margin": 0.05, "radius": 12,
      "fill": {"kind": "solid", "color": "#1e90ff"},
      "children": [{"kind": "frame", "id": "macos", "values": {"title": "Framed"},
                    "children": [{"kind": "image"}, {"kind": "drawing"}]}]}})");
  const auto levels = paint_levels(spec, 1000, 600, 2);
  ASSERT_EQ(levels.size(), 2u);  // the content's corners are square: no mask
  EXPECT_EQ(levels[0].width, 1060u);
  EXPECT_EQ(levels[0].height, 732u);
  // The ground shows in the margin, the title bar below it, the corners are cut round.
  const auto at = [&](const Rgba8& p, uint32_t x, uint32_t y) {
    const uint8_t* px = &p.pixels[(size_t(y) * p.width + x) * 4];
    return std::array<int, 4>{px[0], px[1], px[2], px[3]};
  };
  EXPECT_EQ(at(levels[0], 10, 300), (std::array<int, 4>{0x1e, 0x90, 0xff, 255}));
  EXPECT_EQ(at(levels[0], 0, 0)[3], 0);
  EXPECT_EQ(at(levels[0], 500, 60)[3], 255);
  if (const char* out = std::getenv("ORVANE_TEST_OUTPUT"); out && *out) {
    EXPECT_TRUE(testkit::write_png_file(std::string(out) + "/back.png", levels[0].pixels,
                                        levels[0].width, levels[0].height));
    EXPECT_TRUE(testkit::write_png_file(std::string(out) + "/front.png", levels[1].pixels,
                                        levels[1].width, levels[1].height));
  }
}

// Red at the point, as the lights paint it.
bool red_light_at(const Canvas2d& c, double x, double y) {
  const auto px = c.get_image_data(int32_t(x), int32_t(y), 1, 1);  // BGRA
  return px.size() == 4 && px[2] == 0xff && px[1] == 0x5f && px[0] == 0x57;
}

TEST(FramingChrome, LightsAndAddressFieldFollowTheCorner) {
  struct Case {
    double corner, first_light, field_left, field_right_margin;
  } cases[] = {{12, 20, 88, 16}, {30, 20, 88, 16}, {60, 25.151, 93.151, 25.151}};
  for (const auto& c : cases) {
    Canvas2d canvas = Canvas2d::new_raster_canvas_rgba(400, 100);
    paint_window_lights(canvas, Box{0, 0, 400, 36}, 1, true, c.corner);
    EXPECT_TRUE(red_light_at(canvas, c.first_light, 18)) << c.corner;
    EXPECT_FALSE(red_light_at(canvas, c.first_light + 20, 18)) << c.corner;
    // The address field: probe its left and right ends at scale 1.
    FrameContext ctx;
    ctx.width = 400;
    ctx.height = 100;
    ctx.outer_radii = {c.corner, c.corner, c.corner, c.corner};
    ctx.values = pj(R"({"lights": true})");
    Canvas2d window = Canvas2d::new_raster_canvas_rgba(400, 100);
    ResolvedFrame browser;
    browser.builtin = BuiltinFrame::browser;
    paint_chrome_back(window, browser, ctx);
    Canvas2d bare = Canvas2d::new_raster_canvas_rgba(400, 100);
    ResolvedFrame mac;
    mac.builtin = BuiltinFrame::macos;
    paint_chrome_back(bare, mac, ctx);
    const auto field = window.read_rgba();
    const auto plain = bare.read_rgba();
    auto differs = [&](double x) {
      const size_t i = (size_t(18) * 400 + size_t(x)) * 4;
      return field[i] != plain[i] || field[i + 1] != plain[i + 1];
    };
    EXPECT_TRUE(differs(c.field_left + 1)) << c.corner;
    EXPECT_FALSE(differs(c.field_left - 1)) << c.corner;
    EXPECT_TRUE(differs(400 - c.field_right_margin - 1)) << c.corner;
    EXPECT_FALSE(differs(400 - c.field_right_margin + 1)) << c.corner;
  }
}

// The macOS window's title, in whatever face the system's sans-serif is (the tests run this once
// more with other fonts, orvane_framing_with_other_fonts): its letters, accents and descenders
// included, lie inside the title bar, above its separator, clear of the lights and of the
// window's right edge.
TEST(FramingChrome, TheTitleStaysInItsBar) {
  ASSERT_EQ(testkit::other_fonts_missing(), "");
  struct Case {
    const char* title;
    double width, scale;
  } cases[] = {{"Quarterly report", 300, 1},
               {"\u00c5ngstr\u00f6m \u00dcbersicht \u2014 gjpqy", 400, 1},
               {"Notes", 300, 1.5},
               {"Quarterly report \u00c9t\u00e9 jpg", 600, 2}};
  for (const auto& c : cases) {
    const int w = int(c.width * c.scale), h = int(120 * c.scale);
    FrameContext ctx;
    ctx.width = w;
    ctx.height = h;
    ctx.scale = c.scale;
    ctx.outer_radii = {12 * c.scale, 12 * c.scale, 12 * c.scale, 12 * c.scale};
    ResolvedFrame mac;
    mac.builtin = BuiltinFrame::macos;
    Canvas2d titled = Canvas2d::new_raster_canvas_rgba(w, h);
    ctx.values = json::Value::object();
    ctx.values["title"] = c.title;
    paint_chrome_back(titled, mac, ctx);
    Canvas2d bare = Canvas2d::new_raster_canvas_rgba(w, h);
    ctx.values["title"] = "";
    paint_chrome_back(bare, mac, ctx);
    const auto a = titled.read_rgba(), b = bare.read_rgba();
    int top = h, bottom = -1, left = w, right = -1, ink = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t(y) * w + x) * 4;
        if (a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2]) continue;
        ++ink;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
    ASSERT_GT(ink, 20) << c.title << ": no title drawn";
    const double separator = 36 * c.scale - std::max(std::floor(c.scale + 0.5), 1.0);
    EXPECT_GT(top, 0) << c.title << ": the title reaches the top of its bar";
    EXPECT_LT(bottom, separator) << c.title << ": the title reaches below its bar";
    EXPECT_GE(left, 88 * c.scale) << c.title << ": the title runs into the lights";
    EXPECT_LT(right, w - 16 * c.scale) << c.title << ": the title runs off the window";
  }
}

TEST(FramingChrome, FontsTonesAndDeclarations) {
  EXPECT_EQ(chrome_font(1.5), "19.5px -apple-system, system-ui, \"Helvetica Neue\", sans-serif");
  EXPECT_EQ(chrome_font(2).substr(0, 5), "26px ");
  EXPECT_EQ(chrome_font(0.05).substr(0, 4), "1px ");
  FramingNode frame;
  frame.kind = NodeKind::frame;
  ResolvedFrame mac;
  mac.builtin = BuiltinFrame::macos;
  frame.frame = LayerRef{"macos", pj(R"({"tone": "light"})")};
  EXPECT_EQ(tone_colours(frame, mac),
            std::make_pair(std::string("#f2f2f4"), std::string("#1c1c1e")));
  frame.frame = LayerRef{"macos", pj(R"({"tone": "Light"})")};
  EXPECT_EQ(tone_colours(frame, mac),
            std::make_pair(std::string("#2b2b2f"), std::string("#f5f5f7")));
  EXPECT_EQ(chrome_tone_colours(FrameContext{}).first, "#2b2b2f");
  EXPECT_EQ(read_number_value(pj("{}"), builtin_frame_params(BuiltinFrame::border), "width"), 8);
  EXPECT_EQ(read_string_value(pj("{}"), builtin_frame_params(BuiltinFrame::border), "color"),
            "#ffffff");
  EXPECT_EQ(
      read_gradient_param_value(pj("{}"), builtin_frame_params(BuiltinFrame::gradient), "ramp").to,
      "#38bdf8");
  // The title bar: the background moved towards the foreground (light 4 %, dark 6 %).
  FrameContext light;
  light.background = "#f2f2f4";
  light.foreground = "#1c1c1e";
  light.width = 100;
  light.height = 60;
  light.values = pj(R"({"lights": false})");
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(100, 60);
  paint_chrome_back(c, mac, light);
  const auto px = c.read_rgba();
  const size_t bar = (size_t(10) * 100 + 50) * 4;
  EXPECT_NEAR(px[bar], 0xf2 + (0x1c - 0xf2) * 0.04, 1);
  const size_t body = (size_t(50) * 100 + 50) * 4;
  EXPECT_EQ(px[body], 0xf2);
}

TEST(FramingPaint, PassEdgeCases) {
  auto ws = new_framing_workspace();
  FramingPictures none;
  // A frame that nothing provides paints nothing in either pass.
  {
    const FramingTree tree = read_framing_tree(pj(R"({"frame": {"id": "nobody/frame"}})"));
    const FramingLayout l = lay_out_framing(tree, 50, 40, 1, 1, *ws);
    FramingPaint paint{&tree, &none, ws.get(), std::nullopt};
    Canvas2d back = Canvas2d::new_raster_canvas_rgba(50, 40);
    paint_framing_back(back, l.levels[0], paint);
    paint_framing_front(back, l.levels[0], paint);
    for (uint8_t v : back.read_rgba()) ASSERT_EQ(v, 0);
  }
  // An unresolved preset paints nothing, not even a ramp.
  {
    const FramingTree tree = read_framing_tree(
        pj(R"({"background": {"margin": 0.1, "fill": {"kind": "preset", "id": "Slate"}}})"));
    const FramingLayout l = lay_out_framing(tree, 50, 40, 1, 1, *ws);
    FramingPaint paint{&tree, &none, ws.get(), std::nullopt};
    Canvas2d back = Canvas2d::new_raster_canvas_rgba(int32_t(l.width), int32_t(l.height));
    paint_framing_back(back, l.levels[0], paint);
    for (uint8_t v : back.read_rgba()) ASSERT_EQ(v, 0);
  }
  // Outer radii of 0.5 paint without a clip; 0.6 clips the corner.
  for (double radius : {0.5, 0.6}) {
    json::Value spec = pj(R"({"background": {"margin": 0.1, "fill": {"kind": "solid",
        "color": "#000"}}})");
    spec["background"]["radius"] = radius * 40;  // scale 40: 20 or 24 pixels
    const FramingTree tree = read_framing_tree(spec);
    const FramingLayout l = lay_out_framing(tree, 50, 40, 1.0 / 40, 1, *ws);
    FramingPaint paint{&tree, &none, ws.get(), std::nullopt};
    Canvas2d back = Canvas2d::new_raster_canvas_rgba(int32_t(l.width), int32_t(l.height));
    paint_framing_back(back, l.levels[0], paint);
    const uint8_t corner = back.read_rgba()[3];
    if (radius > 0.5) {
      EXPECT_LT(corner, 255) << radius;
    } else {
      EXPECT_EQ(corner, 255) << radius;
    }
  }
  // The mask of a square picture in a rounded mat without margin is the mat's rounded box; a
  // large margin needs no mask.
  {
    const FramingTree tree =
        read_framing_tree(pj(R"({"root": {"kind": "mat", "radius": 10, "aspect": 1}})"));
    const FramingLayout l = lay_out_framing(tree, 60, 60, 1, 16, *ws);
    ASSERT_EQ(l.levels[0].boxes[0].outer_radii[0], 10);
    EXPECT_TRUE(level_needs_corner_mask(l.levels[0]));
    Canvas2d mask = Canvas2d::new_raster_canvas_rgba(60, 60);
    mask_round_corners(mask, l.levels[0]);
    const auto px = mask.read_rgba();
    EXPECT_LT(px[3], 16);  // the corner is cut
    EXPECT_EQ(px[(size_t(30) * 60 + 30) * 4 + 3], 255);
    const FramingTree wide =
        read_framing_tree(pj(R"({"root": {"kind": "mat", "radius": 10, "margin": 0.5}})"));
    EXPECT_FALSE(level_needs_corner_mask(lay_out_framing(wide, 60, 60, 1, 1, *ws).levels[0]));
  }
}

TEST(FramingPaint, RoundedRectLimitsRadii) {
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(100, 40);
  c.begin_path();
  rounded_rect_path(c, 0, 0, 100, 40, Radii{30, 30, 30, -5});
  c.set_fill_style("#fff");
  c.fill();
  const auto px = c.read_rgba();
  auto alpha = [&](int x, int y) { return px[(size_t(y) * 100 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(20, 1), 255);  // a corner of 20: the arc meets the top at x = 20
  EXPECT_EQ(alpha(0, 39), 255);  // the negative radius is a sharp corner
  EXPECT_EQ(alpha(6, 6), 255);
  EXPECT_EQ(alpha(2, 2), 0);
}

TEST(FramingGrounds, SofteningSteps) {
  const std::vector<uint8_t> px(size_t(4000) * 1000 * 4, 200);
  const auto picture = canvas::image_from_rgba(4000, 1000, px, false);
  const canvas::Image soft = soften_picture(*picture, 10, 800, 600);
  EXPECT_EQ(soft.width(), 512);
  EXPECT_EQ(soft.height(), 128);
  EXPECT_EQ(soften_picture(*picture, 0.8, 800, 600).id(), picture->id());
  EXPECT_NE(soften_picture(*picture, 1, 800, 600).id(), picture->id());
}

TEST(FramingGrounds, ShadowsOfAnySizeAreBounded) {
  for (double v : {1e300, -1e300, 1e9, 4e6}) {
    Shadow s{ShadowKind::outset, "#000", v, v, v, -v};
    Canvas2d c = Canvas2d::new_raster_canvas_rgba(200, 200);
    paint_outset_shadow(c, ShadowShape{50, 50, 100, 100, {10, 10, 10, 10}}, s, 200, 200, 2);
    s.kind = ShadowKind::inset;
    paint_inset_shadow(c, ShadowShape{50, 50, 100, 100, {10, 10, 10, 10}}, s, 200, 200, 2);
    EXPECT_EQ(c.save_depth(), 0u);
  }
  // The image ground's blur of any size too.
  const std::vector<uint8_t> px(size_t(64) * 64 * 4, 128);
  const auto picture = canvas::image_from_rgba(64, 64, px, false);
  for (double b : {1e300, 1e12, 3.0}) {
    const canvas::Image soft = soften_picture(*picture, b, 500, 300);
    EXPECT_LE(soft.width(), 512);
  }
}

}  // namespace
}  // namespace orvane::framing
