#include "capture_play/preview/preview.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "captures/video.hpp"
#include "framing/compose.hpp"
#include "framing_pictures/folders.hpp"
#include "native_surfaces/pointer_plugins_memory.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "overlay_render/track_painter.hpp"

namespace orvane::capture_play {
namespace {

TEST(PreviewOpener, CropsSizesAndStarts) {
  const auto composed = compose_crop(capture_edit::Region{0.5, 0.5, 0.5, 0.5},
                                     capture_edit::Region{0.2, 0.2, 0.5, 0.5});
  ASSERT_TRUE(composed);
  EXPECT_NEAR(composed->x, 0.45, 1e-12);
  EXPECT_NEAR(composed->y, 0.45, 1e-12);
  EXPECT_NEAR(composed->width, 0.25, 1e-12);
  EXPECT_NEAR(composed->height, 0.25, 1e-12);
  EXPECT_EQ(compose_crop(std::nullopt, capture_edit::Region{0.1, 0.2, 0.3, 0.4}),
            (capture_edit::Region{0.1, 0.2, 0.3, 0.4}));
  EXPECT_FALSE(compose_crop(std::nullopt, std::nullopt));

  struct Case {
    std::uint32_t cw, ch, asked;
    PictureSize want;
  } cases[] = {
      {1920, 1080, 4000, {1920, 1080, 1.0}},  // never enlarged
      {1920, 1080, 640, {640, 360, 1.0 / 3}},
      {1920, 1080, 1, {1, 1, 1.0 / 1920}},  // both sides raised to 1
      {0, 0, 640, {1, 1, 1.0}},
  };
  for (const auto& c : cases) {
    const PictureSize got = preview_picture_size(c.cw, c.ch, c.asked);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_NEAR(got.scale, c.want.scale, 1e-12);
  }

  capture_edit::PlaybackEdit edit;
  EXPECT_EQ(preview_start_secs(edit), 0);
  edit.trim = capture_edit::Trim{-1, 3};
  EXPECT_EQ(preview_start_secs(edit), 0);
  edit.trim = capture_edit::Trim{1.5, 3};
  EXPECT_EQ(preview_start_secs(edit), 1.5);
}

TEST(PreviewAnswer, HeaderAndStraightAlpha) {
  const AnswerHeader h{640, 360, 0, -2, 640, 360, 3, 4, 5, 6, 1, 0};
  const std::string bytes = encode_answer_header(h);
  ASSERT_EQ(bytes.size(), kPreviewAnswerHeader);
  EXPECT_EQ(decode_answer_header(bytes), h);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x80);  // 640 little-endian
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x02);

  struct Case {
    std::array<std::uint8_t, 4> black, white, want;
  } cases[] = {
      {{0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}},             // nothing over the video
      {{200, 100, 50, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}},  // opaque
      {{100, 0, 0, 255}, {227, 127, 127, 255}, {199, 0, 0, 128}},       // half covered red
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recover_straight_pixel(c.black.data(), c.white.data()), c.want);
  }
}

// A painter whose layer is one opaque red pixel at (frame, 0), or a mosaic when asked.
class FakePainter : public overlay_render::TrackPainter {
 public:
  FakePainter(std::uint32_t w, std::uint32_t h, bool mosaic, bool pointer = false,
              double pointer_at = 20)
      : mosaic_(mosaic), pointer_(pointer), at_(pointer_at) {
    setup_.width = setup_.picture_width = w;
    setup_.height = setup_.picture_height = h;
    setup_.fps = 30;
    // The shader cursor draws a pointer resting at (20, 20), or where asked.
    setup_.pointer_body = setup_.has_mouse_track = pointer;
    if (pointer) {
      overlay_render::PointerSample rest;
      rest.kind = "move";
      rest.x = rest.y = at_;
      setup_.pointer_history = {rest};
    }
  }
  const Setup& setup() const override { return setup_; }
  Result<overlay_render::PaintedLayers> paint_layers(
      std::uint32_t i, double,
      const std::function<void(const canvas::Canvas2d& layer)>& composite) override {
    auto layer = canvas::Canvas2d::new_raster_canvas_rgba(static_cast<std::int32_t>(setup_.width),
                                                          static_cast<std::int32_t>(setup_.height));
    layer.set_fill_style("#ff0000");
    layer.fill_rect(static_cast<double>(i % setup_.width), 0, 1, 1);
    composite(layer);
    overlay_render::PaintedLayers out;
    if (mosaic_) {
      out.mosaics =
          json::parse(R"([{"id":"m","quad":[[0,0],[8,0],[8,8],[0,8]],"cell":4}])").value();
    }
    if (pointer_)
      out.pointer = overlay_render::PointerReport{"laser", at_, at_, 1, 1, 0, {1, 1, 0, 0}};
    return out;
  }

 private:
  Setup setup_;
  bool mosaic_;
  bool pointer_;
  double at_;
};

OpenedRecording fake_opened(std::uint32_t w, std::uint32_t h, bool mosaic, TakeOpener take,
                            int* opens = nullptr, bool pointer = false, double pointer_at = 20) {
  if (opens) ++*opens;
  overlay_render::TrackPainterFactory factory =
      [=](const json::Value&) -> Result<std::unique_ptr<overlay_render::TrackPainter>> {
    return std::unique_ptr<overlay_render::TrackPainter>(
        new FakePainter(w, h, mosaic, pointer, pointer_at));
  };
  auto overlays = open_preview_overlays("{}", factory);
  EXPECT_TRUE(overlays.ok()) << overlays.error_text();
  OpenedRecording o;
  o.overlays = std::move(overlays).value();
  o.session_key = "take";
  o.take = std::move(take);
  return o;
}

PreviewRequest ask(const std::string& capture, double at, bool fresh,
                   std::function<Result<OpenedRecording>()> opener) {
  PreviewRequest r;
  r.capture = capture;
  r.at = at;
  r.width = 64;
  r.height = 48;
  r.fresh = fresh;
  r.lane = "player";
  r.opener = std::move(opener);
  return r;
}

TEST(PreviewPainter, TransparentAnswersCarryOnlyWhatChanged) {
  PreviewPainter painter;
  int opens = 0;
  auto opener = [&]() -> Result<OpenedRecording> {
    return fake_opened(16, 8, false, nullptr, &opens);
  };
  auto first = ask("a", 0, false, opener);
  auto answer = painter.answer(first);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  auto h = decode_answer_header(*answer);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->whole, 0u);
  EXPECT_EQ(h->changed_width, 16u);
  EXPECT_EQ(h->changed_height, 8u);
  ASSERT_EQ(answer->size(), kPreviewAnswerHeader + 16 * 8 * 4);
  // The red pixel is opaque; the rest is transparent.
  EXPECT_EQ(static_cast<unsigned char>((*answer)[kPreviewAnswerHeader + 3]), 255);
  EXPECT_EQ(static_cast<unsigned char>((*answer)[kPreviewAnswerHeader + 0]), 255);
  EXPECT_EQ(static_cast<unsigned char>((*answer)[kPreviewAnswerHeader + 7]), 0);

  // The same frame again: the header alone; with fresh: the whole frame.
  auto again = ask("a", 0, false, opener);
  EXPECT_EQ(painter.answer(again)->size(), kPreviewAnswerHeader);
  auto fresh = ask("a", 0, true, opener);
  EXPECT_EQ(painter.answer(fresh)->size(), kPreviewAnswerHeader + 16 * 8 * 4);

  // Frame 3: only pixels 0 and 3 of the first row changed.
  auto third = ask("a", 3.0 / 30, false, opener);
  h = decode_answer_header(*painter.answer(third));
  EXPECT_EQ(*h, (AnswerHeader{16, 8, 0, 0, 16, 8, 0, 0, 4, 1, 0, 0}));
  // A time before the start is frame 0.
  auto before = ask("a", -5, false, opener);
  h = decode_answer_header(*painter.answer(before));
  EXPECT_EQ(h->changed_width, 4u);
  EXPECT_EQ(opens, 1);
}

TEST(PreviewPainter, SessionsAreKeptPerCaptureTwoAtMost) {
  PreviewPainter painter;
  int opens = 0;
  auto opener = [&]() -> Result<OpenedRecording> {
    return fake_opened(4, 4, false, nullptr, &opens);
  };
  for (const char* id : {"a", "b", "c"}) {
    auto r = ask(id, 0, false, opener);
    ASSERT_TRUE(painter.answer(r).ok());
  }
  EXPECT_EQ(painter.sessions(), 2u);
  EXPECT_EQ(opens, 3);
  auto a = ask("a", 0, false, opener);  // "a" was dropped: opened again
  ASSERT_TRUE(painter.answer(a).ok());
  EXPECT_EQ(opens, 4);

  // A failed opener answers its text and keeps no session.
  auto broken = ask("d", 0, false,
                    [] { return Result<OpenedRecording>(base::fail("d has nothing to play")); });
  EXPECT_EQ(painter.answer(broken).error_text(), "d has nothing to play");
  EXPECT_EQ(painter.sessions(), 2u);

  // A framed clip is answered in whole frames read from its take.
  auto framed = ask("a", 0, false, opener);
  framed.edit.framing = capture_edit::Framing{};
  EXPECT_EQ(painter.answer(framed).error_text(),
            "this recording has no take to read its frames from");
}

// A second of a bouncing ball, 64 x 48 at 30 frames a second, encoded into an MP4 at `take`.
bool write_ball_take(const std::string& take) {
  return std::system(("gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=30 ! "
                      "video/x-raw,width=64,height=48,framerate=30/1 ! x264enc ! mp4mux ! "
                      "filesink location=" +
                      testkit::shell_quoted(take) + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

TEST(PreviewPainter, MosaicsAskForWholeFramesReadFromTheTake) {
  testkit::TempDir dir("orvane-preview");
  const std::string take = (dir.path() / "take.mp4").string();
  ASSERT_TRUE(write_ball_take(take));
  int takes = 0;
  TakeOpener take_opener = [&]() -> Result<RecordingReader> {
    ++takes;
    ReaderGraph g;
    g.video_branch = "d.video_0 ! queue ! decodebin ! videoconvert ! comp.sink_0";
    return open_recording_reader(take, g, 64, 48);
  };
  PreviewPainter painter;
  auto opener = [&]() -> Result<OpenedRecording> { return fake_opened(64, 48, true, take_opener); };
  auto first = ask("a", 0.5, false, opener);
  auto answer = painter.answer(first);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  auto h = decode_answer_header(*answer);
  EXPECT_EQ(h->whole, 1u);
  ASSERT_EQ(answer->size(), kPreviewAnswerHeader + 64 * 48 * 4);
  for (std::size_t i = kPreviewAnswerHeader + 3; i < answer->size(); i += 4) {
    ASSERT_EQ(static_cast<unsigned char>((*answer)[i]), 255);  // every pixel opaque
  }
  auto again = ask("a", 0.5, false, opener);
  EXPECT_EQ(painter.answer(again)->size(), kPreviewAnswerHeader);

  // Another edit of the same recording opens a new session that keeps the open take.
  auto edited = ask("a", 0.6, false, opener);
  edited.edit.marks_on = false;
  ASSERT_TRUE(painter.answer(edited).ok());
  EXPECT_EQ(takes, 1);

  // Whole answers two frames apart make playback steady: the next two are painted ahead and
  // the first of them is answered from there; a step back stops it.
  for (std::uint32_t n : {10u, 12u, 14u}) {
    auto step = ask("a", n / 30.0, false, opener);
    step.edit.marks_on = false;
    ASSERT_TRUE(painter.answer(step).ok());
  }
  EXPECT_TRUE(painter.paint_ahead());
  EXPECT_FALSE(painter.paint_ahead());
  EXPECT_EQ(painter.frames_ahead(), (std::vector<std::uint32_t>{16, 18}));
  auto ahead = ask("a", 16 / 30.0, false, opener);
  ahead.edit.marks_on = false;
  auto from_ahead = painter.answer(ahead);
  ASSERT_TRUE(from_ahead.ok()) << from_ahead.error_text();
  EXPECT_EQ(decode_answer_header(*from_ahead)->whole, 1u);
  EXPECT_EQ(painter.frames_ahead(), (std::vector<std::uint32_t>{18}));
  auto back = ask("a", 5 / 30.0, false, opener);
  back.edit.marks_on = false;
  ASSERT_TRUE(painter.answer(back).ok());
  EXPECT_TRUE(painter.frames_ahead().empty());
  EXPECT_FALSE(painter.paint_ahead());
  EXPECT_EQ(takes, 1);

  // Without a take whole frames cannot be had.
  PreviewPainter bare;
  auto none = ask("b", 0, false, [] { return fake_opened(64, 48, true, nullptr); });
  EXPECT_EQ(bare.answer(none).error_text(), "this recording has no take to read its frames from");
}

TEST(PreviewPointer, SamplesAreKeptThirtySecondsAndTheHistoryEndsAtThePointersTime) {
  video_rows::OverlayReader trail;
  video_rows::append_sample_history(
      trail,
      R"({"events":[{"at":1,"kind":"move","x":1,"y":2},{"at":5,"kind":"down","x":3,"y":4,"button":"primary"}],)"
      R"("body":{"kind":"laser","at":[10,20],"t":5,"unit":1,"alpha":1,"project":[2,2,1,1],"clip":[0,0,64,48]}})",
      5, 6);
  ASSERT_TRUE(trail.pointer);
  EXPECT_EQ((*trail.pointer)["at"], json::parse("[15,26]").value());  // moved by the place
  EXPECT_EQ((*trail.pointer)["project"], json::parse("[2,2,6,7]").value());
  EXPECT_EQ((*trail.pointer)["clip"], json::parse("[5,6,64,48]").value());
  ASSERT_EQ(trail.samples.size(), 2u);
  const auto history = video_rows::collect_row_pointer_history(trail);
  const auto events = history.between(0, 100);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].x, 3 * 2 + 6);
  EXPECT_EQ(events[1].button, "primary");

  // A later frame: the first sample falls out of the 30 seconds, a later one is not in the
  // history of the pointer's time.
  video_rows::append_sample_history(
      trail,
      R"({"events":[{"at":33,"kind":"move","x":0,"y":0}],)"
      R"("body":["arrow",[1,1],1,1,5,[1,1,0,0],[0,0,64,48]]})",
      0, 0);
  EXPECT_EQ(trail.samples.size(), 2u);
  EXPECT_EQ(video_rows::collect_row_pointer_history(trail).between(0, 100).size(), 1u);
  video_rows::append_sample_history(trail, "", 0, 0);
  EXPECT_FALSE(trail.pointer);
  EXPECT_TRUE(video_rows::collect_row_pointer_history(trail).between(0, 100).empty());
}

// The body of a hand record is read by its record rules: one that does not read drops the
// frame's whole hand record (no pointer, no samples); a null body is no pointer.
TEST(PreviewPointer, AHandRecordWhoseBodyDoesNotReadIsDropped) {
  const std::string events = R"("events":[{"at":1,"kind":"move","x":1,"y":2}])";
  // Every member but the point, which each case gives.
  const std::string rest =
      R"("kind":"arrow","unit":1,"alpha":0.5,"t":1,"project":[1,1,0,0],"clip":[0,0,8,8])";
  struct Case {
    std::string name, body;
    bool pointer, samples;
  };
  const std::vector<Case> cases = {
      {"all seven", R"({"at":[1,2],)" + rest + "}", true, true},
      {"an unknown member", R"({"at":[1,2],"shade":{"deep":[1]},)" + rest + "}", true, true},
      {"in order", R"(["arrow",[1,2],1,0.5,1,[1,1,0,0],[0,0,8,8]])", true, true},
      {"null", "null", false, true},
      {"no alpha", R"({"kind":"arrow","at":[1,2],"unit":1,"t":1,"project":[1,1,0,0],"clip":[0,0,8,8]})",
       false, false},
      {"no point", "{" + rest + "}", false, false},
      {"the point twice", R"({"at":[1,2],"at":[1,2],)" + rest + "}", false, false},
      {"a point as an object", R"({"at":{"x":1,"y":2},)" + rest + "}", false, false},
      {"a point of three", R"({"at":[1,2,3],)" + rest + "}", false, false},
      {"a projection of three",
       R"({"kind":"arrow","at":[1,2],"unit":1,"alpha":0.5,"t":1,"project":[1,1,0],"clip":[0,0,8,8]})",
       false, false},
      {"a short array", R"(["arrow",[1,2],1])", false, false},
      {"a string", R"("arrow")", false, false},
  };
  for (const auto& c : cases) {
    video_rows::OverlayReader trail;
    video_rows::append_sample_history(trail, "{" + events + R"(,"body":)" + c.body + "}", 0, 0);
    EXPECT_EQ(trail.pointer.has_value(), c.pointer) << c.name;
    EXPECT_EQ(trail.samples.size(), c.samples ? 1u : 0u) << c.name;
    if (c.pointer) {
      EXPECT_EQ((*trail.pointer)["alpha"], 0.5) << c.name;
      EXPECT_EQ((*trail.pointer)["at"], json::parse("[1,2]").value()) << c.name;
    }
  }
}

// What the overlay render writes for a frame is what the hand-record reader reads.
TEST(PreviewPointer, TheWrittenHandRecordReadsBack) {
  overlay_render::TrackPainter::Setup s;
  s.fps = 10;
  s.picture_width = 64;
  s.picture_height = 48;
  s.ox = 5;
  s.oy = 6;
  overlay_render::PointerSample moved;
  moved.at = 0.05;
  moved.kind = "move";
  moved.x = 2;
  moved.y = 3;
  s.pointer_history = {moved};
  const overlay_render::PointerReport report{"arrow", 10, 20, 2, 0.75, 0.1, {1, 1, 0, 0}};
  video_rows::OverlayReader trail;
  video_rows::append_sample_history(trail, overlay_render::render_overlay_tracks(s, 1, 0.1, report),
                                    0, 0);
  ASSERT_TRUE(trail.pointer);
  EXPECT_EQ((*trail.pointer)["kind"], "arrow");
  EXPECT_EQ((*trail.pointer)["at"], json::parse("[15,26]").value());
  EXPECT_EQ((*trail.pointer)["alpha"], 0.75);
  EXPECT_EQ((*trail.pointer)["clip"], json::parse("[5,6,64,48]").value());
  EXPECT_EQ(trail.samples.size(), 1u);
}

// A black 64 × 48 take of one second and the stand-in pointer plugins, for the whole frames
// of a recording whose pointer the shader cursor draws.
struct PointedTake {
  PointedTake() {
    EXPECT_EQ(std::system(("gst-launch-1.0 -q videotestsrc pattern=black num-buffers=30 ! "
                           "video/x-raw,width=64,height=48,framerate=30/1 ! x264enc ! mp4mux ! "
                           "filesink location=" +
                           testkit::shell_quoted(take) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    native_surfaces::slots::pointer_plugins.fill([p = plugins] { return p; });
  }
  ~PointedTake() { native_surfaces::slots::pointer_plugins.clear(); }
  // The opener of the take with its painter's pointer resting at (at, at).
  std::function<Result<OpenedRecording>()> opener(double at = 20) {
    return [this, at]() -> Result<OpenedRecording> {
      TakeOpener take_opener = [this]() -> Result<RecordingReader> {
        ReaderGraph g;
        g.video_branch = "d.video_0 ! queue ! decodebin ! videoconvert ! comp.sink_0";
        return open_recording_reader(take, g, 64, 48);
      };
      return fake_opened(64, 48, false, take_opener, nullptr, true, at);
    };
  }
  testkit::TempDir dir{"orvane-preview"};
  std::string take = (dir.path() / "take.mp4").string();
  std::shared_ptr<native_surfaces::MemoryPointerPlugins> plugins =
      std::make_shared<native_surfaces::MemoryPointerPlugins>();
};

TEST(PreviewPainter, APointerAsksForWholeFramesWithTheShaderCursorDrawnAlsoAhead) {
  PointedTake fixture;
  auto opener = fixture.opener();
  const auto c = native_surfaces::memory_style_color("laser");
  auto pointer_at_20 = [&](const std::string& answer) {
    const std::size_t at = kPreviewAnswerHeader + (20 * 64 + 20) * 4;
    if (answer.size() < at + 4) return false;
    return static_cast<unsigned char>(answer[at]) == c[2] &&
           static_cast<unsigned char>(answer[at + 1]) == c[1] &&
           static_cast<unsigned char>(answer[at + 2]) == c[0] &&
           static_cast<unsigned char>(answer[at + 3]) == 255;
  };
  PreviewPainter painter;
  auto first = ask("a", 0.1, true, opener);
  auto answer = painter.answer(first);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(decode_answer_header(*answer)->whole, 1u);
  ASSERT_EQ(answer->size(), kPreviewAnswerHeader + 64 * 48 * 4);
  EXPECT_TRUE(pointer_at_20(*answer));

  // Steady playback paints ahead through the cursor's thread; the frame asked comes from there.
  for (std::uint32_t n : {10u, 12u, 14u}) {
    auto step = ask("a", n / 30.0, false, opener);
    ASSERT_TRUE(painter.answer(step).ok());
  }
  EXPECT_TRUE(painter.paint_ahead());
  EXPECT_FALSE(painter.paint_ahead());
  EXPECT_EQ(painter.frames_ahead(), (std::vector<std::uint32_t>{16, 18}));
  auto ahead = ask("a", 16 / 30.0, false, opener);
  auto from_ahead = painter.answer(ahead);
  ASSERT_TRUE(from_ahead.ok()) << from_ahead.error_text();
  EXPECT_EQ(decode_answer_header(*from_ahead)->whole, 1u);
  EXPECT_EQ(painter.frames_ahead(), (std::vector<std::uint32_t>{18}));
  // Asked whole again, the frame still carries the pointer.
  auto whole = ask("a", 16 / 30.0, true, opener);
  auto again = painter.answer(whole);
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_TRUE(pointer_at_20(*again));
}

// A framed clip's recorded pointer is drawn once, after the framing, over the whole frame
// where the picture lies in it: the pointer resting at (2, 2) of the picture, its 8 × 8
// square cut off by the picture's top and left edges when unframed, shows whole at the
// picture's place plus (2, 2), over the framing's margin.
TEST(PreviewPainter, AFramedClipShowsTheRecordedPointerOnceAtItsFramedPlace) {
  PointedTake fixture;
  auto opener = fixture.opener(2);
  const auto c = native_surfaces::memory_style_color("laser");
  // The laser-coloured pixels of an answer's whole frame: how many and their bounds.
  struct Seen {
    int count = 0, x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
  };
  const auto laser = [&](const std::string& answer) {
    Seen seen;
    const auto h = decode_answer_header(answer);
    if (!h) return seen;
    for (std::uint32_t y = 0; y < h->changed_height; ++y)
      for (std::uint32_t x = 0; x < h->changed_width; ++x) {
        const std::size_t at = kPreviewAnswerHeader + (std::size_t(y) * h->changed_width + x) * 4;
        if (static_cast<unsigned char>(answer[at]) != c[2] ||
            static_cast<unsigned char>(answer[at + 1]) != c[1] ||
            static_cast<unsigned char>(answer[at + 2]) != c[0])
          continue;
        ++seen.count;
        seen.x0 = std::min<int>(seen.x0, x);
        seen.y0 = std::min<int>(seen.y0, y);
        seen.x1 = std::max<int>(seen.x1, x);
        seen.y1 = std::max<int>(seen.y1, y);
      }
    return seen;
  };
  PreviewPainter painter;
  auto bare = ask("a", 0.1, true, opener);
  auto unframed = painter.answer(bare);
  ASSERT_TRUE(unframed.ok()) << unframed.error_text();
  const Seen alone = laser(*unframed);
  EXPECT_EQ(alone.count, 6 * 6);
  EXPECT_EQ(alone.x0, 0);
  EXPECT_EQ(alone.y0, 0);
  EXPECT_EQ(alone.x1, 5);
  EXPECT_EQ(alone.y1, 5);

  auto framed = ask("a", 0.1, true, opener);
  framed.edit.framing = capture_edit::Framing{
      json::parse(R"({"root": {"kind": "mat", "margin": 0.2, "fill": {"kind": "solid",
          "color": "#223344"}, "children": [{"kind": "image"}]}})")
          .value(),
      {}};
  auto answer = painter.answer(framed);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  const auto h = decode_answer_header(*answer);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->whole, 1u);
  ASSERT_GT(h->x, 0);  // the mat leaves a margin around the picture
  ASSERT_GT(h->y, 0);
  ASSERT_EQ(h->changed_width, h->width);
  const Seen seen = laser(*answer);
  EXPECT_EQ(seen.count, 8 * 8);
  EXPECT_EQ(seen.x0, h->x - 2);
  EXPECT_EQ(seen.y0, h->y - 2);
  EXPECT_EQ(seen.x1, alone.x1 + h->x);
  EXPECT_EQ(seen.y1, alone.y1 + h->y);
}

// A framed clip whose framing runs effects (the framing tests' fixture tint and blur) with the
// overlay as its drawing: played steadily, its next frames are composed ahead (on the GPU,
// their read-backs finished only when asked) and answered as a frame composed when asked is
// (on the GPU as a sheet read back into the frame); with ORVANE_GPU=off all on the CPU.
TEST(PreviewPainter, AFramedClipWithEffectsIsPaintedAheadAsItIsPaintedWhenAsked) {
  testkit::TempDir dir("orvane-preview");
  framing::set_framing_folders(
      {fs::path(ORVANE_FRAMING_COMPOSE_TESTDATA) / "plugins", dir.path() / "framing"});
  const std::string take = (dir.path() / "take.mp4").string();
  ASSERT_TRUE(write_ball_take(take));
  auto opener = [&]() -> Result<OpenedRecording> {
    TakeOpener take_opener = [&]() -> Result<RecordingReader> {
      ReaderGraph g;
      g.video_branch = "d.video_0 ! queue ! decodebin ! videoconvert ! comp.sink_0";
      return open_recording_reader(take, g, 64, 48);
    };
    return fake_opened(64, 48, false, take_opener);
  };
  const auto framed_ask = [&](std::uint32_t n, bool fresh) {
    auto r = ask("a", n / 30.0, fresh, opener);
    r.edit.framing = capture_edit::Framing{
        json::parse(R"({"root": {"kind": "mat", "margin": 0.1, "fill": {"kind": "solid",
            "color": "#336699"}, "children": [{"kind": "image", "effects": [{"id": "fx/tint"},
            {"id": "fx/blur"}]}, {"kind": "drawing"}]}})")
            .value(),
        {}};
    return r;
  };
  PreviewPainter played, asked;
  for (std::uint32_t n : {10u, 12u, 14u}) {
    auto step = framed_ask(n, false);
    auto answer = played.answer(step);
    ASSERT_TRUE(answer.ok()) << answer.error_text();
    EXPECT_EQ(decode_answer_header(*answer)->whole, 1u);
  }
  EXPECT_TRUE(played.paint_ahead());
  EXPECT_FALSE(played.paint_ahead());
  EXPECT_EQ(played.frames_ahead(), (std::vector<std::uint32_t>{16, 18}));
  auto ahead = framed_ask(16, false);
  auto from_ahead = played.answer(ahead);
  ASSERT_TRUE(from_ahead.ok()) << from_ahead.error_text();
  EXPECT_EQ(played.frames_ahead(), (std::vector<std::uint32_t>{18}));

  // The same two frames asked one by one: the same answer, pixel for pixel.
  auto before = framed_ask(14, true);
  ASSERT_TRUE(asked.answer(before).ok());
  auto now = framed_ask(16, false);
  auto composed = asked.answer(now);
  ASSERT_TRUE(composed.ok()) << composed.error_text();
  const auto h = decode_answer_header(*from_ahead);
  ASSERT_TRUE(h);
  EXPECT_GT(h->changed_width, 0u);
  EXPECT_EQ(decode_answer_header(*composed), h);
  EXPECT_TRUE(*from_ahead == *composed);
  EXPECT_FALSE(framing::gpu_compose_fallback_warned());

  // The same frame again: the header alone.
  auto again = framed_ask(16, false);
  EXPECT_EQ(played.answer(again)->size(), kPreviewAnswerHeader);
}

}  // namespace
}  // namespace orvane::capture_play

namespace orvane::capture_play {
namespace {

namespace fs = std::filesystem;

// A recording of 640 x 480 saved into a fresh library, its take a real 2-second video.
struct SavedRecording {
  SavedRecording() : store(captures::testing::open_store(tmp.path())) {
    const fs::path video = store.root() / ".pending" / "recording-20260704-171225-a.mp4";
    fs::create_directories(video.parent_path());
    EXPECT_EQ(std::system(("gst-launch-1.0 -q videotestsrc pattern=ball num-buffers=60 ! "
                           "video/x-raw,width=640,height=480,framerate=30/1 ! x264enc ! mp4mux ! "
                           "filesink location=" +
                           testkit::shell_quoted(video.string()) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    captures::RecordingSummary s;
    s.started_at = captures::testing::utc(2026, 7, 4, 17, 12, 25);
    s.width = 640;
    s.height = 480;
    s.source_id = "display:1";
    s.duration_secs = 2;
    auto saved = captures::save_recording_capture(store, video, std::nullopt, s);
    EXPECT_TRUE(saved.ok()) << saved.error_text();
    if (saved.ok()) id = saved->record.id;
  }
  captures::testing::TempDir tmp;
  captures::CaptureStore store;
  std::string id;
};

TEST(PreviewOpener, OpensARecordingOfTheLibrary) {
  SavedRecording rec;
  ASSERT_FALSE(rec.id.empty());
  const auto painter = overlay_render::replay_track_painter({});
  capture_edit::PlaybackEdit edit;
  edit.crop = capture_edit::Region{0, 0, 0.5, 0.5};
  auto opened = open_recording_for_preview(rec.store, rec.id, edit, 160, painter);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  EXPECT_EQ(opened->overlays.width, 160u);  // 320 x 240 cropped, halved
  EXPECT_EQ(opened->overlays.height, 120u);
  EXPECT_DOUBLE_EQ(opened->scale, 0.5);
  ASSERT_TRUE(opened->session_key);
  ASSERT_TRUE(opened->take);
  auto reader = opened->take();
  ASSERT_TRUE(reader.ok()) << reader.error_text();
  auto frame = reader->read(10);
  ASSERT_TRUE(frame.ok()) << frame.error_text();
  EXPECT_EQ(frame->size(), 160u * 120 * 4);

  // The same inputs give the same key; another crop another one.
  auto same = open_recording_for_preview(rec.store, rec.id, edit, 160, painter);
  EXPECT_EQ(same->session_key, opened->session_key);
  edit.crop = capture_edit::Region{0.5, 0, 0.5, 0.5};
  auto other = open_recording_for_preview(rec.store, rec.id, edit, 160, painter);
  EXPECT_NE(other->session_key, opened->session_key);

  // Through the painter: a transparent answer of the whole picture after its header.
  PreviewPainter preview;
  PreviewRequest r;
  r.capture = rec.id;
  r.width = 640;
  r.height = 360;
  r.lane = "player";
  r.opener = [&] {
    return open_recording_for_preview(rec.store, rec.id, capture_edit::PlaybackEdit{}, 640,
                                      painter);
  };
  auto answer = preview.answer(r);
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  EXPECT_EQ(*decode_answer_header(*answer),
            (AnswerHeader{640, 480, 0, 0, 640, 480, 0, 0, 640, 480, 0, 0}));
  EXPECT_EQ(answer->size(), kPreviewAnswerHeader + 640u * 480 * 4);

  auto missing = open_recording_for_preview(rec.store, "20260101-000000-zz", {}, 160, painter);
  EXPECT_FALSE(missing.ok());
}

TEST(PreviewOpener, TheTakeShowsTheWebcamCornerAsTheExportPlacesIt) {
  SavedRecording rec;
  ASSERT_FALSE(rec.id.empty());
  auto cid = captures::CaptureId::parse(rec.id);
  ASSERT_TRUE(cid.ok());
  const fs::path clip = captures::camera_clip_path(rec.store, *cid, 0);
  fs::create_directories(clip.parent_path());
  ASSERT_EQ(std::system(("gst-launch-1.0 -q videotestsrc pattern=red num-buffers=60 ! "
                         "video/x-raw,width=320,height=240,framerate=30/1 ! x264enc ! mp4mux ! "
                         "filesink location=" +
                         testkit::shell_quoted(clip.string()) + " >/dev/null 2>&1")
                            .c_str()),
            0);
  const fs::path sidecar = *captures::annot_sidecar_path(rec.store, rec.id);
  json::Value side = captures::testing::read_json_file(sidecar);
  side["media"]["camera_clips"] =
      json::parse(R"([{"start_secs":0,"duration_secs":2,"width":320,"height":240}])").value();
  side["tracks"]["camera"] =
      json::parse(
          R"({"events":[{"on":true,"at_secs":0,"corner":"top-left","size":0.25,"shape":"rectangle"}]})")
          .value();
  captures::testing::write_text(sidecar, json::write_pretty(side));

  const auto painter = overlay_render::replay_track_painter({});
  auto opened =
      open_recording_for_preview(rec.store, rec.id, capture_edit::PlaybackEdit{}, 320, painter);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  ASSERT_TRUE(opened->take);
  auto reader = opened->take();
  ASSERT_TRUE(reader.ok()) << reader.error_text();
  EXPECT_EQ(reader->fps(), 30u);  // the take's own rate
  auto frame = reader->read(15);
  ASSERT_TRUE(frame.ok()) << frame.error_text();
  ASSERT_EQ(frame->size(), 320u * 240 * 4);
  // Red lies in the top-left quarter only.
  auto red_in = [&](std::uint32_t x0, std::uint32_t y0) {
    std::size_t red = 0;
    for (std::uint32_t y = y0; y < y0 + 120; ++y) {
      for (std::uint32_t x = x0; x < x0 + 160; ++x) {
        const std::uint8_t* px = frame->data() + (static_cast<std::size_t>(y) * 320 + x) * 4;
        if (px[0] > 200 && px[1] < 60 && px[2] < 60) ++red;
      }
    }
    return red;
  };
  EXPECT_GT(red_in(0, 0), 1000u);
  EXPECT_EQ(red_in(160, 120), 0u);

  // The camera channel switched off leaves the corner out, under another session key.
  capture_edit::PlaybackEdit off;
  off.channels["camera"] = capture_edit::ChannelChoice{false, 1.0};
  auto without = open_recording_for_preview(rec.store, rec.id, off, 320, painter);
  ASSERT_TRUE(without.ok()) << without.error_text();
  EXPECT_NE(without->session_key, opened->session_key);
  auto plain = without->take();
  ASSERT_TRUE(plain.ok()) << plain.error_text();
  frame = plain->read(15);
  ASSERT_TRUE(frame.ok()) << frame.error_text();
  EXPECT_EQ(red_in(0, 0), 0u);
}

}  // namespace
}  // namespace orvane::capture_play
