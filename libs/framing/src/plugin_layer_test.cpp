// Plugin frames and grounds from a real plugin folder (testdata/plugins/glow): loading,
// geometry answers, drawing with the pointer and picture params, and faulty plugins.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/framing/paint.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/plugin_api/manifest.hpp"

namespace orvane::framing {
namespace {

const std::string kPlugins = std::string(ORVANE_FRAMING_TESTDATA) + "/plugins";

json::Value lj(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A workspace over the fixture plugins folder; counts the source's calls.
std::unique_ptr<FramingWorkspace> glow_workspace(int* calls = nullptr) {
  return FramingWorkspace::with_source(
      [calls](LayerKind kind,
              std::string_view reference) -> std::optional<plugin_api::ProvidedItem> {
        if (calls) ++*calls;
        const size_t slash = reference.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string plugin(reference.substr(0, slash));
        if (plugin != "glow") return std::nullopt;
        return plugin_api::read_provided_items(kPlugins + "/" + plugin,
                                               kind == LayerKind::frames ? "frames" : "grounds",
                                               reference.substr(slash + 1));
      });
}

std::array<int, 4> pixel(const canvas::Canvas2d& c, int x, int y) {
  const auto px = c.read_rgba();
  const uint8_t* p = &px[(size_t(y) * c.width() + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(FramingPluginLayers, FrameGeometryAndDrawing) {
  int calls = 0;
  auto ws = glow_workspace(&calls);
  const FramingTree tree = read_framing_tree(
      lj(R"({"frame": {"id": "glow/halo", "values": {"width": 12, "color": "#ff0000"}}})"));
  const FramingLayout layout = lay_out_framing(tree, 100, 60, 1, 1, *ws);
  EXPECT_EQ(layout.width, 124);
  EXPECT_EQ(layout.height, 84);
  EXPECT_EQ(layout.picture_x, 12);
  const FramingLevel& level = layout.levels[0];
  EXPECT_EQ(level.boxes[0].outer_radii, (Radii{14, 14, 14, 14}));
  EXPECT_EQ(level.content_radii, (Radii{4, 4, 4, 4}));
  EXPECT_EQ(pointer_history_span(tree, *ws), 2);
  EXPECT_TRUE(level_is_live(tree, level, *ws));

  // Two seconds of pointer: the older press is dropped, the pointer is moved into the box.
  FrameMoment moment;
  moment.t = 3;
  moment.pointer = lj(R"({"x": 5, "y": 40, "inside": false,
      "presses": [{"x": 1, "y": 1, "age": 1}, {"x": 2, "y": 2, "age": 5}]})");
  FramingPictures none;
  FramingPaint paint{&tree, &none, ws.get(), moment};
  canvas::Canvas2d back = canvas::Canvas2d::new_raster_canvas_rgba(124, 84);
  paint_framing_back(back, level, paint);
  EXPECT_EQ(back.save_depth(), 0u);
  EXPECT_EQ(pixel(back, 2, 20), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(back, 5, 40), (std::array<int, 4>{255, 255, 255, 255}));
  canvas::Canvas2d front = canvas::Canvas2d::new_raster_canvas_rgba(124, 84);
  paint_framing_front(front, level, paint);
  // The "light" tone declared by the plugin: the foreground is dark.
  EXPECT_EQ(pixel(front, 14, 14), (std::array<int, 4>{0x1c, 0x1c, 0x1e, 255}));
  EXPECT_EQ(pixel(front, 30, 30)[3], 0);
  EXPECT_TRUE(ws->notes().entries().empty());
  EXPECT_EQ(calls, 1);  // one lookup for every use of the reference
}

TEST(FramingPluginLayers, GeometryAnswersAreCachedAndClamped) {
  auto ws = glow_workspace();
  FramingPluginLayer* counter = ws->frame_layer("glow/counter");
  ASSERT_NE(counter, nullptr);
  const json::Value values = lj(R"({"a": 1})");
  EXPECT_EQ(counter->geometry(values, 10).insets[0], 1);
  EXPECT_EQ(counter->geometry(values, 10).insets[0], 1);  // the same input is not asked again
  EXPECT_EQ(counter->geometry(values, 11).insets[0], 2);
  const FrameGeometry g = counter->geometry(values, 10);
  EXPECT_EQ(g.insets, (std::array<double, 4>{3, 3, 3, 3}));
  EXPECT_EQ(g.corners, (std::array<double, 4>{10, 10, 10, 10}));
  EXPECT_EQ(g.outer, (std::array<double, 4>{13, 13, 13, 13}));

  FramingPluginLayer* wrong = ws->frame_layer("glow/wrong");
  ASSERT_NE(wrong, nullptr);
  const FrameGeometry w = wrong->geometry(json::Value(), 10);
  EXPECT_EQ(w.insets, (std::array<double, 4>{512, 0, 0, 0}));
  EXPECT_EQ(w.corners, (std::array<double, 4>{1, 0, 3, 4096}));
  EXPECT_EQ(w.outer, (std::array<double, 4>{522, 522, 522, 522}));
  EXPECT_TRUE(ws->notes().entries().empty());
}

TEST(FramingPluginLayers, FaultsLeaveOneNote) {
  auto ws = glow_workspace();
  // A frame without geometry does not load; the same item as a ground does.
  EXPECT_EQ(ws->frame_layer("glow/flat"), nullptr);
  EXPECT_EQ(ws->frame_layer("glow/flat"), nullptr);
  ASSERT_EQ(ws->notes().entries().size(), 1u);
  EXPECT_EQ(ws->notes().entries()[0].stage, "load");
  EXPECT_NE(ws->notes().entries()[0].text.find("the plugin exports no geometry"), std::string::npos)
      << ws->notes().entries()[0].text;
  EXPECT_EQ(ws->notes().entries()[0].label, "frames/flat");
  EXPECT_NE(ws->ground_layer("glow/flat"), nullptr);

  // A thrown geometry: broken, the fallback geometry, one note however often it is laid out.
  const FramingTree thrown = read_framing_tree(lj(R"({"frame": {"id": "glow/thrower"},
      "radius": 5})"));
  for (int i = 0; i < 3; ++i) {
    const FramingLayout l = lay_out_framing(thrown, 100, 60, 1, 1, *ws);
    EXPECT_EQ(l.width, 100);
    EXPECT_EQ(l.levels[0].boxes[0].outer_radii, (Radii{5, 5, 5, 5}));
  }
  EXPECT_TRUE(ws->frame_layer("glow/thrower")->broken());
  ASSERT_EQ(ws->notes().entries().size(), 2u);
  EXPECT_EQ(ws->notes().entries()[1].stage, "ask");
  EXPECT_EQ(ws->notes().entries()[1].count, 1u);

  // An endless draw runs out of its budget once, then draws nothing.
  const FramingTree spinning = read_framing_tree(lj(R"({"frame": {"id": "glow/spinner"}})"));
  const FramingLayout l = lay_out_framing(spinning, 40, 30, 1, 1, *ws);
  FramingPictures none;
  FramingPaint paint{&spinning, &none, ws.get(), std::nullopt};
  for (int i = 0; i < 2; ++i) {
    canvas::Canvas2d back = canvas::Canvas2d::new_raster_canvas_rgba(48, 38);
    paint_framing_back(back, l.levels[0], paint);
    EXPECT_EQ(back.save_depth(), 0u);
  }
  EXPECT_TRUE(ws->frame_layer("glow/spinner")->broken());
  ASSERT_EQ(ws->notes().entries().size(), 3u);
  EXPECT_TRUE(ws->notes().entries()[2].budget.has_value());
  EXPECT_EQ(ws->notes().entries()[2].count, 1u);
}

TEST(FramingPluginLayers, GroundWithPictureParam) {
  auto ws = glow_workspace();
  const FramingTree tree = read_framing_tree(lj(R"({"background": {"margin": 0.5,
      "fill": {"kind": "preset", "id": "glow/photo",
               "values": {"photo": {"path": "/p/a.png", "version": "v1"}}}}})"));
  const auto wanted = picture_params_on_path(tree, *ws);
  ASSERT_EQ(wanted.size(), 1u);
  EXPECT_EQ(wanted[0], (PictureParam{"/p/a.png", "v1", 256}));
  FramingPictures pictures;
  std::vector<uint8_t> px(size_t(4) * 4 * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 255, px[i + 1] = 255, px[i + 3] = 255;
  pictures.plugin[{"/p/a.png", "v1"}] = *canvas::image_from_rgba(4, 4, px, false);
  const FramingLayout layout = lay_out_framing(tree, 40, 40, 1, 1, *ws);
  FramingPaint paint{&tree, &pictures, ws.get(), std::nullopt};
  canvas::Canvas2d back = canvas::Canvas2d::new_raster_canvas_rgba(80, 80);
  paint_framing_back(back, layout.levels[0], paint);
  EXPECT_EQ(pixel(back, 4, 4), (std::array<int, 4>{0x0f, 0x76, 0x6e, 255}));
  EXPECT_EQ(pixel(back, 40, 40), (std::array<int, 4>{255, 255, 0, 255}));
  EXPECT_TRUE(ws->notes().entries().empty());
}

TEST(FramingPluginLayers, PointerInputAndParams) {
  EXPECT_FALSE(pointer_input(std::nullopt, -1, 0, 0));
  EXPECT_EQ(json::write(*pointer_input(std::nullopt, 0, 5, 5)),
            R"({"x":0,"y":0,"inside":false,"path":[],"presses":[],"scroll":[]})");
  FrameMoment m;
  m.pointer = lj(R"({"x": 130, "y": 50, "inside": 1,
      "path": [{"x": 90, "y": 40, "age": 0.5, "inside": true}, {"x": 1, "y": 1}],
      "presses": [{"button": 0, "x": 120, "y": 60, "upX": 125, "upY": 61, "age": 0.2},
                  {"button": 1, "age": 3}, 7],
      "scroll": [{"x": 100, "y": 40, "dx": 1, "dy": -2, "age": 0}]})");
  EXPECT_EQ(json::write(*pointer_input(m, 1, 100, 40)),
            R"({"x":30.0,"y":10.0,"inside":1,"path":[{"x":-10.0,"y":0.0,"age":0.5,)"
            R"("inside":true},{"x":-99.0,"y":-39.0,"age":0.0,"inside":false}],)"
            R"("presses":[{"button":0,"x":20.0,"y":20.0,"upX":25.0,"upY":21.0,"age":0.2},)"
            R"({"x":-100.0,"y":-40.0,"upX":-100.0,"upY":-40.0}],)"
            R"("scroll":[{"x":0.0,"y":0.0,"dx":1.0,"dy":-2.0,"age":0.0}]})");
  EXPECT_EQ(json::write((*pointer_input(m, 0, 0, 0))["path"]),
            R"([{"x":1.0,"y":1.0,"age":0.0,"inside":false}])");

  using plugin_api::new_length_param;
  using plugin_api::new_param;
  using plugin_api::ParamKind;
  const std::vector<plugin_api::ParamSpec> decls = {
      new_length_param("len", 0, 40, 8),
      new_param("on", ParamKind::toggle, true),
      new_param("pic", ParamKind::picture, json::Value()),
      new_param("seed", ParamKind::seed, 3),
  };
  struct Case {
    const char* values;
    const char* params;
  } cases[] = {
      {"{}", R"({"len":8.0,"on":true,"pic":{"path":"","version":""},"seed":0.0})"},
      {R"({"len": 50, "on": false, "pic": {"path": "a", "version": "b"}, "seed": 7.9})",
       R"({"len":40.0,"on":false,"pic":{"path":"a","version":"b"},"seed":7.0})"},
      {R"({"len": "x", "on": 1, "seed": -1})",
       R"({"len":8.0,"on":true,"pic":{"path":"","version":""},"seed":0.0})"},
      {R"({"seed": 4294967297})",
       R"({"len":8.0,"on":true,"pic":{"path":"","version":""},"seed":1.0})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::write(resolve_layer_params(lj(c.values), decls)), c.params) << c.values;
}

}  // namespace
}  // namespace orvane::framing

namespace orvane::framing {
namespace {

// Run twice by the test command: with the GPU, and with ORVANE_GPU=off.
TEST(FramingShaderLayers, ShaderGroundMatchesItsTwinOrSaysItHasNoGpu) {
  auto ws = glow_workspace();
  EXPECT_EQ(ws->ground_layer("glow/noshader"), nullptr);  // webgpu without a shader
  ASSERT_EQ(ws->notes().entries().size(), 1u);
  auto paint_ground = [&](std::string_view id) {
    json::Value spec = lj(R"({"background": {"margin": 0.25}})");
    spec["background"]["fill"] = lj(R"({"kind": "preset"})");
    spec["background"]["fill"]["id"] = std::string(id);
    const FramingTree tree = read_framing_tree(spec);
    const FramingLayout layout = lay_out_framing(tree, 40, 40, 1, 1, *ws);
    FramingPictures none;
    FramingPaint paint{&tree, &none, ws.get(), std::nullopt};
    canvas::Canvas2d back = canvas::Canvas2d::new_raster_canvas_rgba(60, 60);
    paint_framing_back(back, layout.levels[0], paint);
    return back.read_rgba();
  };
  const auto twin = paint_ground("glow/wash-2d");
  const auto shader = paint_ground("glow/wash");
  const auto again = paint_ground("glow/wash");
  const auto block = paint_ground("glow/block");
  if (gpu::plugin_gpu() == nullptr) {
    for (uint8_t v : shader) ASSERT_EQ(v, 0);
    for (uint8_t v : block) ASSERT_EQ(v, 0);
    ASSERT_EQ(ws->notes().entries().size(), 3u);
    for (size_t i : {1, 2}) {
      EXPECT_EQ(ws->notes().entries()[i].text,
                "this is a shader layer and this surface has no GPU, so it drew nothing here");
      EXPECT_EQ(ws->notes().entries()[i].count, 1u);
    }
    EXPECT_FALSE(ws->ground_layer("glow/wash")->broken());
    return;
  }
  // The block mesh covers the middle of its ground, not the corners.
  EXPECT_EQ(block[(size_t(30) * 60 + 30) * 4 + 3], 255);
  EXPECT_EQ(block[3], 0);
  ASSERT_EQ(shader.size(), twin.size());
  int worst = 0;
  for (size_t i = 0; i < shader.size(); ++i) worst = std::max(worst, std::abs(shader[i] - twin[i]));
  EXPECT_LE(worst, 2);
  EXPECT_EQ(again, shader);
  EXPECT_EQ(ws->notes().entries().size(), 1u) << ws->notes().entries().back().text;
}

}  // namespace
}  // namespace orvane::framing

namespace orvane::framing {
namespace {

TEST(FramingPluginLayers, LayerTime) {
  auto ws = glow_workspace();
  auto bar = [&](std::string_view id, std::optional<double> t) {
    json::Value spec = lj(R"({"background": {"margin": 0.5}})");
    spec["background"]["fill"] = lj(R"({"kind": "preset"})");
    spec["background"]["fill"]["id"] = std::string(id);
    const FramingTree tree = read_framing_tree(spec);
    const FramingLayout layout = lay_out_framing(tree, 40, 40, 1, 1, *ws);
    FramingPictures none;
    std::optional<FrameMoment> moment;
    if (t) moment = FrameMoment{t, json::Value()};
    FramingPaint paint{&tree, &none, ws.get(), moment};
    canvas::Canvas2d back = canvas::Canvas2d::new_raster_canvas_rgba(80, 80);
    paint_framing_back(back, layout.levels[0], paint);
    const auto px = back.read_rgba();
    int length = 0;
    while (length < 80 && px[size_t(length) * 4 + 3] == 255) ++length;
    return length;
  };
  EXPECT_EQ(bar("glow/clock", 5.0), 10);           // 5 s in a loop of 2: 1 s
  EXPECT_EQ(bar("glow/clock", -0.5), 15);          // 1.5 s
  EXPECT_EQ(bar("glow/clock", std::nullopt), 10);  // "at" 3 wrapped: 1 s
  EXPECT_EQ(bar("glow/still-clock", 5.0), 0);      // not animated: 0
}

}  // namespace
}  // namespace orvane::framing
