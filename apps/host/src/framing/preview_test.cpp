// The framing preview on the sample picture: fitting the box, the answer's header, the bare
// framing, and refusals of previews past the size bound.
#include "framing/preview.hpp"

#include <gtest/gtest.h>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/plugin_api/sample.hpp"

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

}  // namespace
}  // namespace orvane::framing
