#include "overlay_render/track_painter.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "overlay_render/overlay_file.hpp"

namespace orvane::overlay_render {
namespace {

std::string dot_url() {
  std::vector<std::uint8_t> rgba(8 * 8 * 4, 255);
  return "data:image/png;base64," + base::base64_encode(pixels::encode_png(rgba, 8, 8).value());
}

json::Value recording_bundle(const json::Value& channels) {
  json::Value points = json::Value::array();
  for (int i = 0; i < 60; ++i) points.push_back({{"x", 100 + 10 * i}, {"y", 300}, {"t", 10 * i}});
  const json::Value sprite = {
      {"png", dot_url()}, {"box", {0.4, 0.4}}, {"hotspot", {0, 0}}, {"captured", false}};
  const json::Value play = {
      {"sourceId", "display:1"},
      {"width", 320},
      {"height", 180},
      {"scale", 1},
      {"tracks", {{"cursor", {{"events", {{{"cursor", "arrow"}, {"at_secs", 0}}}}}}}},
      {"trackData",
       {{"scene",
         {{"batches",
           {{{"at_secs", 1.0},
             {"ops",
              {{{"id", "ink"},
                {"stamp", {{"c", 1}, {"a", "t"}}},
                {"fields",
                 {{"type", "stroke"},
                  {"geometry", {{"points", points}}},
                  {"style", {{"color", "#E01B32"}, {"size", 8}}},
                  {"z", "a"}}}}}}}}}}},
        {"mouse",
         {{"encoding", "delta-triples"},
          {"size_px", {320, 180}},
          {"samples", {0, 40, 40, 500, 100, 50}}}},
        {"keys",
         {{"events",
           {{{"kind", "down"}, {"key", "s"}, {"code", 83}, {"mods", {"ctrl"}}, {"at_secs", 0.1}},
            {{"kind", "up"}, {"key", "s"}, {"code", 83}, {"at_secs", 0.3}}}}}}}}};
  const json::Value job = {{"captureId", "c1"},
                           {"width", 320},
                           {"height", 180},
                           {"pictureWidth", 320},
                           {"pictureHeight", 180},
                           {"fps", 10},
                           {"frames", 20},
                           {"startSecs", 0},
                           {"edit", {{"channels", channels}, {"marksOn", true}}},
                           {"pointer", {{"texture", "white"}, {"size", 1}, {"opacity", 1}}}};
  return {{"job", job},
          {"play", play},
          {"catalog", {{"nominalHeight", 20}, {"textures", json::Value::array()}}},
          {"sprites", {{"arrow", sprite}}},
          {"desktopPath", nullptr},
          {"plugins", json::Value::array()}};
}

std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The changed rectangle (x, y, w, h) of every record, and whether any of its pixels shows.
struct Record {
  std::array<std::uint32_t, 4> rect;
  bool shows = false;
};
std::vector<Record> records(const fs::path& path) {
  const std::string b = base::read_file(path).value();
  std::vector<Record> out;
  std::size_t at = kOverlayHeaderSize;
  while (at < b.size()) {
    std::array<std::uint32_t, 4> r{u32(b, at), u32(b, at + 4), u32(b, at + 8), u32(b, at + 12)};
    at += 16;
    const std::uint32_t mosaics = u32(b, at);
    at += 4 + mosaics + (mosaics > 0 ? 24 : 0);
    const std::uint32_t pointer = u32(b, at);
    at += 4 + pointer;
    Record record{r, false};
    const std::size_t n = std::size_t(r[2]) * r[3] * 4;
    for (std::size_t k = 3; k < n; k += 4) record.shows = record.shows || b[at + k] != 0;
    at += n;
    out.push_back(record);
  }
  return out;
}

TEST(ReplayTrackPainter, AnOverlayRenderWritesTheTracksIntoItsFile) {
  testkit::TempDir dir{"orvane-replay-render"};
  const auto factory = replay_track_painter({});

  const fs::path painted = dir.path() / "painted.overlay.bin";
  auto out = run_overlay_render(json::write(recording_bundle(json::Value::object())), painted,
                                nullptr, factory);
  ASSERT_TRUE(out.ok()) << out.error().text();
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ(verify_overlay_file(painted).value().frames, 20u);
  const auto frames = records(painted);
  ASSERT_EQ(frames.size(), 20u);
  EXPECT_TRUE(frames[0].shows);  // the pointer's picture from the first frame
  bool keys_at_bottom = false, ink_grew = false;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const auto& r = frames[i].rect;
    if (frames[i].shows && r[1] + r[3] > 150) keys_at_bottom = true;
    if (i > 4 && i <= 10 && frames[i].shows) ink_grew = true;
  }
  EXPECT_TRUE(keys_at_bottom);
  EXPECT_TRUE(ink_grew);

  // Every channel off: frames are written, and nothing is painted in any of them.
  const fs::path blank = dir.path() / "blank.overlay.bin";
  const json::Value off = {
      {"scene", {{"on", false}}}, {"mouse", {{"on", false}}}, {"keys", {{"on", false}}}};
  auto none = run_overlay_render(json::write(recording_bundle(off)), blank, nullptr, factory);
  ASSERT_TRUE(none.ok()) << none.error().text();
  ASSERT_TRUE(none->has_value());
  const auto blank_frames = records(blank);
  ASSERT_EQ(blank_frames.size(), 20u);
  for (const auto& f : blank_frames) EXPECT_FALSE(f.shows);
}

}  // namespace
}  // namespace orvane::overlay_render
