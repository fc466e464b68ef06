// The framing preview on the sample picture: fitting the box, the answer's header, the bare
// framing, refusals of previews past the size bound, and the moment its plugin layers get (the
// preview time and the sample pointer).
#include "framing/preview.hpp"

#include <gtest/gtest.h>

#include "framing/still_painter.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/plugin_api/sample.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::framing {
namespace {

std::pair<std::uint32_t, std::uint32_t> header(const std::vector<std::uint8_t>& b) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
  };
  return {u32(0), u32(4)};
}

json::Value preview_spec(std::string_view text) {
  return json::parse(text).value();
}

TEST(SampleFramingPreview, FitsTheBox) {
  auto ws = new_framing_workspace();
  const json::Value framed = preview_spec(R"({"root": {"kind": "mat", "margin": 0.1,
      "fill": {"kind": "solid", "color": "#1e90ff"}, "children": [{"kind": "image"}]}})");
  struct Case {
    std::uint32_t bw, bh;
    std::uint32_t max_w, max_h;
  } cases[] = {{0, 0, 1, 1}, {400, 300, 400, 300}, {100, 1000, 100, 1000}};
  for (const auto& c : cases) {
    auto out =
        render_sample_framing_preview({std::nullopt, framed, c.bw, c.bh}, *ws, std::nullopt, {});
    ASSERT_TRUE(out.ok()) << out.error_text();
    const auto [w, h] = header(*out);
    EXPECT_GE(w, 1u);
    EXPECT_GE(h, 1u);
    EXPECT_LE(w, std::max(c.max_w, 3u)) << c.bw;
    EXPECT_LE(h, std::max(c.max_h, 3u)) << c.bh;
    EXPECT_EQ(out->size(), 8 + std::size_t(w) * h * 4);
  }
  const FramingTree tree = read_framing_tree(framed);
  EXPECT_EQ(sample_preview_scale(tree, 1000000, 1000000, *ws), 4);
  EXPECT_EQ(sample_preview_scale(tree, 0, 0, *ws), 0.0025);
}

TEST(SampleFramingPreview, BareFramingIsTheSampleAtTheFittedSize) {
  auto ws = new_framing_workspace();
  auto out = render_sample_framing_preview(
      {std::nullopt, preview_spec(R"({"root": {"kind": "mat", "children": [{"kind": "image"}]}})"),
       320, 400},
      *ws, std::nullopt, {});
  ASSERT_TRUE(out.ok());
  const auto [w, h] = header(*out);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 200u);
  auto sample = canvas::Canvas2d::new_raster_canvas_rgba(320, 200);
  plugin_api::paint_sample_picture(sample, 0, 0, 320, 200);
  const auto expected = sample.read_rgba();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out->begin() + 8));
}

TEST(SampleFramingPreview, FramedPreviewShowsTheGround) {
  auto ws = new_framing_workspace();
  auto out =
      render_sample_framing_preview({1.0, preview_spec(R"({"root": {"kind": "mat", "margin": 0.1,
          "fill": {"kind": "solid", "color": "#1e90ff"}, "children": [{"kind": "image"}]}})"),
                                     720, 480},
                                    *ws, std::nullopt, {});
  ASSERT_TRUE(out.ok());
  const auto [w, h] = header(*out);
  EXPECT_EQ(w, 720u);
  EXPECT_EQ(h, 480u);
  EXPECT_EQ(std::vector<std::uint8_t>(out->begin() + 8, out->begin() + 12),
            (std::vector<std::uint8_t>{0x1e, 0x90, 0xff, 255}));
}

// The fixture plugin "glow": the frame "halo" reads two seconds of pointer, the ground "clock"
// is animated with a loop of 2 s and a still instant of 3 s and draws a bar 10 px per second.
std::unique_ptr<FramingWorkspace> glow_workspace() {
  return plugin_framing_workspace(
      PluginFolders{std::filesystem::path(ORVANE_FRAMING_LAYER_PLUGINS)});
}

TEST(SampleFramingPreview, MomentsOfPreviewFrames) {
  auto ws = glow_workspace();
  const json::Value halo =
      preview_spec(R"({"frame": {"id": "glow/halo", "values": {"width": 12}}})");
  const json::Value clock = preview_spec(R"({"background": {"margin": 0.5,
      "fill": {"kind": "preset", "id": "glow/clock"}}})");
  const json::Value plain = preview_spec(R"({"background": {"margin": 0.1,
      "fill": {"kind": "solid", "color": "#1e90ff"}}})");
  struct Case {
    const char* name;
    const json::Value* spec;
    std::optional<double> time;
    bool moment, pointer;
  } cases[] = {
      {"pointer frame without a time", &halo, std::nullopt, true, true},
      {"pointer frame at a time", &halo, 4.0, true, true},
      {"animated ground at a time", &clock, 5.0, true, false},
      {"animated ground without a time", &clock, std::nullopt, false, false},
      {"no plugin layer at a time", &plain, 1.5, true, false},
      {"no plugin layer without a time", &plain, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FramingTree tree = read_framing_tree(*c.spec);
    const FramingLayout layout = lay_out_framing(tree, 320, 180, 1, 1, *ws);
    const auto moment = paint_preview_pointer(tree, layout, c.time, *ws);
    ASSERT_EQ(moment.has_value(), c.moment);
    if (!moment) continue;
    EXPECT_EQ(moment->t, c.time);
    ASSERT_EQ(moment->pointer.is_object(), c.pointer);
    if (!c.pointer) {
      EXPECT_TRUE(moment->pointer.is_null());
      continue;
    }
    // The sample path ends at (232, 64) of 320 x 180, here the picture's own size, placed
    // inside the 12 px frame.
    EXPECT_EQ(layout.picture_x, 12);
    const json::Value& p = moment->pointer;
    EXPECT_EQ(p["x"].get<double>(), 244);
    EXPECT_EQ(p["y"].get<double>(), 76);
    EXPECT_EQ(p["inside"], json::Value(true));
    ASSERT_FALSE(p["path"].empty());
    EXPECT_EQ(p["path"].back()["x"].get<double>(), 244);
    EXPECT_EQ(p["path"].back()["age"].get<double>(), 0);
    ASSERT_EQ(p["presses"].size(), 1u);  // the held press, 0.65 s old
    EXPECT_EQ(p["presses"][0]["button"], json::Value("primary"));
    EXPECT_TRUE(p["presses"][0]["held"].is_null());
    EXPECT_EQ(p["scroll"].size(), 2u);
    // What the frame's scene receives: the pointer moved into its box at the artifact's origin.
    const auto entry = pointer_input(moment, 2, 0, 0);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["x"].get<double>(), 244);
    EXPECT_EQ((*entry)["presses"].size(), 1u);
  }
}

TEST(SampleFramingPreview, AnimatedLayersFollowThePreviewTime) {
  auto ws = glow_workspace();
  const json::Value clock = preview_spec(R"({"background": {"margin": 0.5,
      "fill": {"kind": "preset", "id": "glow/clock"}}})");
  // The length of the clock's bar along the preview's first row.
  auto bar = [&](std::optional<double> t) {
    auto out = render_sample_framing_preview({t, clock, 640, 400}, *ws, std::nullopt, {});
    EXPECT_TRUE(out.ok()) << out.error_text();
    if (!out.ok()) return -1;
    const auto [w, h] = header(*out);
    int length = 0;
    while (length < int(w) && (*out)[8 + std::size_t(length) * 4 + 3] == 255) ++length;
    return length;
  };
  EXPECT_EQ(bar(0.5), 5);
  EXPECT_EQ(bar(1.5), 15);
  EXPECT_EQ(bar(2.5), 5);            // wrapped into the loop of 2 s
  EXPECT_EQ(bar(std::nullopt), 10);  // the still instant, 3 s, wrapped
  EXPECT_TRUE(ws->notes().entries().empty());
}

}  // namespace
}  // namespace orvane::framing
