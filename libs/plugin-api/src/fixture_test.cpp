// The fixture plugins drawn through the runtime, against the same scenes drawn directly on the
// canvas and against reviewed pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/runtime.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::plugin_api {
namespace {
namespace fs = std::filesystem;
using canvas::Canvas2d;

fs::path testdata() {
  return fs::path(ORVANE_PLUGIN_TESTDATA);
}

// The reviewed picture `name` matches `canvas` (a channel may differ by 2).
void expect_reviewed(const Canvas2d& canvas, const std::string& name) {
  auto rgba = canvas.read_rgba();
  if (const char* out = std::getenv("ORVANE_WRITE_REVIEWED")) {
    auto png = pixels::encode_png(rgba, canvas.width(), canvas.height());
    std::ofstream(fs::path(out) / name, std::ios::binary) << *png;
  }
  auto bytes = base::read_file(testdata() / name);
  ASSERT_TRUE(bytes.ok()) << name;
  auto reviewed = pixels::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  ASSERT_TRUE(reviewed);
  ASSERT_EQ(reviewed->pixels.size(), rgba.size());
  for (std::size_t i = 0; i < rgba.size(); ++i)
    ASSERT_LE(std::abs(int(reviewed->pixels[i]) - int(rgba[i])), 2) << name << " byte " << i;
}

double orvane_hash(double seed, double i) {
  auto u = [](double v) { return std::uint32_t(std::int64_t(std::floor(v))); };
  std::uint32_t h = u(seed) ^ (u(i) * 0x9e3779b9u);
  h = (h ^ (h >> 16)) * 0x21f0aaadu;
  h = (h ^ (h >> 15)) * 0x735a2d97u;
  h = h ^ (h >> 15);
  return h / 4294967296.0;
}

TEST(FixturePlugins, RingCursorFromTypeScriptModules) {
  auto cursors = read_provided_cursors(testdata() / "plugins/ring-cursor");
  ASSERT_EQ(cursors.size(), 1u);
  const auto& entry = cursors[0];
  EXPECT_EQ(entry.manifest.key, "ring-cursor/ring");
  EXPECT_EQ(entry.w, 32);
  auto instance = PluginInstance::instantiate(spec_of(entry.manifest));
  ASSERT_TRUE(instance.ok()) << instance.error().display();
  EXPECT_EQ((*instance)->ask("bounds", {}).value(),
            json::parse(R"({"x":-16,"y":-16,"w":32,"h":32})").value());
  auto c = Canvas2d::new_raster_canvas_rgba(32, 32);
  // The ring takes its colour parameter over the drawing colour.
  json::Value scene = json::Value::object();
  scene["color"] = "#00ff00";
  scene["params"] = json::Value{{"color", entry.manifest.defaults.at("color")}};
  auto r = (*instance)->draw(c, FrameInput{scene, 0, 0, 32, 32, 1});
  ASSERT_TRUE(r.ok()) << r.error().display();

  auto direct = Canvas2d::new_raster_canvas_rgba(32, 32);
  direct.set_line_width(4);
  direct.set_stroke_style("#ff3b30");
  direct.begin_path();
  direct.arc(16, 16, 32 * 0.35, 0, M_PI * 2);
  direct.stroke();
  direct.set_fill_style("#ffffff");
  direct.fill_rect(14, 14, 4, 4);
  EXPECT_EQ(c.read_rgba(), direct.read_rgba());
  expect_reviewed(c, "ring-cursor.png");
}

TEST(FixturePlugins, SampleFrameWithEveryParamKindAnImageAndAMesh) {
  auto item = read_provided_items(testdata() / "plugins/sample-frame", "frames", "card");
  ASSERT_TRUE(item);
  const auto& m = item->manifest;
  ASSERT_EQ(m.declarations.size(), 9u);
  EXPECT_EQ(m.picture_params, std::vector<std::string>{"photo"});
  EXPECT_EQ(image_asset_names(m.assets), std::vector<std::string>{"badge"});
  EXPECT_EQ(mesh_asset_names(m.assets), std::vector<std::string>{"cube"});
  EXPECT_EQ(
      json::write(mesh_summary(&*m.assets[1].mesh)),
      R"({"vertices":24,"triangles":12,"bounds":{"min":[-0.5,-0.5,-0.5],"max":[0.5,0.5,0.5]}})");
  auto instance = PluginInstance::instantiate(spec_of(m));
  ASSERT_TRUE(instance.ok()) << instance.error().display();
  // The card leaves room around the picture: its margin (6 points unless given), the badge
  // row above and the title line below.
  EXPECT_EQ((*instance)->ask("geometry", {}).value(),
            json::parse(R"({"insets":{"top":30,"right":10,"bottom":18,"left":10},"mesh":"cube"})")
                .value());
  EXPECT_EQ(
      (*instance)->ask("geometry", json::parse(R"({"params":{"margin":20},"radius":0})").value())
          .value(),
      json::parse(R"({"insets":{"top":44,"right":24,"bottom":32,"left":24},"mesh":"cube"})")
          .value());
  json::Value params = json::Value::object();
  for (const auto& [k, v] : m.defaults) params[k] = v;
  // A seed has no default: the host picks one when the frame is added.
  EXPECT_FALSE(params.contains("seed"));
  params["seed"] = 7;
  json::Value scene = json::Value::object();
  scene["params"] = params;
  // The badge is the first asset, so its handle is 1.
  const auto& badge_image = *m.assets[0].image;
  scene["assets"] = json::Value{
      {"badge", {{"width", badge_image.width}, {"height", badge_image.height}, {"__h", 1}}}};
  const int W = 96, H = 64;
  auto c = Canvas2d::new_raster_canvas_rgba(W, H);
  auto r = (*instance)->draw(c, FrameInput{scene, 0, 0, W, H, 1});
  ASSERT_TRUE(r.ok()) << r.error().display();

  // The same scene drawn directly.
  auto d = Canvas2d::new_raster_canvas_rgba(W, H);
  const double reach = std::hypot(W, H) / 2;
  d.create_gradient(1048576, canvas::GradientKind::linear,
                    std::vector<double>{W / 2.0 - reach, H / 2.0, W / 2.0 + reach, H / 2.0});
  d.add_color_stop(1048576, 0, "#16305e");
  d.add_color_stop(1048576, 0.6, "#d4657a");
  d.add_color_stop(1048576, 1, "#f6b072");
  d.set_fill_style_gradient(1048576);
  d.fill_rect(0, 0, W, H);
  const double mg = 6;
  d.save();
  d.set_shadow_color_rgba(0, 0, 0, 0.5);
  d.set_shadow_blur(4);
  d.set_fill_style("#1d2130");
  d.begin_path();
  const double x = mg, y = mg, w = W - 2 * mg, h = H - 2 * mg, rr = 8;
  d.move_to(x + rr, y);
  d.arc_to(x + w, y, x + w, y + h, rr);
  d.arc_to(x + w, y + h, x, y + h, rr);
  d.arc_to(x, y + h, x, y, rr);
  d.arc_to(x, y, x + w, y, rr);
  d.close_path();
  d.fill();
  d.restore();
  const auto& badge = *m.assets[0].image;
  d.draw_image(*canvas::image_from_rgba(int(badge.width), int(badge.height), badge.rgba, false), 0,
               0, 4, 4, mg + 4, mg + 4, 16, 16);
  for (int i = 0; i < 5; ++i) {
    d.set_fill_style("#ffffff");
    d.fill_rect(mg + 28 + i * 8, mg + 8 + std::floor(orvane_hash(7, i) * 8), 4, 4);
  }
  d.set_fill_style("#ffffff");
  d.fill_rect(mg + 4, H - mg - 8, 12, 2);
  EXPECT_EQ(c.read_rgba(), d.read_rgba());
  expect_reviewed(c, "sample-frame.png");
}

}  // namespace
}  // namespace orvane::plugin_api
