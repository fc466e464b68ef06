#include "framing/clip_framing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/tree_paths.hpp"

#include "framing/still_painter.hpp"
#include "framing/test_compose.hpp"
#include "framing/test_framings.hpp"
#include "orvane/gpu/context.hpp"

namespace orvane::framing {
namespace {

using testing::kFramed;

using testing::spec_of;

ClipFramingJob clip_job(std::string_view spec) {
  ClipFramingJob job;
  job.spec = spec_of(spec);
  job.picture_width = 400;
  job.picture_height = 300;
  job.frame_width = 430;
  job.frame_height = 366;
  return job;
}

std::vector<std::uint8_t> frame_of(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return std::vector<std::uint8_t>(std::size_t(w) * h * 4, v);
}

TEST(ClipFraming, BareFramingsGiveNoHandle) {
  EXPECT_EQ(start_clip_framing_thread(clip_job(R"({"off": true})")), nullptr);
  auto painter = EditorPainter::start();
  ASSERT_TRUE(painter);
  EXPECT_EQ(painter->hand_framing(clip_job(R"({"off": true})")), nullptr);
}

TEST(ClipFraming, AStillFramingFramesEveryFrameAndRefusesOtherSizes) {
  testkit::LogCapture logs;
  for (int kind = 0; kind < 2; ++kind) {
    auto painter = EditorPainter::start();
    std::shared_ptr<ClipFraming> handle = kind == 0 ? start_clip_framing_thread(clip_job(kFramed))
                                                    : painter->hand_framing(clip_job(kFramed));
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->stopped());  // nothing live: the painter is not asked again
    auto frame = frame_of(430, 366, 255);
    ASSERT_TRUE(compose_chained_frame(*handle, frame, 430, 366, nullptr, 0, 0, 1.0 / 30));
    EXPECT_EQ(frame[0], 0x20);
    EXPECT_EQ(frame[2], 0xc0);
    // The picture's own pixels stay where they are.
    const std::size_t inside = (std::size_t(51 + 10) * 430 + 15 + 10) * 4;
    EXPECT_EQ(frame[inside], 255);

    auto narrow = frame_of(429, 366, 7);
    EXPECT_FALSE(compose_chained_frame(*handle, narrow, 429, 366, nullptr, 1, 0, 0));
    EXPECT_EQ(narrow, frame_of(429, 366, 7));
    auto short_frame = frame_of(430, 366, 7);
    short_frame.pop_back();
    EXPECT_FALSE(compose_chained_frame(*handle, short_frame, 430, 366, nullptr, 2, 0, 0));
  }
  // The refusal is logged once per handle.
  EXPECT_EQ(logs.count("export: the framing was laid out for 430x366 and the frame is 429x366, so "
                       "frames go out unframed"),
            2u);
}

// A handle over fake channels: the test plays the painter.
struct FakeClip {
  std::shared_ptr<ClipChannels> channels = make_clip_channels();
  std::shared_ptr<ClipFraming> handle;
  FakeClip() {
    ClipPainted painted;
    painted.painted.placement = true;
    painted.painted.width = 4;
    painted.painted.height = 4;
    painted.painted.x = 1;
    painted.painted.y = 1;
    PaintedLevel level;
    level.width = 4;
    level.height = 4;
    level.content_x = 1;
    level.content_y = 1;
    level.drawing_slots.push_back({});
    painted.painted.levels.push_back(std::move(level));
    painted.live = true;
    handle = std::make_shared<ClipFraming>(std::move(painted), 2, 2, channels, std::thread());
  }
};

TEST(ClipFraming, LiveLevelsAreAskedOncePerFrameAndFreezeWhenThePainterStops) {
  testkit::LogCapture logs;
  FakeClip clip;
  std::vector<std::uint32_t> asked;
  std::thread painter([&] {
    while (auto n = clip.channels->frames.pop()) {
      asked.push_back(*n);
      if (*n == 3) return;  // stops answering
      ClipUpdates updates;
      std::vector<std::uint8_t> rgba(4 * 4 * 4, 0);
      for (std::size_t i = 0; i < 16; ++i) rgba[i * 4] = rgba[i * 4 + 3] = 255;
      auto red =
          std::make_shared<const pixels::RgbaPicture>(pixels::RgbaPicture{std::move(rgba), 4, 4});
      updates.levels.push_back({red, 0, nullptr});
      updates.levels.push_back({red, 7, nullptr});  // beyond the levels: dropped
      clip.channels->updates.push(std::move(updates));
    }
  });
  auto frame = frame_of(4, 4, 0);
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 1, 0, 0));
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 1, 0, 0));
  EXPECT_EQ(frame[0], 255);  // the level's new back
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 2, 0, 0));
  EXPECT_FALSE(clip.handle->stopped());

  ClipFraming::set_answer_wait(std::chrono::milliseconds(50));
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 3, 0, 0));
  EXPECT_TRUE(clip.handle->stopped());
  ASSERT_TRUE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 4, 0, 0));
  ClipFraming::set_answer_wait(std::chrono::seconds(10));
  painter.join();
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(logs.count("export: the framing stopped moving at frame 3"), 1u);
}

TEST(ClipFraming, ABrokenHandleRefusesEveryFrame) {
  FakeClip clip;
  clip.channels->frames.close();
  clip.handle->mark_broken();
  auto frame = frame_of(4, 4, 9);
  EXPECT_FALSE(compose_chained_frame(*clip.handle, frame, 4, 4, nullptr, 0, 0, 0));
  EXPECT_EQ(frame, frame_of(4, 4, 9));
}

// ---- chained frames on the GPU and on the CPU ----

using testing::gpu_switched_off;

using Bytes = std::vector<std::uint8_t>;

// Two effects over the picture (a WGSL tint and a blur), the drawing over it.
constexpr std::string_view kTwoEffects =
    R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#336699"},
        "children": [{"kind": "image", "effects": [{"id": "fx/tint"}, {"id": "fx/blur"}]},
                     {"kind": "drawing"}]}})";
// One tint over the picture.
constexpr std::string_view kOneEffect =
    R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid", "color": "#336699"},
        "children": [{"kind": "image", "effects": [{"id": "fx/tint"}]}, {"kind": "drawing"}]}})";

int max_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// A clip of a 64 x 40 picture framed by `spec` with the fixture effects, its frame holding a
// noisy picture at its place, and the drawing: a red bar and a half-clear green square.
struct EffectClip {
  static constexpr std::uint32_t W = 64, H = 40;
  Placement placement;
  std::shared_ptr<ClipFraming> handle;
  Bytes picture;
  Bytes frame;
  LayeredDrawing drawing;

  explicit EffectClip(std::string_view spec) {
    ClipFramingJob job;
    job.spec = spec_of(spec);
    job.picture_width = W;
    job.picture_height = H;
    placement = layout_framing_or_bare(job.spec, W, H, 1, 2);
    job.frame_width = placement.width;
    job.frame_height = placement.height;
    job.plugin_folders =
        PluginFolders{std::filesystem::path(ORVANE_FRAMING_COMPOSE_TESTDATA) / "plugins"};
    handle = start_clip_framing_thread(std::move(job));
    std::mt19937 rng(7);
    picture.resize(std::size_t(W) * H * 4);
    for (std::size_t i = 0; i < picture.size(); ++i)
      picture[i] = i % 4 == 3 ? 255 : std::uint8_t(rng());
    frame.assign(std::size_t(placement.width) * placement.height * 4, 0);
    for (std::uint32_t r = 0; r < H; ++r) {
      std::memcpy(&frame[((placement.y + r) * placement.width + placement.x) * 4],
                  &picture[std::size_t(r) * W * 4], std::size_t(W) * 4);
    }
    drawing = testing::drawing_for(W, H);
  }
  std::uint32_t fw() const { return placement.width; }
  std::uint32_t fh() const { return placement.height; }
  // The frame as the CPU path composes it.
  Bytes on_cpu(const DrawingPainter* painter) const {
    return compose_framing_on_cpu(handle->painted(), picture, W, H, painter,
                                  EffectTime{0, 1.0 / 30})
        .pixels;
  }
  // The painted framing with every effect left out, composed on the CPU.
  Bytes without_effects() const {
    PaintedFraming f = handle->painted();
    f.picture_effects.clear();
    for (auto& level : f.levels) {
      level.level_effects.clear();
      for (auto& slot : level.drawing_slots) slot.effects.clear();
    }
    return compose_framing_on_cpu(f, picture, W, H, &drawing, EffectTime{0, 1.0 / 30}).pixels;
  }
};

TEST(ChainedFramesGpu, GpuFramesEqualTheCpuFrameAndAReadBackFinishedLaterGivesTheSame) {
  REQUIRE_GPU();
  const testing::SoftwareGpuComposes everywhere;
  EffectClip clip(kTwoEffects);
  ASSERT_TRUE(clip.handle);
  ASSERT_EQ(count_framing_effects(clip.handle->painted()), 2u);
  const Bytes cpu = clip.on_cpu(&clip.drawing);
  ASSERT_EQ(cpu.size(), clip.frame.size());
  EXPECT_GT(max_difference(cpu, clip.without_effects()), 8);  // the effects did run

  // In place.
  Bytes in_place = clip.frame;
  ASSERT_TRUE(compose_chained_frame(*clip.handle, in_place, clip.fw(), clip.fh(), &clip.drawing, 0,
                                    0, 1.0 / 30));
  EXPECT_FALSE(gpu_compose_fallback_warned());
  EXPECT_LE(max_difference(in_place, cpu), 1);

  // Started now, finished later: the frame is not touched until it is read back.
  Bytes later = clip.frame;
  bool accepted = false;
  auto pending = begin_chained_frame(*clip.handle, later, clip.fw(), clip.fh(), &clip.drawing, 0, 0,
                                     1.0 / 30, &accepted);
  EXPECT_TRUE(accepted);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->width, clip.fw());
  EXPECT_EQ(pending->height, clip.fh());
  EXPECT_EQ(later, clip.frame);
  ASSERT_TRUE(read_back_frame(std::move(*pending), later, clip.fw(), clip.fh()));
  EXPECT_EQ(later, in_place);

  // Kept on the GPU as a sheet of the frame's size.
  Bytes kept = clip.frame;
  auto sheet = compose_chained_frame_sheet(*clip.handle, kept, clip.fw(), clip.fh(), &clip.drawing,
                                           0, 0, 1.0 / 30);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(kept, clip.frame);
  ASSERT_EQ(sheet->size(), std::make_pair(clip.fw(), clip.fh()));
  Bytes shown(kept.size());
  ASSERT_TRUE(gpu::read_sheet_pixels(*gpu::plugin_gpu(), *sheet, shown.data(), shown.size(),
                                     std::size_t(clip.fw()) * 4));
  EXPECT_EQ(shown, in_place);
  EXPECT_FALSE(gpu_compose_fallback_warned());

  // A read-back finished into a frame of another size leaves it as it was (and warns).
  auto other =
      begin_chained_frame(*clip.handle, later, clip.fw(), clip.fh(), &clip.drawing, 1, 0, 1.0 / 30);
  ASSERT_TRUE(other);
  Bytes narrow(std::size_t(clip.fw() - 2) * clip.fh() * 4, 9);
  EXPECT_FALSE(read_back_frame(std::move(*other), narrow, clip.fw() - 2, clip.fh()));
  EXPECT_EQ(narrow, Bytes(narrow.size(), 9));
  EXPECT_TRUE(gpu_compose_fallback_warned());
}

// What the GPU-minded entry points fall back to: the CPU compose in place (their answer then
// none), on a machine with a GPU and with ORVANE_GPU=off alike.
TEST(ChainedFrames, FallBacksComposeInPlaceOnTheCpu) {
  const bool gpu = gpu::plugin_gpu() != nullptr;
  const testing::SoftwareGpuComposes everywhere;
  EXPECT_EQ(gpu, !gpu_switched_off());
  struct Case {
    std::string_view spec;
    bool painter;
    bool sheet_on_gpu;  // with a GPU
    bool begin_on_gpu;
  };
  const Case cases[] = {
      {kTwoEffects, false, false, false},  // no drawing painter: never the GPU
      {kOneEffect, true, true, false},     // one effect: only the sheet goes to the GPU
      {kTwoEffects, true, true, true},
      {testing::kFramed, true, false, false},  // no effect at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec));
    EffectClip clip(c.spec);
    ASSERT_TRUE(clip.handle);
    const DrawingPainter* painter = c.painter ? &clip.drawing : nullptr;
    const Bytes cpu = clip.on_cpu(painter);

    Bytes frame = clip.frame;
    bool accepted = false;
    auto pending = begin_chained_frame(*clip.handle, frame, clip.fw(), clip.fh(), painter, 0, 0,
                                       1.0 / 30, &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(pending.has_value(), gpu && c.begin_on_gpu);
    if (pending) {
      ASSERT_TRUE(read_back_frame(std::move(*pending), frame, clip.fw(), clip.fh()));
    }
    EXPECT_LE(max_difference(frame, cpu), pending ? 1 : 0);

    frame = clip.frame;
    auto sheet = compose_chained_frame_sheet(*clip.handle, frame, clip.fw(), clip.fh(), painter, 0,
                                             0, 1.0 / 30, &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(sheet.has_value(), gpu && c.sheet_on_gpu);
    if (sheet) {
      ASSERT_TRUE(gpu::read_sheet_pixels(*gpu::plugin_gpu(), *sheet, frame.data(), frame.size(),
                                         std::size_t(clip.fw()) * 4));
    }
    EXPECT_LE(max_difference(frame, cpu), sheet ? 1 : 0);

    // A frame that does not fit the layout is refused and left as it was.
    Bytes narrow(std::size_t(clip.fw() - 1) * clip.fh() * 4, 7);
    EXPECT_FALSE(begin_chained_frame(*clip.handle, narrow, clip.fw() - 1, clip.fh(), painter, 1, 0,
                                     0, &accepted));
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(compose_chained_frame_sheet(*clip.handle, narrow, clip.fw() - 1, clip.fh(),
                                             painter, 1, 0, 0, &accepted));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(narrow, Bytes(narrow.size(), 7));
  }
}

}  // namespace
}  // namespace orvane::framing
