#include <gtest/gtest.h>

#include <set>

#include "video_export/export.hpp"

namespace orvane::video_export {
namespace {

HasFactory only(std::set<std::string, std::less<>> names) {
  return [names](std::string_view n) { return names.count(n) > 0; };
}

TEST(CropMargins, PixelRectangles) {
  struct Case {
    captures::NormRect crop;
    std::uint32_t w, h;
    CropMargins want;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, 1920, 1080, {0, 0, 0, 0, 1920, 1080, false}},
      {{0.1, 0.1, 0.1, 0.1}, 1920, 1080, {192, 108, 1536, 864, 192, 108, true}},
      {{0.25, 0.1, 0.5, 0.6}, 1920, 1080, {480, 108, 480, 324, 960, 648, true}},
      {{0.5, 0, 0.5, 1}, 1920, 1080, {960, 0, 0, 0, 960, 1080, true}},
      {{0.999, 0.999, 0.5, 0.5}, 100, 100, {98, 98, 0, 0, 2, 2, true}},
      {{0, 0, 0.333, 1}, 101, 50, {0, 0, 67, 0, 34, 50, true}},
  };
  for (const auto& c : cases) {
    const CropMargins m = crop_margins(c.crop, c.w, c.h);
    EXPECT_EQ(m.left, c.want.left);
    EXPECT_EQ(m.top, c.want.top);
    EXPECT_EQ(m.right, c.want.right);
    EXPECT_EQ(m.bottom, c.want.bottom);
    EXPECT_EQ(m.width, c.want.width);
    EXPECT_EQ(m.height, c.want.height);
    EXPECT_EQ(m.active, c.want.active);
  }
  EXPECT_FALSE(crop_margins(std::nullopt, 1920, 1080).active);
  EXPECT_FALSE(crop_margins(captures::NormRect{0.5, 0.5, 0.5, 0.5}, 1, 1080).active);
}

TEST(SizeRule, EnlargesEvensAndBounds) {
  struct Case {
    std::uint32_t w, h, sw, sh;
    const char* section;
  };
  const Case cases[] = {
      {192, 108, 192, 108, ""},
      {96, 54, 160, 90, "videoscale ! video/x-raw,width=160,height=90,pixel-aspect-ratio=1/1 ! "},
      {1921, 1080, 1922, 1080,
       "videoscale ! video/x-raw,width=1922,height=1080,pixel-aspect-ratio=1/1 ! "},
      {0, 0, 160, 160, "videoscale ! video/x-raw,width=160,height=160,pixel-aspect-ratio=1/1 ! "},
      {10000, 100, 8192, 100,
       "videoscale ! video/x-raw,width=8192,height=100,pixel-aspect-ratio=1/1 ! "},
      {1000, 10, 6400, 64,
       "videoscale ! video/x-raw,width=6400,height=64,pixel-aspect-ratio=1/1 ! "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(export_scaled_size(c.w, c.h), std::make_pair(c.sw, c.sh)) << c.w << "x" << c.h;
    EXPECT_EQ(scale_section(c.w, c.h), c.section);
  }
}

TEST(EncoderChoice, FirstInstalledFactoryWins) {
  struct Case {
    std::set<std::string, std::less<>> have;
    std::uint32_t fps;
    const char* want;
  };
  const Case cases[] = {
      {{"mfh264enc", "x264enc"},
       30,
       "videoconvert ! video/x-raw,format=NV12 ! mfh264enc bitrate=12000 gop-size=60"},
      {{"x264enc", "openh264enc"},
       30,
       "videoconvert ! video/x-raw,format=NV12 ! x264enc speed-preset=medium bframes=0 "
       "bitrate=12000 rc-lookahead=0 mb-tree=false sync-lookahead=0 threads=6"},
      {{"x264enc"},
       31,
       "videoconvert ! video/x-raw,format=NV12 ! x264enc speed-preset=veryfast bframes=0 "
       "bitrate=16000 rc-lookahead=0 mb-tree=false sync-lookahead=0 threads=6"},
      {{"openh264enc"},
       60,
       "videoconvert ! video/x-raw,format=I420 ! openh264enc bitrate=16000000"},
      {{},
       30,
       "videoconvert ! video/x-raw,format=NV12 ! x264enc speed-preset=medium bitrate=12000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_export_encoder(c.fps, only(c.have), std::nullopt, 4), c.want);
  // x264 keeps up with the frames as they come: 1080p at 60 frames a second on 4 cores at a
  // faster preset, with its frame threads for those cores.
  EXPECT_EQ(choose_export_encoder(60, only({"x264enc"}), std::pair{1920u, 1080u}, 4),
            "videoconvert ! video/x-raw,format=NV12 ! x264enc speed-preset=veryfast bframes=0 "
            "bitrate=16000 rc-lookahead=0 mb-tree=false sync-lookahead=0 threads=6");
  EXPECT_EQ(choose_export_encoder(60, only({"x264enc"}), std::pair{1920u, 1080u}, 2),
            "videoconvert ! video/x-raw,format=NV12 ! x264enc speed-preset=superfast bframes=0 "
            "bitrate=16000 rc-lookahead=0 mb-tree=false sync-lookahead=0 threads=3");
}

TEST(AacChoice, ChannelsMixedElseSourceCopied) {
  EXPECT_EQ(choose_export_aac(0, false, only({})), "");
  EXPECT_EQ(choose_export_aac(0, true, only({})),
            "d.audio_0 ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=10000000000 ! "
            "aacparse ! mux. ");
  EXPECT_EQ(choose_export_aac(2, false, only({"avenc_aac"})),
            "audiomixer name=amix ! audioconvert ! audioresample ! "
            "audio/x-raw,rate=48000,channels=2 ! avenc_aac bitrate=192000 ! aacparse ! queue "
            "max-size-buffers=0 max-size-bytes=0 max-size-time=10000000000 ! mux. "
            "appsrc name=ch0 format=time block=true max-bytes=2000000 ! amix. "
            "appsrc name=ch1 format=time block=true max-bytes=2000000 ! amix. ");
  EXPECT_NE(choose_export_aac(1, false, only({"mfaacenc"})).find("mfaacenc bitrate=192000 ! "),
            std::string::npos);
}

TEST(PipelineTexts, ByteForByte) {
  const std::string enc = "ENC";
  EXPECT_EQ(passthrough_pipeline_text("AUDIO"),
            "filesrc name=in ! qtdemux name=d mp4mux name=mux ! filesink name=out d.video_0 ! "
            "queue max-size-buffers=0 max-size-bytes=0 max-size-time=10000000000 ! h264parse "
            "name=vparse ! mux. AUDIO");
  EXPECT_EQ(reencode_pipeline_text(
                crop_margins(captures::NormRect{0.05, 0.05, 0.05, 0.05}, 1920, 1080), 30, enc, ""),
            "filesrc name=in ! qtdemux name=d mp4mux name=mux ! filesink name=out d.video_0 ! "
            "queue max-size-buffers=0 max-size-bytes=0 max-size-time=10000000000 ! h264parse ! "
            "decodebin ! identity name=rate ! videoconvert ! videocrop top=54 left=96 "
            "right=1728 bottom=972 ! capssetter caps=video/x-raw,framerate=30/1 ! videoscale ! "
            "video/x-raw,width=160,height=90,pixel-aspect-ratio=1/1 ! ENC ! h264parse ! mux. ");
  EXPECT_EQ(reencode_pipeline_text(crop_margins(std::nullopt, 1920, 1080), 25, enc, "A"),
            "filesrc name=in ! qtdemux name=d mp4mux name=mux ! filesink name=out d.video_0 ! "
            "queue max-size-buffers=0 max-size-bytes=0 max-size-time=10000000000 ! h264parse ! "
            "decodebin ! identity name=rate ! videoconvert ! capssetter "
            "caps=video/x-raw,framerate=25/1 ! ENC ! h264parse ! mux. A");

  ExportSpec spec;
  spec.frame_width = 1920;
  spec.frame_height = 1080;
  spec.layout = ExportLayout{10, 20, 2000, 1200};
  spec.camera_placements.push_back({"/c0.mp4", {}, 1.0, 1280, 720});
  spec.overlay_path = "/o.bin";
  EXPECT_EQ(composited_pipeline_text(spec, 30, enc, ""),
            "filesrc name=in ! qtdemux name=d compositor name=comp background=black "
            "ignore-inactive-pads=true ! video/x-raw,width=2000,height=1200,framerate=30/1 ! "
            "videoconvert name=paint ! video/x-raw,format=RGBA,width=2000,height=1200 ! ENC ! "
            "h264parse ! mux. mp4mux name=mux ! filesink name=out d.video_0 ! queue "
            "max-size-buffers=0 max-size-bytes=0 max-size-time=10000000000 ! h264parse ! "
            "decodebin ! identity name=rate ! videoconvert ! capssetter "
            "caps=video/x-raw,framerate=30/1 ! comp.sink_0 filesrc name=camin0 ! qtdemux "
            "name=cd0 cd0.video_0 ! h264parse ! decodebin ! videoconvert ! "
            "video/x-raw,format=BGRA ! queue name=camq0 max-size-buffers=2 max-size-bytes=0 "
            "max-size-time=0 ! comp.sink_1 ");

  // A drawing alone over the recording: no compositor, the overlay painted on the 4:2:0
  // frames as they are decoded (cropped when the capture is).
  ExportSpec drawn;
  drawn.frame_width = 1920;
  drawn.frame_height = 1080;
  drawn.overlay_path = "/o.bin";
  EXPECT_EQ(composited_pipeline_text(drawn, 30, enc, "A"),
            "filesrc name=in ! qtdemux name=d mp4mux name=mux ! filesink name=out d.video_0 ! "
            "queue max-size-buffers=0 max-size-bytes=0 max-size-time=10000000000 ! h264parse ! "
            "decodebin ! identity name=rate ! videoconvert ! capssetter "
            "caps=video/x-raw,framerate=30/1 ! videoconvert name=paint ! "
            "video/x-raw,format=I420,width=1920,height=1080 ! ENC ! h264parse ! mux. A");
  drawn.crop = captures::NormRect{0.5, 0, 0.5, 1};
  EXPECT_NE(composited_pipeline_text(drawn, 30, enc, "")
                .find("videocrop name=area top=0 left=960 right=0 bottom=0 ! capssetter "
                      "caps=video/x-raw,framerate=30/1 ! videoconvert name=paint ! "
                      "video/x-raw,format=I420,width=960,height=1080 ! ENC"),
            std::string::npos);

  ExportSpec zoom;
  zoom.frame_width = 1920;
  zoom.frame_height = 1080;
  zoom.zoom_events = {{1.0, 0.25, 0.25, 0.5, 0.5}};
  EXPECT_NE(export_video_branch(zoom, 30).find("videoconvert ! videocrop name=area ! capssetter"),
            std::string::npos);
  zoom.crop = captures::NormRect{0.5, 0, 0.5, 1};
  EXPECT_NE(
      export_video_branch(zoom, 30).find("videocrop name=area top=0 left=960 right=0 bottom=0 ! "),
      std::string::npos);
}

TEST(Shape, ChosenByWhatTheSpecAsks) {
  ExportSpec s;
  s.frame_width = 1920;
  s.frame_height = 1080;
  EXPECT_EQ(choose_export_shape(s), ExportShape::passthrough);
  s.crop = captures::NormRect{0, 0, 1, 1};
  EXPECT_EQ(choose_export_shape(s), ExportShape::passthrough);
  s.crop = captures::NormRect{0, 0, 0.5, 1};
  EXPECT_EQ(choose_export_shape(s), ExportShape::reencode);
  s.crop.reset();
  s.trim = std::make_pair(1.0, 2.0);
  EXPECT_EQ(choose_export_shape(s), ExportShape::reencode);
  s.zoom_events = {{1.0, 0, 0, 1, 1}, {2.0, 0, 0, 1, 1}};
  EXPECT_EQ(choose_export_shape(s), ExportShape::composited);
}

TEST(PartPath, DotNamePart) {
  EXPECT_EQ(export_part_path("/a/capture-1.mp4").value(), fs::path("/a/.capture-1.mp4.part"));
  EXPECT_EQ(export_part_path("/a/").error().text(), "/a/ names no file");
}

}  // namespace
}  // namespace orvane::video_export

#include "video_export/audio.hpp"

namespace orvane::video_export {
namespace {

recording::WebcamOverlayConfig shaped(std::string shape, std::optional<float> aspect) {
  recording::WebcamOverlayConfig c;
  c.shape = std::move(shape);
  c.aspect = aspect;
  return c;
}

TEST(CameraPads, VisiblePartFollowsTheShape) {
  using P = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(visible_camera_part(shaped("circle", std::nullopt), 1280, 720), P(720, 720));
  EXPECT_EQ(visible_camera_part(shaped("rounded", 1.5f), 1280, 720), P(1080, 720));
  EXPECT_EQ(visible_camera_part(shaped("rounded", 3.0f), 1280, 720), P(1280, 720));
  EXPECT_EQ(visible_camera_part(shaped("rectangle", std::nullopt), 1280, 720), P(1280, 720));
  EXPECT_EQ(visible_camera_part(shaped("circle", std::nullopt), 0, 720), P(0, 720));
}

TEST(CameraPads, ActivePlacementWithTolerance) {
  ExportCameraClip clip;
  EXPECT_EQ(active_placement(clip, 1.0), nullptr);
  clip.placements = {{0.0, {}}, {5.0, {}}};
  EXPECT_EQ(active_placement(clip, 4.9999995 + 0.000001), &clip.placements[1]);
  EXPECT_EQ(active_placement(clip, 4.9 + 0.000001), &clip.placements[0]);
  clip.placements = {{2.0, {}}, {5.0, {}}};
  EXPECT_EQ(active_placement(clip, 1.0), &clip.placements[0]);
}

TEST(CameraPads, CircleClipCoversItsCornerRectangle) {
  ExportCameraClip clip{"/c.mp4", {}, 0, 1280, 720};
  const auto c = shaped("circle", std::nullopt);
  const PadRect plain =
      camera_pad_rect(clip, shaped("rectangle", std::nullopt), 1920, 1080, std::nullopt, 1.0, 0, 0);
  EXPECT_GT(plain.x, 960);
  EXPECT_GT(plain.y, 540);
  const PadRect round = camera_pad_rect(clip, c, 1920, 1080, std::nullopt, 1.0, 0, 0);
  // The whole frame is placed so that its centred square lands in the corner: wider than
  // high by the clip's own ratio, its left part hanging out of the square.
  EXPECT_NEAR(static_cast<double>(round.width) / round.height, 1280.0 / 720.0, 0.01);
  const PadRect moved = camera_pad_rect(clip, c, 1920, 1080, std::nullopt, 0.5, 10, 20);
  EXPECT_NEAR(moved.x, std::round(round.x * 0.5) + 10, 1);
  EXPECT_NEAR(moved.y, std::round(round.y * 0.5) + 20, 1);
}

}  // namespace
}  // namespace orvane::video_export

namespace orvane::video_export {
namespace {

TEST(FrameGridRate, TheShortestStepThatComesAgain) {
  const auto at = [](std::initializer_list<double> secs) {
    std::vector<std::uint64_t> ns;
    for (double s : secs) ns.push_back(static_cast<std::uint64_t>(std::llround(s * 1e9)));
    return ns;
  };
  struct Case {
    std::vector<std::uint64_t> times;
    std::optional<std::uint32_t> rate;
  };
  const std::vector<Case> cases = {
      // 60 a second with gaps, in nanoseconds rounded either way.
      {{0, 16666667, 33333333, 66666667, 83333333, 133333333}, 60},
      {at({0, 1 / 30.0, 2 / 30.0, 4 / 30.0, 5 / 30.0}), 30},
      // A lone early frame is not the grid.
      {at({0, 0.005, 1 / 30.0, 2 / 30.0, 3 / 30.0}), 30},
      {at({0, 1001 / 30000.0, 2002 / 30000.0}), 30},
      {at({0, 1 / 144.0, 2 / 144.0}), 144},
      {at({0, 0.001, 0.002}), 240},
      {at({0, 2.0, 4.0}), 1},
      {at({0, 0.5}), 2},
      {at({0}), std::nullopt},
      {{}, std::nullopt},
      // Steps that never come again tell no grid.
      {at({0, 0.01, 0.03, 0.07}), std::nullopt},
  };
  for (const auto& c : cases) {
    std::string times;
    for (auto t : c.times) times += std::to_string(t) + " ";
    EXPECT_EQ(frame_grid_rate(c.times), c.rate) << times;
  }
}

}  // namespace
}  // namespace orvane::video_export
