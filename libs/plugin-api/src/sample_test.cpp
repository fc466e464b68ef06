#include "orvane/plugin_api/sample.hpp"

#include <gtest/gtest.h>

namespace orvane::plugin_api {
namespace {

TEST(SamplePictures, PaintWithinTheirRectangleAndLeaveTheStateAsFound) {
  for (auto [w, h] : {std::pair{100, 60}, std::pair{1600, 200}, std::pair{640, 400}}) {
    auto c = canvas::Canvas2d::new_raster_canvas_rgba(w + 20, h + 20);
    c.set_fill_style("#123456");
    const auto before = c.state().fill_style.color;
    paint_sample_picture(c, 10, 10, w, h);
    paint_sample_pointer(c, 10, 10, w, h);
    EXPECT_EQ(c.save_depth(), 0u);
    EXPECT_EQ(c.state().fill_style.color, before);
    auto px = c.read_rgba();
    auto alpha = [&](int x, int y) { return px[(std::size_t(y) * (w + 20) + x) * 4 + 3]; };
    EXPECT_EQ(alpha(5, 5), 0) << "outside the rectangle";
    EXPECT_EQ(alpha(10 + w / 2, 10 + h / 2), 255);
    EXPECT_EQ(alpha(10 + w - 1, 10 + h - 1), 255);
  }
}

}  // namespace
}  // namespace orvane::plugin_api
