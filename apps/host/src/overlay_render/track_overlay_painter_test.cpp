// The recording library's track overlay painter as the program builds it: from a bundle whose
// job and play go through their record readers.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/recording/track_overlay_painter.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "overlay_render/overlay_paint.hpp"
#include "overlay_render/track_painter.hpp"

namespace orvane::overlay_render {
namespace {

using recording::CropRect;
using recording::FrameLayers;
using recording::TrackOverlayPainter;

json::Value wavy_stroke_op(std::size_t points) {
  json::Value list = json::Value::array();
  for (std::size_t i = 0; i < points; ++i) {
    list.push_back({{"x", 100 + 3.0 * double(i)},
                    {"y", 250 + 120 * std::sin(double(i) / 25)},
                    {"t", 5.0 * double(i)}});
  }
  return {{"kind", nullptr},
          {"id", "ink1"},
          {"stamp", {{"c", 1}, {"a", "test"}}},
          {"fields",
           {{"type", "stroke"},
            {"geometry", {{"points", list}}},
            {"style", {{"color", "#E01B32"}, {"size", 8}}},
            {"z", "a0"}}}};
}

std::string plus_url() {
  std::vector<std::uint8_t> rgba(9 * 9 * 4, 0);
  for (int i = 0; i < 9; ++i) {
    for (int k : {4 * 9 + i, i * 9 + 4}) {
      rgba[k * 4 + 2] = 255;
      rgba[k * 4 + 3] = 255;
    }
  }
  return "data:image/png;base64," + base::base64_encode(pixels::encode_png(rgba, 9, 9).value());
}

// A recording with ink, a pointer path, cursor shapes, mouse events and keys.
json::Value full_bundle() {
  json::Value play = {
      {"sourceId", "display:1"},
      {"width", 640},
      {"height", 360},
      {"scale", 1},
      {"pointsScale", 1},
      {"tracks",
       {{"cursor", {{"events", {{{"cursor", "plus"}, {"at_secs", 0}}}}}},
        {"mouse_events",
         {{"events",
           {{{"kind", "down"}, {"x", 320}, {"y", 180}, {"button", "primary"}, {"at_secs", 1.0}},
            {{"kind", "up"}, {"x", 320}, {"y", 180}, {"button", "primary"}, {"at_secs", 1.1}}}}}},
        {"zoom", {{"events", json::Value::array()}}}}},
      {"trackData",
       {{"scene", {{"batches", {{{"at_secs", 3.0}, {"ops", {wavy_stroke_op(241)}}}}}}},
        {"mouse",
         {{"encoding", "delta-triples"},
          {"size_px", {640, 360}},
          {"samples", {0, 320, 180, 500, 10, 0}}}},
        {"keys",
         {{"events",
           {{{"kind", "mods"}, {"mods", {"ctrl"}}, {"at_secs", 0.9}},
            {{"kind", "down"}, {"key", "s"}, {"code", 83}, {"mods", {"ctrl"}}, {"at_secs", 1.0}},
            {{"kind", "up"}, {"key", "s"}, {"code", 83}, {"mods", {"ctrl"}}, {"at_secs", 1.2}},
            {{"kind", "mods"}, {"at_secs", 1.3}}}}}}}}};
  json::Value job = {{"captureId", "c1"},
                     {"width", 640},
                     {"height", 360},
                     {"pictureWidth", 640},
                     {"pictureHeight", 360},
                     {"fps", 10},
                     {"frames", 30},
                     {"startSecs", 0},
                     {"crop", nullptr},
                     {"edit", {{"channels", json::Value::object()}, {"marksOn", true}}},
                     {"pointer", {{"texture", "black"}, {"size", 1}, {"opacity", 1}}}};
  json::Value sprite = {
      {"png", plus_url()}, {"box", {0.5, 0.5}}, {"hotspot", {0.5, 0.5}}, {"captured", false}};
  return {
      {"job", job},
      {"play", play},
      {"catalog", {{"nominalHeight", 20}, {"textures", {{{"id", "black"}, {"sprite", sprite}}}}}},
      {"sprites", {{"plus", sprite}}},
      {"desktopPath", nullptr},
      {"plugins", json::Value::array()}};
}

std::vector<double> layer_alphas(TrackOverlayPainter& p, double t) {
  std::vector<double> out;
  p.paint_frame(t, [&](const canvas::Canvas2d& layer) {
    double sum = 0;
    const auto rgba = layer.read_rgba();
    for (std::size_t i = 3; i < rgba.size(); i += 4) sum += rgba[i];
    out.push_back(sum);
  });
  return out;
}

TrackOverlayPainter painter_of(const json::Value& bundle) {
  auto read = read_track_overlay_painter(bundle, {});
  EXPECT_TRUE(read.ok()) << read.error_text();
  if (!read.ok()) return {};
  return std::move(read).value();
}

TEST(TrackOverlayPainter, PaintsInkPointerAndKeysLayers) {
  TrackOverlayPainter p = painter_of(full_bundle());
  ASSERT_TRUE(p.canvas);
  EXPECT_TRUE(p.scene);
  EXPECT_TRUE(p.pointer_placeable);
  EXPECT_TRUE(p.key_presses);
  EXPECT_EQ(p.sprite_pictures.size(), 2u);  // the default pointer's and the "plus" shape's
  EXPECT_EQ(p.skin.nominal_height, 20);
  EXPECT_EQ(p.history.events().size(), 4u);  // two samples, a down and an up

  const auto at1 = layer_alphas(p, 1.05);
  ASSERT_EQ(at1.size(), 3u);
  EXPECT_EQ(at1[0], 0);  // the ink is not drawn yet (it starts at 1.8 s)
  EXPECT_GT(at1[1], 0);  // the system pointer's picture
  EXPECT_GT(at1[2], 0);  // ⌃ s
  const auto mid = layer_alphas(p, 2.4);
  EXPECT_GT(mid[0], 0);
  const auto done = layer_alphas(p, 3.0);
  EXPECT_GT(done[0], mid[0]);           // the stroke grew
  EXPECT_EQ(layer_alphas(p, 5)[2], 0);  // the keycap has faded
}

// The program's painter of a bundle, watched: the layers it hands over for each frame; at
// `stop_at` it sets the superseded flag. `afresh` paints each frame with a painter built for
// it alone, which has painted no frame before.
class WatchedPainter : public TrackPainter {
 public:
  WatchedPainter(const json::Value& bundle, bool afresh, std::vector<int>* handed,
                 std::shared_ptr<std::atomic<bool>> stop, std::optional<std::uint32_t> stop_at)
      : bundle_(bundle),
        afresh_(afresh),
        handed_(handed),
        stop_(std::move(stop)),
        stop_at_(stop_at),
        painter_(std::move(replay_track_painter({})(bundle).value())),
        setup_(painter_->setup()) {}
  const Setup& setup() const override { return setup_; }
  Result<PaintedLayers> paint_layers(
      std::uint32_t i, double t,
      const std::function<void(const canvas::Canvas2d&)>& composite) override {
    if (stop_at_ && i == *stop_at_) stop_->store(true);
    if (afresh_) painter_ = std::move(replay_track_painter({})(bundle_).value());
    int layers = 0;
    auto out = painter_->paint_layers(i, t, [&](const canvas::Canvas2d& layer) {
      ++layers;
      composite(layer);
    });
    if (handed_ != nullptr) (*handed_)[i] = layers;
    return out;
  }

 private:
  json::Value bundle_;
  bool afresh_;
  std::vector<int>* handed_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<std::uint32_t> stop_at_;
  std::unique_ptr<TrackPainter> painter_;
  Setup setup_;
};

TrackPainterFactory watched(bool afresh, std::vector<int>* handed = nullptr,
                            std::shared_ptr<std::atomic<bool>> stop = {},
                            std::optional<std::uint32_t> stop_at = std::nullopt) {
  return [=](const json::Value& bundle) -> Result<std::unique_ptr<TrackPainter>> {
    return std::unique_ptr<TrackPainter>(
        std::make_unique<WatchedPainter>(bundle, afresh, handed, stop, stop_at));
  };
}

// Six seconds at 10 fps: the click, the keys and the stroke are over by 3 s; the pointer
// moves once more at 4.5 s. A frame that shows what the frame before it showed is not
// painted again, and the render holds every frame just as one painted frame by frame afresh,
// resumed in a still stretch or not.
TEST(TrackOverlayPainter, AStillStretchIsPaintedOnceAndEveryFrameKeepsItsOverlay) {
  json::Value bundle = full_bundle();
  bundle["job"]["frames"] = 60;
  bundle["play"]["trackData"]["mouse"]["samples"] = {0, 320, 180, 500, 10, 0, 4000, 40, 20};
  const std::string text = json::write(bundle);
  testkit::TempDir dir{"orvane-overlay"};
  const fs::path afresh = dir.path() / "afresh.overlay.bin";
  ASSERT_TRUE(paint_overlay_file(text, afresh, std::nullopt, nullptr, watched(true)).ok());
  std::vector<int> handed(60, -1);
  const fs::path kept = dir.path() / "kept.overlay.bin";
  ASSERT_TRUE(paint_overlay_file(text, kept, std::nullopt, nullptr, watched(false, &handed)).ok());
  EXPECT_EQ(verify_overlay_file(kept).value(), (OverlayCounts{60, 0}));
  EXPECT_TRUE(base::read_file(kept).value() == base::read_file(afresh).value());

  EXPECT_EQ(handed[0], 3);   // ink, pointer and keys
  EXPECT_EQ(handed[45], 3);  // the pointer moved
  for (std::uint32_t i = 35; i < 60; ++i) {
    if (i != 45 && i != 46) {
      EXPECT_EQ(handed[i], 0) << "frame " << i;
    }
  }

  // Stopped inside the still stretch, the render goes on to the same file.
  const fs::path resumed = dir.path() / "resumed.overlay.bin";
  auto flag = std::make_shared<std::atomic<bool>>(false);
  ASSERT_FALSE(run_overlay_render(text, resumed, flag, watched(false, nullptr, flag, 38)).ok());
  ASSERT_TRUE(run_overlay_render(text, resumed, nullptr, watched(false)).ok());
  EXPECT_TRUE(base::read_file(resumed).value() == base::read_file(afresh).value());
}

// The frames of an overlay render file, each as a whole picture: every record laid over the
// picture of the frame before.
std::vector<std::vector<std::uint8_t>> overlay_frames(const fs::path& path) {
  auto opened = read_overlay_file_header(path);
  EXPECT_TRUE(opened.ok());
  if (!opened.ok()) return {};
  auto& [reader, header] = *opened;
  const std::uint32_t width = header.width(), height = header.height();
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::uint8_t> picture(std::size_t(width) * height * 4, 0);
  for (std::uint32_t n = 0; n < header.frame_count(); ++n) {
    std::array<std::uint32_t, 5> head{};
    for (auto& v : head) v = reader.read_u32().value();
    const auto [x, y, w, h, mosaics] = head;
    if (mosaics > 0) {
      EXPECT_TRUE(reader.skip(mosaics + 24).ok());
    }
    EXPECT_TRUE(reader.skip(reader.read_u32().value()).ok());
    EXPECT_LE(std::uint64_t(x) + w, width);
    EXPECT_LE(std::uint64_t(y) + h, height);
    for (std::uint32_t row = 0; row < h; ++row) {
      EXPECT_TRUE(reader
                      .read_exact(std::span<std::uint8_t>(picture).subspan(
                          (std::size_t(y + row) * width + x) * 4, std::size_t(w) * 4))
                      .ok());
    }
    out.push_back(picture);
  }
  return out;
}

// The picture of frame i as a painter built for that frame alone paints it, its layers laid
// whole onto a new frame and the whole frame read back.
std::vector<std::uint8_t> whole_frame_afresh(const json::Value& bundle, std::uint32_t i) {
  auto painter = replay_track_painter({})(bundle).value();
  const TrackPainter::Setup& s = painter->setup();
  auto frame = canvas::Canvas2d::new_raster_canvas_rgba(std::int32_t(s.width),
                                                        std::int32_t(s.height));
  const double t = s.start_secs + double(i) / s.fps;
  EXPECT_TRUE(painter
                  ->paint_layers(i, t, [&](const canvas::Canvas2d& layer) {
                    frame.draw_canvas(layer, s.ox, s.oy);
                  })
                  .ok());
  std::vector<std::uint8_t> out(std::size_t(s.width) * s.height * 4);
  EXPECT_TRUE(frame.read_rgba_premul_into(out));
  return out;
}

// A frame that changed is painted, read back and compared only where this frame or the one
// before drew; the render still holds, frame by frame, what a painter built for each frame
// paints into a whole frame: while a stroke grows, the pointer moves across it, a click's
// marks come and go, keys show and a second stroke appears while the pointer rests.
TEST(TrackOverlayPainter, EveryFrameIsWhatAWholeFramePaintedAfreshShows) {
  struct Case {
    std::string name;
    std::function<void(json::Value&)> change;
  };
  const std::vector<Case> cases = {
      {"as recorded", [](json::Value&) {}},
      {"the pointer sweeps across the growing stroke",
       [](json::Value& b) {
         json::Value samples = {0, 40, 60};
         for (int k = 0; k < 40; ++k) {
           for (int v : {100, 14, 7}) samples.push_back(v);
         }
         b["play"]["trackData"]["mouse"]["samples"] = samples;
       }},
      {"a second stroke appears while the pointer rests",
       [](json::Value& b) {
         json::Value second = wavy_stroke_op(90);
         second["id"] = "ink2";
         for (auto& p : second["fields"]["geometry"]["points"]) p["y"] = p["y"].get<double>() - 150;
         second["fields"]["style"]["color"] = "#1B32E0";
         b["play"]["trackData"]["scene"]["batches"].push_back(
             {{"at_secs", 4.2}, {"ops", json::Value::array({second})}});
       }},
      {"without keys or marks",
       [](json::Value& b) {
         b["job"]["edit"]["channels"]["keys"] = {{"on", false}};
         b["job"]["edit"]["marksOn"] = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value bundle = full_bundle();
    bundle["job"]["frames"] = 60;
    c.change(bundle);
    testkit::TempDir dir{"orvane-overlay"};
    const fs::path path = dir.path() / "kept.overlay.bin";
    ASSERT_TRUE(
        paint_overlay_file(json::write(bundle), path, std::nullopt, nullptr, replay_track_painter({}))
            .ok());
    const auto frames = overlay_frames(path);
    ASSERT_EQ(frames.size(), 60u);
    for (std::uint32_t i = 0; i < 60; ++i) {
      EXPECT_TRUE(frames[i] == whole_frame_afresh(bundle, i)) << "frame " << i;
    }
  }
}

// The pointer layer as recorded: the click of 1 s (released at 1.1 s) leaves marks around the
// pointer, and the pointer is drawn in the kind the recording had at each moment.
TEST(TrackOverlayPainter, ClickMarksAndPointerKindsComeFromTheRecording) {
  struct Case {
    std::string name;
    std::function<void(json::Value&)> change;
    bool marks;                       // the click's frame holds more than the pointer alone
    bool picture;                     // something is drawn at rest, at 2.5 s
    std::optional<std::string> kind;  // the kind drawn at rest
  };
  const std::vector<Case> cases = {
      {"as recorded", [](json::Value&) {}, true, true, "os"},
      {"marks switched off", [](json::Value& b) { b["job"]["edit"]["marksOn"] = false; }, false,
       true, "os"},
      {"the pointer's picture off", [](json::Value& b) { b["job"]["pointer"]["off"] = true; },
       true, false, "os"},
      {"the laser recorded from 2 s",
       [](json::Value& b) {
         b["play"]["tracks"]["cursor"]["events"].push_back(
             {{"cursor", "plus"}, {"kind", "laser"}, {"at_secs", 2}});
       },
       true, true, "laser"},
      {"the mouse channel off",
       [](json::Value& b) { b["job"]["edit"]["channels"]["mouse"] = {{"on", false}}; }, false,
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    json::Value bundle = full_bundle();
    c.change(bundle);
    TrackOverlayPainter p = painter_of(bundle);
    auto pointer_alpha = [&](double t) {
      const auto layers = layer_alphas(p, t);
      return layers.size() == 3 ? layers[1] : 0.0;
    };
    EXPECT_EQ(pointer_alpha(1.05) > pointer_alpha(0.9), c.marks) << c.name;
    EXPECT_EQ(pointer_alpha(2.5) > 0, c.picture) << c.name;
    const FrameLayers rest = p.paint_frame(2.5, [](const canvas::Canvas2d&) {});
    EXPECT_EQ(rest.pointer ? std::optional<std::string>(rest.pointer->kind) : std::nullopt,
              c.kind)
        << c.name;
  }
}

// A framed frame draws its pointer once. The system pointer's picture goes into the pointer
// layer as it does without a framing, and the record the framing draws the pointer from then
// names the kind "os", whose tile holds nothing (pointer_test: an "os" record's tile); a kind
// drawn from the record (the laser) stays out of the layer, which holds it only unframed.
TEST(TrackOverlayPainter, AFramedFrameDrawsItsPointerOnce) {
  struct Case {
    std::string name;
    bool laser;
    bool framed;
    std::string kind;  // the kind the frame's record names
  };
  const std::vector<Case> cases = {
      {"the system pointer", false, false, "os"},
      {"the system pointer, framed", false, true, "os"},
      {"the laser", true, false, "laser"},
      {"the laser, framed", true, true, "laser"},
  };
  std::map<std::string, double> at_rest;
  for (const auto& c : cases) {
    json::Value bundle = full_bundle();
    if (c.laser) {
      bundle["play"]["tracks"]["cursor"]["events"].push_back(
          {{"cursor", "plus"}, {"kind", "laser"}, {"at_secs", 2}});
    }
    if (c.framed) {
      bundle["job"]["edit"]["framing"] = {{"spec", {{"kind", "frame"}}},
                                          {"placement", {{"x", 0}, {"y", 0}}}};
    }
    TrackOverlayPainter p = painter_of(bundle);
    ASSERT_EQ(p.job.framing.has_value(), c.framed) << c.name;
    const auto layers = layer_alphas(p, 2.5);
    ASSERT_EQ(layers.size(), 3u) << c.name;
    at_rest[c.name] = layers[1];
    const FrameLayers rest = p.paint_frame(2.5, [](const canvas::Canvas2d&) {});
    ASSERT_TRUE(rest.pointer) << c.name;
    EXPECT_EQ(rest.pointer->kind, c.kind) << c.name;
  }
  EXPECT_GT(at_rest["the system pointer"], 0);
  EXPECT_EQ(at_rest["the system pointer, framed"], at_rest["the system pointer"]);
  EXPECT_GT(at_rest["the laser"], 0);
  EXPECT_EQ(at_rest["the laser, framed"], 0);
}

// The painter loads the cursor plugins once and draws every frame with them; a recording
// without a pointer does not load them at all.
TEST(TrackOverlayPainter, LoadsOneCursorSetForAllFrames) {
  int loads = 0;
  recording::OverlayServices services;
  services.cursor_set = [&] {
    ++loads;
    return recording::CursorSet();
  };
  auto read = read_track_overlay_painter(full_bundle(), services);
  ASSERT_TRUE(read.ok()) << read.error_text();
  for (int i = 0; i < 30; ++i) read->paint_frame(i / 10.0, [](const canvas::Canvas2d&) {});
  EXPECT_EQ(loads, 1);

  json::Value bundle = full_bundle();
  bundle["job"]["edit"]["channels"]["mouse"] = {{"on", false}};
  ASSERT_TRUE(read_track_overlay_painter(bundle, services).ok());
  EXPECT_EQ(loads, 1);
}

TEST(TrackOverlayPainter, ChannelsDecideTheLayers) {
  struct Case {
    std::string name;
    json::Value channels;
    std::size_t layers;
    bool canvas;
  };
  const std::vector<Case> cases = {
      {"all on", json::Value::object(), 3, true},
      {"mouse off", {{"mouse", {{"on", false}}}}, 2, true},
      {"scene and keys off", {{"scene", {{"on", false}}}, {"keys", {{"on", false}}}}, 1, true},
      {"all off",
       {{"scene", {{"on", false}}}, {"mouse", {{"on", false}}}, {"keys", {{"on", false}}}},
       0,
       false},
  };
  for (const auto& c : cases) {
    json::Value bundle = full_bundle();
    bundle["job"]["edit"]["channels"] = c.channels;
    TrackOverlayPainter p = painter_of(bundle);
    EXPECT_EQ(p.canvas.has_value(), c.canvas) << c.name;
    std::size_t layers = 0;
    const FrameLayers out = p.paint_frame(1.05, [&](const canvas::Canvas2d&) { ++layers; });
    EXPECT_EQ(layers, c.layers) << c.name;
    if (!c.canvas) {
      EXPECT_FALSE(out.pointer) << c.name;
    }
  }
  // A recording without tracks gets no canvas.
  json::Value bare = full_bundle();
  bare["play"]["tracks"] = json::Value::object();
  bare["play"]["trackData"] = json::Value::object();
  EXPECT_FALSE(painter_of(bare).canvas);
}

TEST(TrackOverlayPainter, LevelsSkinAndView) {
  json::Value bundle = full_bundle();
  bundle["job"]["edit"]["channels"] = {{"keys", {{"on", true}, {"level", 1.5}}},
                                       {"scene", {{"on", true}, {"level", 0.25}}}};
  TrackOverlayPainter p = painter_of(bundle);
  EXPECT_EQ(p.keys_level, 1);
  EXPECT_EQ(p.scene_level, 0.25);

  bundle["job"]["edit"]["channels"] = {{"keys", {{"on", true}, {"level", 0.25}}}};
  TrackOverlayPainter quarter = painter_of(bundle);
  TrackOverlayPainter whole = painter_of(full_bundle());
  const double full = layer_alphas(whole, 1.05)[2];
  EXPECT_NEAR(layer_alphas(quarter, 1.05)[2] / full, 0.25, 0.02);

  // A plugin item texture: drawn wherever the system pointer showed, no default picture.
  bundle["job"]["pointer"]["texture"] = "pack/star";
  TrackOverlayPainter plugin = painter_of(bundle);
  EXPECT_EQ(plugin.skin.kind, "pack/star");
  EXPECT_FALSE(plugin.skin.default_sprite);
  EXPECT_FALSE(plugin.sprite_pictures.count(""));

  // No size_px: the pointer cannot be placed, marks still come from the history.
  bundle = full_bundle();
  bundle["play"]["trackData"]["mouse"].erase("size_px");
  TrackOverlayPainter unplaced = painter_of(bundle);
  EXPECT_FALSE(unplaced.pointer_placeable);
  EXPECT_EQ(unplaced.history.events().size(), 4u);
  EXPECT_EQ(unplaced.paint_frame(1.05, [](const canvas::Canvas2d&) {}).pointer->x, -10000);

  // A window recording draws its ink on the 1280-point sheet.
  bundle = full_bundle();
  bundle["play"]["sourceId"] = "window:42";
  bundle["play"]["scale"] = 2;
  bundle["play"].erase("pointsScale");
  TrackOverlayPainter window = painter_of(bundle);
  EXPECT_TRUE(window.view.window_source);
  EXPECT_NEAR(window.scene_transform[0], 2 * 1.28, 1e-9);

  // The zoom in effect narrows the view.
  bundle = full_bundle();
  bundle["play"]["tracks"]["zoom"]["events"] = {
      {{"area_id", "a"}, {"x", 0.5}, {"y", 0.5}, {"width", 0.5}, {"height", 0.5}, {"at_secs", 2}},
      {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"at_secs", 4}},
      {{"x", 0}, {"at_secs", 1}}};
  TrackOverlayPainter zoomed = painter_of(bundle);
  EXPECT_EQ(zoomed.zoom_events.size(), 2u);
  EXPECT_FALSE(zoomed.view_at(1).crop);
  EXPECT_EQ(zoomed.view_at(3).crop, (CropRect{0.5, 0.5, 0.5, 0.5}));
  EXPECT_FALSE(zoomed.view_at(5).crop);
  EXPECT_NEAR(zoomed.paint_frame(3, [](const canvas::Canvas2d&) {}).view[0], 1.28, 1e-9);
}

}  // namespace
}  // namespace orvane::overlay_render

namespace orvane::overlay_render {
namespace {

// The job and play of a bundle are read strictly: a bundle whose job or play does not read is
// refused whole, with the reader's text.
TEST(TrackOverlayPainter, ABundleWhoseJobOrPlayDoesNotReadIsRefused) {
  struct Case {
    std::string name;
    std::function<void(json::Value&)> change;
    std::string refusal;  // empty: the bundle reads
  };
  const std::vector<Case> cases = {
      {"as written", [](json::Value&) {}, ""},
      {"no crop", [](json::Value& b) { b["job"].erase("crop"); }, ""},
      {"a whole start", [](json::Value& b) { b["job"]["startSecs"] = 3; }, ""},
      {"a pointer without off", [](json::Value& b) { b["job"]["pointer"].erase("off"); }, ""},
      {"no pointsScale", [](json::Value& b) { b["play"].erase("pointsScale"); }, ""},
      {"no track data", [](json::Value& b) { b["play"].erase("trackData"); }, ""},
      {"no job", [](json::Value& b) { b.erase("job"); }, "expected struct Job"},
      {"no pointer", [](json::Value& b) { b["job"].erase("pointer"); },
       "missing field `pointer`"},
      {"a null pointer", [](json::Value& b) { b["job"]["pointer"] = nullptr; },
       "expected struct Style"},
      {"a fractional fps", [](json::Value& b) { b["job"]["fps"] = 29.97; },
       "invalid type: floating point `29.97`, expected u32"},
      {"a negative width", [](json::Value& b) { b["job"]["width"] = -1; },
       "invalid value: integer `-1`, expected u32"},
      {"no edit", [](json::Value& b) { b["job"].erase("edit"); }, "missing field `edit`"},
      {"a null channel", [](json::Value& b) { b["job"]["edit"]["channels"]["mouse"] = nullptr; },
       "expected struct Channel"},
      {"a null marks switch", [](json::Value& b) { b["job"]["edit"]["marksOn"] = nullptr; },
       "invalid type: null, expected a boolean"},
      {"a framing without placement",
       [](json::Value& b) { b["job"]["edit"]["framing"] = {{"spec", json::Value::object()}}; },
       "missing field `placement`"},
      {"no play", [](json::Value& b) { b.erase("play"); }, "expected struct Play"},
      {"no sourceId", [](json::Value& b) { b["play"].erase("sourceId"); },
       "missing field `sourceId`"},
      {"null tracks", [](json::Value& b) { b["play"]["tracks"] = nullptr; }, "a map"},
  };
  for (const auto& c : cases) {
    json::Value bundle = full_bundle();
    c.change(bundle);
    auto read = read_track_overlay_painter(bundle, {});
    if (c.refusal.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << read.error_text();
      continue;
    }
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error_text().rfind("reading the bundle: ", 0), 0u) << c.name;
    EXPECT_NE(read.error_text().find(c.refusal), std::string::npos)
        << c.name << ": " << read.error_text();
  }
  // An absent crop and a null one read alike; a framing's placement places the layer.
  json::Value framed = full_bundle();
  framed["job"]["edit"]["framing"] = {{"spec", {{"kind", "frame"}}},
                                      {"placement", {{"x", 12}, {"y", -4}}}};
  TrackOverlayPainter p = painter_of(framed);
  EXPECT_FALSE(p.job.crop);
  ASSERT_TRUE(p.job.framing);
  EXPECT_EQ(p.layer_offset, (std::array<double, 2>{12, -4}));
}

}  // namespace
}  // namespace orvane::overlay_render
