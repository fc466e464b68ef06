// Composing painted framings onto pictures: the CPU path's slots and edge cases, the GPU path
// against the CPU path with the fixture effects (a WGSL tint, a blur and an ink effect that
// takes the drawing), the effect surface registry, and serial against parallel passes.
#include "framing/compose.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "orvane/json/value.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/tree_paths.hpp"

#include "framing/test_compose.hpp"

namespace orvane::framing {
namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using testing::gpu_switched_off;

fs::path plugins() {
  return fs::path(ORVANE_FRAMING_COMPOSE_TESTDATA) / "plugins";
}

Bytes picture(std::uint32_t w, std::uint32_t h, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes p(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(rng());
  for (std::size_t i = 3; i < p.size(); i += 4) p[i] = 255;
  return p;
}

using testing::drawing_for;

struct Framed {
  json::Value spec;
  FramingTree tree;
  std::unique_ptr<FramingWorkspace> ws = new_framing_workspace();
  PaintedFraming painted;

  Framed(std::string_view text, std::uint32_t w, std::uint32_t h, double scale = 1,
         bool shared = false) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    spec = v.ok() ? *v : json::Value();
    tree = read_framing_tree(spec);
    const FramingLayout layout = lay_out_framing(tree, w, h, scale, 1, *ws);
    painted = paint_laid_out_framing(spec, tree, layout, std::nullopt, PluginFolders{plugins()},
                                     *ws, FramingPictures{}, shared, nullptr);
  }
};

// The same framing with every effect left out.
PaintedFraming without_effects(PaintedFraming f) {
  f.picture_effects.clear();
  for (auto& level : f.levels) {
    level.level_effects.clear();
    for (auto& slot : level.drawing_slots) slot.effects.clear();
  }
  return f;
}

int max_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

const std::uint8_t* pixel_at(const Picture& p, std::uint32_t x, std::uint32_t y) {
  return &p.pixels[(std::size_t(y) * p.width + x) * 4];
}

TEST(FramingCompose, BareWithoutPainterKeepsTheBuffer) {
  Bytes pic = picture(30, 20);
  const std::uint8_t* data = pic.data();
  const Picture out =
      compose_framing(PaintedFraming{}, std::move(pic), 30, 20, nullptr, std::nullopt);
  EXPECT_EQ(out.pixels.data(), data);
  EXPECT_EQ(out.width, 30u);
  EXPECT_EQ(out.height, 20u);
}

TEST(FramingCompose, DrawingUnderAndOverTheContent) {
  const std::uint32_t W = 64, H = 40;
  struct Case {
    const char* spec;
    bool over;
  } cases[] = {
      {R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#223344"},
          "children": [{"kind": "image"}, {"kind": "drawing"}]}})",
       true},
      {R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#223344"},
          "children": [{"kind": "drawing"}, {"kind": "image"}]}})",
       false},
  };
  for (const auto& c : cases) {
    Framed f(c.spec, W, H);
    ASSERT_TRUE(f.painted.placement);
    const LayeredDrawing d = drawing_for(W, H);
    const Bytes pic = picture(W, H);
    const Picture out = compose_framing(f.painted, pic, W, H, &d, std::nullopt);
    ASSERT_EQ(out.width, W + 8);
    const std::uint8_t* p = pixel_at(out, f.painted.x + 5, f.painted.y + 3);  // on the bar
    const std::uint8_t* src = &pic[(3 * W + 5) * 4];
    if (c.over) {
      EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{255, 0, 0, 255}));
    } else {
      EXPECT_EQ(std::vector<int>(p, p + 4), std::vector<int>(src, src + 4));
    }
  }
}

TEST(FramingCompose, WithoutPainterNoEffectRuns) {
  const std::uint32_t W = 32, H = 24;
  Framed f(R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#000"},
      "children": [{"kind": "image", "effects": [{"id": "fx/tint"}]}],
      "effects": [{"id": "fx/blur"}]}})",
           W, H);
  const std::size_t started = EffectSurface::started_count();
  const Bytes pic = picture(W, H);
  const Picture out = compose_framing(f.painted, pic, W, H, nullptr, std::nullopt);
  const Picture plain =
      compose_framing(without_effects(f.painted), pic, W, H, nullptr, std::nullopt);
  EXPECT_EQ(out.pixels, plain.pixels);
  EXPECT_EQ(EffectSurface::started_count(), started);
}

TEST(FramingCompose, EdgeLevelsAndPendingDrawing) {
  // A level of 0 x 0 composes as 1 x 1.
  PaintedFraming zero;
  PaintedLevel level;
  level.drawing_slots.push_back(DrawingSlot{});
  zero.levels.push_back(level);
  const Picture one = compose_framing(zero, picture(4, 4), 4, 4, nullptr, std::nullopt);
  EXPECT_EQ(one.width, 1u);
  EXPECT_EQ(one.height, 1u);

  // Without a placement a drawing still pending lands at 0, 0.
  PaintedFraming none;
  none.x = 7;
  none.y = 7;
  const LayeredDrawing d = drawing_for(30, 20);
  const Picture out = compose_framing(none, Bytes(30 * 20 * 4, 0), 30, 20, &d, std::nullopt);
  EXPECT_EQ(pixel_at(out, 3, 2)[0], 255);
  EXPECT_EQ(pixel_at(out, 2, 2)[3], 0);

  // A level past the largest size leaves the picture bare, with the drawing on it.
  PaintedFraming huge;
  PaintedLevel big;
  big.width = big.height = 200000;
  huge.levels.push_back(big);
  const Picture bare = compose_framing(huge, Bytes(30 * 20 * 4, 0), 30, 20, &d, std::nullopt);
  ASSERT_EQ(bare.width, 30u);
  EXPECT_EQ(pixel_at(bare, 3, 2)[0], 255);
  EXPECT_EQ(pixel_at(bare, 3, 2)[3], 255);
}

TEST(FramingCompose, SerialAndParallelPassesAgree) {
  const std::uint32_t W = 1200, H = 800;
  Framed f(R"({"root": {"kind": "mat", "margin": 0.05, "radius": 12, "fill": {"kind": "solid",
      "color": "#1e90ff"}, "shadows": [{"kind": "outset", "color": "#00000080", "blur": 20}],
      "children": [{"kind": "frame", "id": "macos",
                    "children": [{"kind": "image", "radius": 10}, {"kind": "drawing"}]}]}})",
           W, H);
  const LayeredDrawing d = drawing_for(W, H);
  const Bytes pic = picture(W, H);
  set_pass_threads(1);
  const Picture serial = compose_framing_on_cpu(f.painted, pic, W, H, &d, std::nullopt);
  Framed g(R"({"root": {"kind": "mat", "margin": 0.05, "radius": 12, "fill": {"kind": "solid",
      "color": "#1e90ff"}, "shadows": [{"kind": "outset", "color": "#00000080", "blur": 20}],
      "children": [{"kind": "frame", "id": "macos",
                    "children": [{"kind": "image", "radius": 10}, {"kind": "drawing"}]}]}})",
           W, H);
  set_pass_threads(8);
  const Picture parallel = compose_framing_on_cpu(g.painted, pic, W, H, &d, std::nullopt);
  set_pass_threads(std::nullopt);
  EXPECT_EQ(serial.width, parallel.width);
  EXPECT_TRUE(serial.pixels == parallel.pixels);
}

// The compose of a framing without effects as one pass over the whole of each part after the
// other: the drawing on the content, the content through the mask onto the level's back, the
// front along its runs, level after level.
Picture composed_pass_by_pass(const PaintedFraming& framing, Bytes picture, std::uint32_t width,
                              std::uint32_t height, const DrawingPainter& painter) {
  auto view = [](const Bytes& p, std::uint32_t w, std::uint32_t h) {
    return LayerView{p.data(), p.size(), w, h, 0};
  };
  std::optional<Bytes> canvas(std::move(picture));
  std::uint32_t cw = width, ch = height;
  bool pending = true;
  for (const PaintedLevel& level : framing.levels) {
    std::optional<Bytes> b;
    bool skip_holes = false;
    for (const DrawingSlot& slot : level.drawing_slots) {
      if (!slot.drawing_hole) {
        skip_holes = false;
        if (!canvas) continue;
        if (b) {
          blend_layer_rect(*b, cw, ch, view(*canvas, cw, ch), 0, 0);
        } else {
          b = std::move(*canvas);
        }
        canvas.reset();
        continue;
      }
      if (!pending || skip_holes) {
        skip_holes = true;
        continue;
      }
      if (!b) b.emplace(std::size_t(cw) * ch * 4, 0);
      if (level.picture_dx != 0 || level.picture_dy != 0 || cw != width || ch != height) {
        if (auto p = painter.render(width, height))
          blend_layer_rect(*b, cw, ch, view(p->pixels, p->width, p->height), level.picture_dx,
                           level.picture_dy);
      } else {
        blend_placed_layers(*b, cw, ch, painter.layers(width, height));
      }
      pending = false;
    }
    if (b) canvas = std::move(b);
    const LevelCache::Cpu& parts = level.cache->cpu(level);
    Bytes out = parts.back;
    if (canvas) {
      std::optional<LayerView> mask;
      if (level.mask) mask = view(level.mask->pixels, level.mask->width, level.mask->height);
      blend_layer_rect_masked(out, parts.width, parts.height, view(*canvas, cw, ch),
                              level.content_x, level.content_y, mask ? &*mask : nullptr,
                              parts.mask_spans);
    }
    if (level.front)
      blend_layer_spans(out, parts.width, parts.height,
                        view(level.front->pixels, level.front->width, level.front->height),
                        parts.front_spans);
    canvas = std::move(out);
    cw = parts.width;
    ch = parts.height;
  }
  if (pending) {
    const std::int64_t ox = framing.placement ? framing.x : 0;
    const std::int64_t oy = framing.placement ? framing.y : 0;
    if (cw == width && ch == height && ox == 0 && oy == 0) {
      blend_placed_layers(*canvas, cw, ch, painter.layers(width, height));
    } else if (auto p = painter.render(width, height)) {
      blend_layer_rect(*canvas, cw, ch, view(p->pixels, p->width, p->height), ox, oy);
    }
  }
  return {std::move(*canvas), cw, ch};
}

// Levels composed in bands of rows on several threads give the bytes of one pass over the
// whole of each part after the other: rounded content through its mask, a drawing under the
// content and over it, a window frame's front, a shadow, a picture of many bands.
TEST(FramingCompose, BandsOfRowsGiveTheBytesOfWholePasses) {
  struct Case {
    const char* spec;
    std::uint32_t w, h;
  } cases[] = {
      {R"({"root": {"kind": "mat", "margin": 0.1, "radius": 9,
          "fill": {"kind": "solid", "color": "#336699"},
          "children": [{"kind": "image", "radius": 6}, {"kind": "drawing"}]}})",
       67, 41},
      {R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#336699"},
          "children": [{"kind": "drawing"}, {"kind": "image", "radius": 6}]}})",
       640, 1500},
      {R"({"root": {"kind": "mat", "margin": 0.05, "radius": 12,
          "fill": {"kind": "solid", "color": "#1e90ff"},
          "shadows": [{"kind": "outset", "color": "#00000080", "blur": 40}],
          "children": [{"kind": "frame", "id": "macos", "children": [
            {"kind": "image", "radius": 10}, {"kind": "drawing"}]}]}})",
       1280, 720},
  };
  for (const Case& c : cases) {
    Framed f(c.spec, c.w, c.h);
    const LayeredDrawing d = drawing_for(c.w, c.h);
    Bytes pic = picture(c.w, c.h, 9);
    for (std::size_t i = 3; i < pic.size(); i += 4 * 7) pic[i] = std::uint8_t(i);  // some see-through
    const Picture want = composed_pass_by_pass(f.painted, pic, c.w, c.h, d);
    for (const std::size_t threads : {1, 3, 8}) {
      set_pass_threads(threads);
      const Picture got = compose_framing_on_cpu(f.painted, pic, c.w, c.h, &d, std::nullopt);
      ASSERT_EQ(got.width, want.width) << c.spec;
      ASSERT_EQ(got.height, want.height) << c.spec;
      EXPECT_TRUE(got.pixels == want.pixels)
          << c.spec << " on " << threads << " threads differs by "
          << max_difference(got.pixels, want.pixels);
    }
    set_pass_threads(std::nullopt);
  }
}

TEST(FramingCompose, PluginFolderForReference) {
  const auto fx = fs::canonical(plugins() / "fx");
  const std::map<std::string, fs::path, std::less<>> map{{"fx", "/somewhere/fx"}};
  struct Case {
    PluginFolders folders;
    std::string reference;
    std::optional<fs::path> folder;
  } cases[] = {
      {plugins(), "fx/tint", fx},
      {plugins(), "fx", std::nullopt},
      {plugins(), "../fx/tint", std::nullopt},
      {plugins(), "nope/tint", std::nullopt},
      {map, "fx/tint", fs::path("/somewhere/fx")},
      {map, "gx/tint", std::nullopt},
      {std::map<std::string, fs::path, std::less<>>{}, "fx/tint", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plugin_folder_for_ref(c.folders, c.reference), c.folder) << c.reference;
}

TEST(FramingCompose, JobLaidOutForAnotherSizeGivesNoSurface) {
  EffectJob job;
  job.plugin_folders = PluginFolders{plugins()};
  job.effect.id = "fx/tint";
  job.width = 640;
  job.height = 480;
  EXPECT_EQ(open_effect_surface(job, 641, 480), nullptr);
}

TEST(FramingCompose, AnimatedSurfacesLoopTheirTimeAndStillOnesRunAtZero) {
  const double nan = std::nan("");
  struct Case {
    bool animated;
    double loop, at;
    std::optional<double> time;
    double want;
  } cases[] = {
      {true, 2, 0, 5.5, 1.5},  {true, 2, 0, -0.5, 1.5},         {true, 0, 0, 7.25, 7.25},
      {true, 0, 3, std::nullopt, 3}, {false, 2, 3, 5.5, 0}, {true, 2, 0, nan, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(effect_frame_time(c.animated, c.loop, c.at, c.time), c.want)
        << c.animated << " " << c.loop << " " << c.at;
}

// ---- on the GPU and on the CPU ----

TEST(FramingComposeGpu, OnlyDeclaredSurfacesOfPlainPluginsStartAndRunAtTheirOwnSize) {
  REQUIRE_GPU();
  const fs::path fx = plugins() / "fx";
  const auto start = [&](std::string id) {
    LayerRef effect;
    effect.id = std::move(id);
    return make_export_surface(fx, effect, 16, 8, 1, nullptr);
  };
  testkit::LogCapture log;
  EXPECT_EQ(start("fx"), nullptr);  // no surface named
  EXPECT_EQ(start("../fx/tint"), nullptr);
  EXPECT_EQ(start("fx/none"), nullptr);
  // A backdrop of another size at opening is dropped, and said so.
  LayerRef named;
  named.id = "fx/tint";
  Backdrop small;
  small.kind = BackdropKind::level;
  small.width = 4;
  small.height = 2;
  small.rgba.assign(4 * 2 * 4, 255);
  EXPECT_NE(make_export_surface(fx, named, 16, 8, 1, &small), nullptr);
  auto tint = start("fx/tint");
  ASSERT_NE(tint, nullptr);
  // A sheet of another size is not the surface's: no layer, and the surface keeps running.
  auto gpu = gpu::plugin_gpu();
  const Bytes pic = picture(16, 9);
  auto sheet = gpu::Sheet::with_pixels(*gpu, 16, 9, pic.data(), pic.size(), 16 * 4);
  ASSERT_TRUE(sheet.ok()) << sheet.error_text();
  EXPECT_FALSE(run_export_surface_on_sheet(*tint, *gpu, *sheet, nullptr, std::nullopt));
  EXPECT_FALSE(tint->failed());
  // Pixels of another size stop it, and are left as they were.
  Bytes other = pic;
  run_export_surface(*tint, other, 16, 9, nullptr, std::nullopt);
  EXPECT_TRUE(tint->failed());
  EXPECT_EQ(other, pic);
  // Once per surface: a second stopped frame says nothing more.
  run_export_surface(*tint, other, 16, 9, nullptr, std::nullopt);
  std::vector<std::string> said;
  for (const auto& line : log.lines()) {
    if (line.target == "orvane::video_export::surface") said.push_back(line.message);
  }
  EXPECT_EQ(said, (std::vector<std::string>{
                      "export: the plugin fx provides no surface none",
                      "export: the backdrop is 4x2 and the picture 16x8, so fx/tint runs without "
                      "one",
                      "export: the surface fx/tint stopped, so the rest of the clip is its own "
                      "picture: it runs at 16x8 and the picture is 16x9"}));
}

constexpr const char* kGpuCases[] = {
    // Two picture effects, the drawing over the picture.
    R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#336699"},
        "children": [{"kind": "image", "effects": [{"id": "fx/tint"}, {"id": "fx/blur"}]},
                     {"kind": "drawing"}]}})",
    // The drawing under the picture, a level effect over the whole.
    R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#336699"},
        "effects": [{"id": "fx/blur"}],
        "children": [{"kind": "drawing"}, {"kind": "image", "effects": [{"id": "fx/tint",
            "values": {"amount": 0.2}}]}]}})",
    // The drawing hole's own effect, with rounded corners.
    R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#993366"},
        "children": [{"kind": "image", "radius": 6, "effects": [{"id": "fx/tint"}]},
                     {"kind": "drawing", "effects": [{"id": "fx/blur"}]}]}})",
    // An effect that takes the drawing, and a window frame around the picture.
    R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#222222"},
        "children": [{"kind": "frame", "id": "macos", "effects": [{"id": "fx/blur"}],
          "children": [{"kind": "image", "effects": [{"id": "fx/ink"}]}, {"kind": "drawing"}]}]}})",
};

TEST(FramingComposeGpu, GpuAndCpuPathsAgree) {
  REQUIRE_GPU();
  const testing::SoftwareGpuComposes everywhere;
  const std::uint32_t W = 64, H = 40;
  for (const char* spec : kGpuCases) {
    Framed f(spec, W, H);
    ASSERT_GE(count_framing_effects(f.painted), 2u) << spec;
    const LayeredDrawing d = drawing_for(W, H);
    const Bytes pic = picture(W, H);
    const Picture cpu = compose_framing_on_cpu(f.painted, pic, W, H, &d, std::nullopt);
    const Picture gpu = compose_framing(f.painted, pic, W, H, &d, std::nullopt);
    EXPECT_FALSE(gpu_compose_fallback_warned()) << spec;
    ASSERT_EQ(gpu.width, cpu.width) << spec;
    ASSERT_EQ(gpu.height, cpu.height) << spec;
    EXPECT_LE(max_difference(gpu.pixels, cpu.pixels), 1) << spec;
    // The effects did run.
    const Picture plain =
        compose_framing_on_cpu(without_effects(f.painted), pic, W, H, &d, std::nullopt);
    EXPECT_GT(max_difference(cpu.pixels, plain.pixels), 8) << spec;
  }
}

// Effects one after the other over sheets give the bytes they give one by one through memory,
// with the same answer on the drawing; and a compose that runs them so gives the bytes of the
// effects run by hand on the picture and the framing composed without them.
TEST(FramingComposeGpu, ChainedEffectsGiveTheBytesOfOneAfterTheOther) {
  REQUIRE_GPU();
  struct Case {
    const char* spec;
    std::uint32_t w, h;
    bool keeps_drawing;
  } cases[] = {
      {R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#336699"},
          "children": [{"kind": "image", "effects": [{"id": "fx/tint"}, {"id": "fx/blur"}]},
                       {"kind": "drawing"}]}})",
       67, 41, true},
      {R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#336699"},
          "children": [{"kind": "image", "effects": [{"id": "fx/blur"}, {"id": "fx/ink"},
              {"id": "fx/tint", "values": {"amount": 0.2}}, {"id": "fx/blur"}]},
                       {"kind": "drawing"}]}})",
       130, 75, false},
      {R"({"root": {"kind": "mat", "margin": 0.05, "radius": 12,
          "fill": {"kind": "solid", "color": "#1e90ff"},
          "shadows": [{"kind": "outset", "color": "#00000080", "blur": 40}],
          "children": [{"kind": "frame", "id": "macos", "children": [
            {"kind": "image", "radius": 10, "effects": [{"id": "fx/tint"}, {"id": "fx/blur"}]},
            {"kind": "drawing"}]}]}})",
       1280, 720, true},
  };
  for (const Case& c : cases) {
    Framed f(c.spec, c.w, c.h);
    ASSERT_GE(f.painted.picture_effects.size(), 2u) << c.spec;
    const LayeredDrawing d = drawing_for(c.w, c.h);
    const DrawingContext on_picture{&d, c.w, c.h, c.w, c.h, 0, 0};
    const Bytes pic = picture(c.w, c.h, 5);
    Bytes one_by_one = pic;
    bool keeps = true;
    for (const EffectJob& job : f.painted.picture_effects)
      keeps = apply_effect_with_drawing(job, one_by_one, c.w, c.h, on_picture, std::nullopt) &&
              keeps;
    Bytes chained = pic;
    EXPECT_EQ(apply_effects_with_drawing(f.painted.picture_effects, chained, c.w, c.h, on_picture,
                                         std::nullopt),
              c.keeps_drawing)
        << c.spec;
    EXPECT_EQ(keeps, c.keeps_drawing) << c.spec;
    EXPECT_GT(max_difference(one_by_one, pic), 8) << c.spec;  // the effects did run
    EXPECT_TRUE(chained == one_by_one) << c.spec << " differs by "
                                       << max_difference(chained, one_by_one);
    if (!c.keeps_drawing) continue;
    const Picture composed = compose_framing_on_cpu(f.painted, pic, c.w, c.h, &d, std::nullopt);
    const Picture by_hand =
        compose_framing_on_cpu(without_effects(f.painted), one_by_one, c.w, c.h, &d, std::nullopt);
    ASSERT_EQ(composed.width, by_hand.width) << c.spec;
    EXPECT_TRUE(composed.pixels == by_hand.pixels)
        << c.spec << " differs by " << max_difference(composed.pixels, by_hand.pixels);
  }
}

TEST(FramingComposeGpu, AnEffectThatTakesTheDrawingDrawsItOnce) {
  REQUIRE_GPU();
  const std::uint32_t W = 64, H = 40;
  Framed f(R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#000"},
      "children": [{"kind": "image", "effects": [{"id": "fx/ink"}]}, {"kind": "drawing"}]}})",
           W, H);
  const LayeredDrawing d = drawing_for(W, H);
  Bytes black(std::size_t(W) * H * 4, 0);
  for (std::size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  const Picture out = compose_framing_on_cpu(f.painted, black, W, H, &d, std::nullopt);
  // The half-clear green square is mixed in by the effect alone (about 50 over black); laid
  // over once more by the compose it would pass 120.
  const std::uint8_t* p = pixel_at(out, f.painted.x + W / 2 + 1, f.painted.y + H / 2 + 1);
  EXPECT_GT(p[1], 20);
  EXPECT_LT(p[1], 90);
  // The red bar, which the effect also mixed in, is there once: full red.
  EXPECT_GT(pixel_at(out, f.painted.x + 5, f.painted.y + 3)[0], 200);
}

TEST(FramingComposeGpu, EffectSurfaceRegistry) {
  REQUIRE_GPU();
  reset_painter_slot();
  auto& registry = effect_surface_registry();
  EffectJob job;
  job.plugin_folders = PluginFolders{plugins()};
  job.effect.id = "fx/tint";
  job.effect.values = *json::parse(R"({"amount": 0.5})");
  job.width = 32;
  job.height = 16;
  job.shared_surfaces = true;
  job.backdrop = Backdrop{BackdropKind::level, Bytes(32 * 16 * 4, 9), 32, 16};
  const std::size_t started = EffectSurface::started_count();

  EffectSurface* first;
  {
    auto a = open_effect_surface(job, 32, 16);
    ASSERT_TRUE(a);
    first = a.get();
    // Held by a compose: not handed out again; a second starts and both are kept.
    auto b = open_effect_surface(job, 32, 16);
    ASSERT_TRUE(b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(registry.entries.size(), 2u);
  }
  EXPECT_EQ(EffectSurface::started_count(), started + 2);
  {
    // Idle again, and only the values changed: the most recent surface comes back.
    job.effect.values = *json::parse(R"({"amount": 0.9})");
    auto c = open_effect_surface(job, 32, 16);
    ASSERT_TRUE(c);
    EXPECT_EQ(EffectSurface::started_count(), started + 2);
    EXPECT_EQ(registry.entries.front().effect.values, job.effect.values);
  }
  {
    // Another size with a backdrop to feed: resized, not started anew.
    EffectJob big = job;
    big.width = 40;
    big.height = 20;
    big.backdrop = Backdrop{BackdropKind::level, Bytes(40 * 20 * 4, 9), 40, 20};
    auto d = open_effect_surface(big, 40, 20);
    ASSERT_TRUE(d);
    EXPECT_EQ(EffectSurface::started_count(), started + 2);
    EXPECT_EQ(d->size(), (std::pair<std::uint32_t, std::uint32_t>{40, 20}));
  }
  {
    // Another size and nothing to feed: a new surface instead, the old entry dropped.
    EffectJob bare = job;
    bare.backdrop.reset();
    bare.width = 24;
    bare.height = 24;
    const std::size_t before = registry.entries.size();
    auto e = open_effect_surface(bare, 24, 24);
    ASSERT_TRUE(e);
    EXPECT_LE(registry.entries.size(), before + 1);
  }
  (void)first;
  // Thirteen different effects leave twelve entries.
  reset_painter_slot();
  for (int i = 0; i < 13; ++i) {
    EffectJob k = job;
    k.scale = 1 + i;
    (void)open_effect_surface(k, 32, 16);
  }
  EXPECT_EQ(registry.entries.size(), kEffectRegistryEntries);
  reset_painter_slot();
  EXPECT_EQ(EffectSurface::started_count(), started);
}

// One full-size premultiplied layer, all clear.
struct ClearLayer : DrawingPainter {
  std::optional<pixels::RgbaPicture> render(std::uint32_t, std::uint32_t) const override {
    return std::nullopt;
  }
  std::vector<PlacedLayer> layers(std::uint32_t w, std::uint32_t h) const override {
    PlacedLayer l;
    l.owned.assign(std::size_t(w) * h * 4, 0);
    l.stride = std::size_t(w) * 4;
    l.width = w;
    l.height = h;
    l.premultiplied = true;
    std::vector<PlacedLayer> out;
    out.push_back(std::move(l));
    return out;
  }
};

// On a GPU that renders in software the CPU path composes even a framing of two effects: it
// is the faster there. Its pixels are exactly the CPU path's and no level goes to the GPU.
TEST(FramingComposeGpu, ASoftwareGpuLeavesTheComposeToTheCpu) {
  REQUIRE_GPU();
  if (!gpu::plugin_gpu()->software_adapter()) GTEST_SKIP() << "the GPU is not a software one";
  const std::uint32_t W = 64, H = 40;
  Framed f(kGpuCases[0], W, H);
  const LayeredDrawing d = drawing_for(W, H);
  const Bytes pic = picture(W, H);
  const Picture out = compose_framing(f.painted, pic, W, H, &d, std::nullopt);
  EXPECT_EQ(out.pixels, compose_framing_on_cpu(f.painted, pic, W, H, &d, std::nullopt).pixels);
  for (const PaintedLevel& level : f.painted.levels) EXPECT_FALSE(level.cache->gpu_built());
  EXPECT_FALSE(gpu_compose_fallback_warned());
  EXPECT_EQ(compose_gpu(&d, 2, 2, false), nullptr);
  EXPECT_NE(compose_gpu(&d, 2, 2, true), nullptr);
  EXPECT_EQ(compose_gpu(nullptr, 2, 2, true), nullptr);
  EXPECT_EQ(compose_gpu(&d, 1, 2, true), nullptr);
}

TEST(FramingComposeGpu, DrawingSheets) {
  REQUIRE_GPU();
  auto gpu = gpu::plugin_gpu();
  auto none = drawing_sheet(*gpu, ClearLayer{}, 16, 8);
  ASSERT_TRUE(none.ok()) << none.error_text();
  EXPECT_FALSE(*none);  // nothing to lay: the drawing counts as done

  const LayeredDrawing d = drawing_for(16, 8);
  auto some = drawing_sheet(*gpu, d, 16, 8);
  ASSERT_TRUE(some.ok()) << some.error_text();
  ASSERT_TRUE(*some);
  Bytes back(16 * 8 * 4);
  ASSERT_TRUE(gpu::read_sheet_pixels(*gpu, **some, back.data(), back.size(), 16 * 4).ok());
  EXPECT_EQ(back, d.render(16, 8)->pixels);
}

TEST(FramingComposeWithoutGpu, EffectsAreSkippedOnTheCpuPath) {
  if (!gpu_switched_off()) GTEST_SKIP() << "runs with ORVANE_GPU=off";
  const std::uint32_t W = 64, H = 40;
  Framed f(kGpuCases[0], W, H);
  const LayeredDrawing d = drawing_for(W, H);
  const Bytes pic = picture(W, H);
  const Picture out = compose_framing(f.painted, pic, W, H, &d, std::nullopt);
  const Picture plain =
      compose_framing_on_cpu(without_effects(f.painted), pic, W, H, &d, std::nullopt);
  EXPECT_FALSE(gpu_compose_fallback_warned());  // no device: nothing is logged
  EXPECT_EQ(out.pixels, plain.pixels);
}

}  // namespace
}  // namespace orvane::framing
