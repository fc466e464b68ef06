#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "orvane/base/fs.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "overlay_render/bundle.hpp"
#include "overlay_render/overlay_file.hpp"
#include "overlay_render/overlay_paint.hpp"

namespace orvane::overlay_render {
namespace {

// A painter of known shapes: a square moving one pixel to the right per frame, a
// redaction on every tenth frame; it can set the superseded flag while painting a frame.
class SquarePainter : public TrackPainter {
 public:
  SquarePainter(std::uint32_t frames, bool draws, std::shared_ptr<std::atomic<bool>> stop = {},
                std::optional<std::uint32_t> stop_at = std::nullopt)
      : layer_(canvas::Canvas2d::new_raster_canvas_rgba(32, 24)),
        draws_(draws),
        stop_(std::move(stop)),
        stop_at_(stop_at) {
    setup_.fps = 30;
    setup_.total_frames = frames;
    setup_.width = 32;
    setup_.height = 24;
    setup_.picture_width = 32;
    setup_.picture_height = 24;
  }
  const Setup& setup() const override { return setup_; }
  Result<PaintedLayers> paint_layers(
      std::uint32_t i, double,
      const std::function<void(const canvas::Canvas2d&)>& composite) override {
    if (stop_at_ && i == *stop_at_) stop_->store(true);
    PaintedLayers out;
    if (!draws_) return out;
    layer_.clear_rect(0, 0, 32, 24);
    layer_.set_fill_style("rgba(255, 0, 0, 0.5)");
    layer_.fill_rect(i % 28, 4, 4, 4);
    composite(layer_);
    if (i % 10 == 0) out.mosaics.push_back({{"id", "m1"}, {"cell", 8}});
    return out;
  }

 private:
  Setup setup_;
  canvas::Canvas2d layer_;
  bool draws_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::optional<std::uint32_t> stop_at_;
};

TrackPainterFactory squares(std::uint32_t frames, bool draws = true,
                            std::shared_ptr<std::atomic<bool>> stop = {},
                            std::optional<std::uint32_t> stop_at = std::nullopt) {
  return [=](const json::Value&) -> Result<std::unique_ptr<TrackPainter>> {
    return std::unique_ptr<TrackPainter>(
        std::make_unique<SquarePainter>(frames, draws, stop, stop_at));
  };
}

std::string bytes_of(const fs::path& p) {
  auto r = base::read_file(p);
  return r.ok() ? *r : std::string();
}

void put32(std::string& s, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}

const std::string kBundle =
    R"({"job":{"frames":300},"play":{},"catalog":{},"sprites":{},"desktopPath":null,"plugins":[]})";

TEST(OverlayPaint, ThreeEmptyFramesByteForByte) {
  testkit::TempDir dir{"orvane-overlay"};
  const fs::path file = dir.path() / "x.overlay.bin";
  auto painted = paint_overlay_file(kBundle, file, std::nullopt, nullptr, squares(3, false));
  ASSERT_TRUE(painted.ok()) << painted.error().text();
  EXPECT_EQ(painted->frames, 3u);
  std::string want = "ORSOVL3";
  for (std::uint32_t v : {32u, 24u, 30u, 3u, 0u}) put32(want, v);
  for (std::uint32_t v : {0u, 0u, 32u, 24u, 0u, 0u}) put32(want, v);
  want.append(32 * 24 * 4, '\0');
  for (int k = 0; k < 2; ++k) {
    for (int f = 0; f < 6; ++f) put32(want, 0);
  }
  EXPECT_EQ(bytes_of(file), want);
  EXPECT_EQ(verify_overlay_file(file).value(), (OverlayCounts{3, 0}));
}

TEST(OverlayPaint, AStoppedRenderResumesToTheSameFileAsAFreshOne) {
  testkit::TempDir dir{"orvane-overlay"};
  const fs::path fresh = dir.path() / "fresh.overlay.bin";
  auto whole = run_overlay_render(kBundle, fresh, nullptr, squares(300));
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  ASSERT_TRUE(whole->has_value());
  EXPECT_EQ((*whole)->redactions, 30u);
  EXPECT_EQ(verify_overlay_file(fresh).value(), (OverlayCounts{300, 30}));
  EXPECT_FALSE(fs::exists(overlay_bundle_path(fresh)));
  EXPECT_FALSE(fs::exists(overlay_part_path(fresh)));

  for (const std::uint32_t stop_at : {57u, 119u}) {
    const fs::path file = dir.path() / ("stopped" + std::to_string(stop_at) + ".overlay.bin");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto stopped = run_overlay_render(kBundle, file, flag, squares(300, true, flag, stop_at));
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().text(), "a later edit superseded this render");
    EXPECT_TRUE(fs::exists(overlay_part_path(file)));
    EXPECT_EQ(bytes_of(overlay_bundle_path(file)), kBundle);
    const auto scanned = scan_unfinished_overlay(file);
    ASSERT_TRUE(scanned.ok());
    EXPECT_EQ(scanned->frames, stop_at + 1);
    EXPECT_EQ(scanned->length, fs::file_size(file));
    EXPECT_EQ(bytes_of(file).substr(19, 8), std::string(8, '\0'));

    // A render of something else starts over; this one goes on where it stopped.
    auto resumed = run_overlay_render(kBundle, file, nullptr, squares(300));
    ASSERT_TRUE(resumed.ok()) << resumed.error().text();
    EXPECT_EQ(bytes_of(file), bytes_of(fresh)) << stop_at;
    EXPECT_FALSE(fs::exists(overlay_part_path(file)));
  }
}

TEST(OverlayPaint, RendersOfOneFileDoNotOverlap) {
  testkit::TempDir dir{"orvane-overlay"};
  const fs::path fresh = dir.path() / "fresh.overlay.bin";
  const fs::path shared = dir.path() / "shared.overlay.bin";
  ASSERT_TRUE(run_overlay_render(kBundle, fresh, nullptr, squares(120)).ok());
  std::vector<std::thread> renders;
  std::atomic<int> ok{0};
  for (int k = 0; k < 3; ++k) {
    renders.emplace_back([&] {
      if (run_overlay_render(kBundle, shared, nullptr, squares(120)).ok()) ++ok;
    });
  }
  for (auto& t : renders) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_EQ(bytes_of(shared), bytes_of(fresh));
}

TEST(OverlayFile, HeaderScanAndVerifyOfCutFiles) {
  testkit::TempDir dir{"orvane-overlay"};
  const fs::path file = dir.path() / "f.overlay.bin";
  ASSERT_TRUE(paint_overlay_file(kBundle, file, std::nullopt, nullptr, squares(12)).ok());
  const std::string whole = bytes_of(file);
  const auto scanned = scan_unfinished_overlay(file).value();
  EXPECT_EQ(scanned, (ResumePoint{whole.size(), 12, 2}));

  // Where each record ends, from a scan of files cut after it.
  std::vector<std::uint64_t> ends;
  for (std::uint64_t len = kOverlayHeaderSize; len <= whole.size(); ++len) {
    ASSERT_TRUE(base::write_file_atomically(file, whole.substr(0, len)).ok());
    const auto s = scan_unfinished_overlay(file).value();
    if (ends.size() < s.frames) ends.push_back(s.length);
  }
  ASSERT_EQ(ends.size(), 12u);
  const std::uint64_t last_start = ends[10];
  // The last record has no mosaics (frame 11): head 20, pointer length 4, then pixels.
  struct Case {
    std::uint64_t length;
    std::string error;
  };
  const std::vector<Case> cases = {
      {10, "reading the header: failed to fill whole buffer"},
      {last_start + 10, "the overlay ends inside frame 11 of 12: failed to fill whole buffer"},
      {last_start + 22, "the overlay ends inside frame 11's pointer: failed to fill whole buffer"},
      {whole.size() - 1, "the overlay ends inside frame 11's pixels: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(base::write_file_atomically(file, whole.substr(0, c.length)).ok());
    auto verified = verify_overlay_file(file);
    ASSERT_FALSE(verified.ok()) << c.length;
    EXPECT_EQ(verified.error().text(), c.error);
  }
  ASSERT_TRUE(base::write_file_atomically(file, whole.substr(0, kOverlayHeaderSize)).ok());
  EXPECT_EQ(scan_unfinished_overlay(file).value(), (ResumePoint{27, 0, 0}));
  ASSERT_TRUE(base::write_file_atomically(file, std::string(27, 'x')).ok());
  EXPECT_EQ(scan_unfinished_overlay(file).error().text(), "not an overlay file");
}

// In a child of a death test: limits the address space to 512 MiB above what the process
// uses, checks and scans the file, and exits 0 when both refused the record as they should.
[[noreturn]] void check_under_address_limit(const fs::path& file) {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (512ull << 20);
  const rlimit r{limit, limit};
  ::setrlimit(RLIMIT_AS, &r);
  const auto verified = verify_overlay_file(file);
  const auto scanned = scan_unfinished_overlay(file);
  const bool ok = !verified.ok() &&
                  verified.error().text() ==
                      "the overlay ends inside frame 0's mosaics: failed to fill whole buffer" &&
                  scanned.ok() && scanned->frames == 0 && scanned->length == kOverlayHeaderSize;
  std::_Exit(ok ? 0 : 1);
}

// A record that states a mosaic block far longer than the file is refused before any
// block of that length is made: under an address-space limit of a few hundred MiB above
// what the process uses, neither the scan nor the check runs out of memory.
TEST(OverlayFileDeathTest, StatedMosaicLengthIsCheckedAgainstTheFile) {
  testkit::TempDir dir{"orvane-overlay"};
  const fs::path file = dir.path() / "big.overlay.bin";
  ASSERT_TRUE(paint_overlay_file(kBundle, file, std::nullopt, nullptr, squares(2)).ok());
  std::string bytes = bytes_of(file);
  // The first record's head follows the header; its mosaic length sits at offset 16.
  std::string huge;
  put32(huge, 0xFFFFFFF0u);
  bytes.replace(kOverlayHeaderSize + 16, 4, huge);
  ASSERT_TRUE(base::write_file_atomically(file, bytes).ok());
  EXPECT_EXIT(check_under_address_limit(file), ::testing::ExitedWithCode(0), "");
}

TEST(OverlayFile, MosaicCounts) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {R"([{"id":"m1"},{"id":"m2"}] )", 2}, {"[1] x", 0}, {"", 0}, {"[]\n\t", 0}, {"{}", 0}};
  for (const auto& [block, n] : cases) EXPECT_EQ(count_frame_mosaics(block), n) << block;
}

TEST(OverlayFile, Blends) {
  std::vector<std::uint8_t> frame(4 * 2, 0);
  frame[0] = 200;
  const std::vector<std::uint8_t> layer = {100, 0, 0, 128, 9, 9, 9, 255};
  EXPECT_EQ(blend_overlay_rows(layer, frame, 2, 5), 1u);
  EXPECT_EQ(frame, (std::vector<std::uint8_t>{200, 0, 0, 255, 9, 9, 9, 255}));

  std::vector<std::uint8_t> wide(10 * 4, 0);
  std::vector<std::uint8_t> band(10 * 4, 0);
  for (int c = 0; c < 10; ++c) {
    band[c * 4] = static_cast<std::uint8_t>(c);
    band[c * 4 + 3] = 255;
  }
  blend_overlay_band(wide, 10, 1, PointerBand{band, 10, -5, 0});
  for (int c = 0; c < 5; ++c) EXPECT_EQ(wide[c * 4], 5 + c);
  EXPECT_EQ(wide[5 * 4 + 3], 0);

  std::vector<std::uint8_t> straight;
  EXPECT_TRUE(unpremultiply_into(std::vector<std::uint8_t>{0x40, 0x20, 0, 0x80}, straight));
  EXPECT_EQ(straight, (std::vector<std::uint8_t>{0x80, 0x40, 0, 0x80}));
  straight.clear();
  EXPECT_FALSE(unpremultiply_into(std::vector<std::uint8_t>(4, 0), straight));
  EXPECT_EQ(straight, std::vector<std::uint8_t>(4, 0));

  std::vector<std::uint8_t> dst = {1, 2, 3, 4};
  blend_straight_over_opaque(dst, std::vector<std::uint8_t>{9, 9, 9, 0});
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{1, 2, 3, 4}));

  const std::vector<std::uint8_t> pixels = {0, 0, 0, 0, 50, 50, 50, 100, 0, 0, 0, 0, 0, 0, 0, 0};
  OverlayRegion region(OverlayLayer{pixels, 2, 2}, 1, 0, 1, 1);
  EXPECT_TRUE(region.read_overlay_region(1, 1));
  EXPECT_FALSE(OverlayRegion(OverlayLayer{pixels, 2, 2}, 0, 1, 1, 1).read_overlay_region(1, 1));
  EXPECT_FALSE(OverlayRegion(OverlayLayer{pixels, 2, 2}, 0, 0, 1, 0).borrow_overlay_region(1, 0));
  auto view = region.borrow_overlay_region(1, 1);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->pixels[3], 100);
}

TEST(OverlayFile, PointerBodies) {
  TrackPainter::Setup s;
  s.fps = 10;
  s.ox = 5;
  s.oy = 6;
  s.pointer_history = {{-20, "move", 0, 0},
                       {-5, "move", 1, 1},
                       {0.1, "down", 2, 2},
                       {0.15, "move", 3, 3},
                       {0.2, "up", 4, 4}};
  s.pointer_history[2].button = "left";
  s.pointer_history[2].from_client = true;
  auto events_of = [&](std::uint32_t i, std::optional<PointerReport> p = std::nullopt) {
    return json::parse(render_overlay_tracks(s, i, i / 10.0, p)).value();
  };
  EXPECT_EQ(events_of(0)["events"].size(), 1u);  // the 10 s before frame 0
  const auto one = events_of(1);
  ASSERT_EQ(one["events"].size(), 1u);
  EXPECT_EQ(one["events"][0], (json::Value{{"at", 0.1},
                                           {"kind", "down"},
                                           {"x", 2.0},
                                           {"y", 2.0},
                                           {"button", "left"},
                                           {"by", "client"}}));
  EXPECT_EQ(events_of(2)["events"].size(), 2u);  // 0.1 itself belongs to frame 1
  PointerReport far;
  far.x = -1200;
  far.y = 40;
  EXPECT_FALSE(events_of(1, far).contains("body"));
  PointerReport near{"arrow", 10, 20, 1, 1, 0.1, {1, 2, 3, 4}};
  EXPECT_EQ(events_of(1, near)["body"]["at"], json::Value::array({15.0, 26.0}));
}

TEST(OverlayBundle, GathersCursorsAndPluginsOfTheRecording) {
  const json::Value play = json::parse(R"({"tracks":{"cursor":{"events":[
      {"cursor":"text","kind":"pack/one"},{"cursor":"arrow","kind":"pack/two"},
      {"cursor":7,"kind":"../x"},{"kind":"other"},{"cursor":"arrow"}]}}})")
                               .value();
  const json::Value job = {{"captureId", "c1"},
                           {"frames", 2},
                           {"edit", {{"framing", {{"refs", 1}}}}},
                           {"pointer", {{"texture", "pack/hand"}}}};
  BundleParts parts;
  parts.cursor_sprite = [](std::string_view shape,
                           const json::Value& texture) -> std::optional<json::Value> {
    if (shape == "text") return std::nullopt;
    return json::Value{{"shape", std::string(shape)}, {"texture", texture}};
  };
  parts.framing_plugin_ids = [](const json::Value&) {
    return std::vector<std::string>{"frame", "..", "pack"};
  };
  std::vector<std::string> asked;
  parts.plugin_files = [&](std::string_view id) -> Result<json::Value> {
    asked.emplace_back(id);
    if (id == "other") return fail("manifest.json is not text");
    return json::Value{{"id", std::string(id)}};
  };
  const json::Value bundle = build_overlay_bundle(job, play, parts);
  std::vector<std::string> keys;
  for (const auto& [k, v] : bundle.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"job", "play", "catalog", "sprites", "desktopPath",
                                            "plugins"}));
  EXPECT_EQ(bundle["sprites"].size(), 1u);
  EXPECT_EQ(bundle["sprites"]["arrow"]["texture"], "pack/hand");
  EXPECT_EQ(asked, (std::vector<std::string>{"frame", "pack", "other"}));
  EXPECT_EQ(bundle["plugins"].size(), 2u);
  EXPECT_TRUE(bundle["desktopPath"].is_null());

  // The kinds and textures the program draws itself are asked of no plugin (and warn of none).
  const json::Value builtin_play = json::parse(R"({"tracks":{"cursor":{"events":[
      {"cursor":"arrow","kind":"os"},{"kind":"laser"},{"kind":"aim"},{"kind":"arrowhead"},
      {"kind":"captured"}]}}})")
                                       .value();
  for (const char* texture : {"captured", "amber", "arrowhead"}) {
    asked.clear();
    const json::Value plain_job = {
        {"captureId", "c1"}, {"frames", 2}, {"pointer", {{"texture", texture}}}};
    EXPECT_EQ(build_overlay_bundle(plain_job, builtin_play, parts)["plugins"].size(), 0u)
        << texture;
    EXPECT_TRUE(asked.empty()) << texture << ": " << asked.front();
  }

  const std::vector<std::pair<std::string, bool>> names = {{"pack", true},
                                                           {".", false},
                                                           {"..", false},
                                                           {"a/b", false},
                                                           {"a:b", false},
                                                           {"", false},
                                                           {std::string(128, 'x'), true},
                                                           {std::string(129, 'x'), false}};
  for (const auto& [name, plain] : names) EXPECT_EQ(is_plain_name(name), plain) << name;
}

TEST(OverlayBundle, AJobIsRenderedFromItsRecordingsDocument) {
  testkit::TempDir dir{"orvane-overlay"};
  const fs::path file = dir.path() / "job.overlay.bin";
  const json::Value job = {{"captureId", "c1"}};
  BundleParts parts;
  EXPECT_EQ(run_overlay_bundle_render(job, file, nullptr, parts, squares(3)).error().text(),
            "no capture store");
  parts.recording_document = [](std::string_view id) -> Result<std::optional<json::Value>> {
    if (id == "c1") return std::optional<json::Value>();
    return std::optional<json::Value>(json::Value::object());
  };
  EXPECT_EQ(run_overlay_bundle_render(job, file, nullptr, parts, squares(3)).error().text(),
            "c1 has nothing to play");
  EXPECT_FALSE(fs::exists(file));
  auto painted = run_overlay_bundle_render({{"captureId", "c2"}}, file, nullptr, parts, squares(3));
  ASSERT_TRUE(painted.ok()) << painted.error().text();
  ASSERT_TRUE(painted->has_value());
  EXPECT_EQ(verify_overlay_file(file).value().frames, 3u);
  auto empty = run_overlay_bundle_render({{"captureId", "c2"}}, file, nullptr, parts, squares(0));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace orvane::overlay_render
