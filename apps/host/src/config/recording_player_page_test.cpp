// The capture window's recording player in headless chromium, from the built front end, with
// a stand-in bridge: the player asks the host's preview for the picture at the video's time
// and draws the answer's changed rectangle; its controls carry names, its transcript button
// reaches the transcription, a trim and a crop typed into its fields are previewed and
// saved, the video and its channels play from the program's media route (a real one over
// 127.0.0.1 in one test), and a paused player whose viewport is resized asks for its frame
// again at the new size.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "captures/ids.hpp"
#include "captures/test_support.hpp"
#include "captures/video.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "player_media/player_media.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::json::Value;

const fs::path kPlayerPageDist = ORVANE_FRONTEND_DIST;

// The stand-in bridge: a recording capture whose preview asks wait in `__pending` until a step
// answers them with `answer()`.
const char* const kBridge = R"JS(
window.__calls = [];
// This page has no native surface to wait for.
document.documentElement.dataset.orvaneSurfaceReady = 'capture';
window.__pending = [];
// The page reads nothing whole through its own fetch: its media streams from the route.
window.__fetched = [];
window.fetch = (url) => {
  __fetched.push(String(url));
  return Promise.reject(new Error('no fetch in this page test'));
};
// A 4 x 2 frame whose first pixel is opaque red and the rest transparent: not whole.
const answer = () => {
  const buffer = new ArrayBuffer(48 + 4 * 2 * 4);
  const v = new DataView(buffer);
  [4, 2, 0, 0, 4, 2, 0, 0, 4, 2, 0, 0].forEach((n, i) => v.setUint32(i * 4, n, true));
  new Uint8Array(buffer, 48, 4).set([255, 0, 0, 255]);
  return buffer;
};
window.__ORVANE_BRIDGE__ = { label: 'capture:1',
  invoke(command, args) {
    __calls.push([command, args]);
    if (command === 'capture_window_state') return Promise.resolve({ item: { kind: 'video',
      src: '/none.mp4', title: 'Take', placeholder: 'Capture', captureId: 'rec-1' } });
    if (command === 'capture_window_take_pictures') return Promise.resolve([]);
    if (command === 'capture_play_open') return Promise.resolve({ videoPath: '/no/such/take.mp4',
      videoWhole: true, width: 1000, height: 500, crop: null, durationSecs: 4,
      edit: { channels: {}, marksOn: true, crop: { x: 0.5, y: 0.25, width: 0.5, height: 0.5 } } });
    // Answered by a step: the page's layout holds still until then.
    if (command === 'capture_play_media') return new Promise((resolve) => { window.__media = resolve; });
    if (command === 'clip_preview') return new Promise((resolve) => __pending.push(resolve));
    if (command === 'capture_play_transcribe') return Promise.resolve(null);
    if (command === 'capture_play_save') return Promise.resolve(null);
    if (command === 'cursor_textures') return Promise.resolve({ textures: [{ id: 'captured', label: 'Captured' }] });
    // The library's records of the capture, as a step lines them up; none: the ask fails.
    if (command === 'captures_get') {
      return window.__records && __records.length ? Promise.resolve(__records.shift())
                                                  : Promise.reject('no record in this step');
    }
    return Promise.reject('not part of this page test: ' + command);
  },
  listen() { return () => {}; } };
)JS";

TEST(RecordingPlayerPage, DrawsTheHostsAnswerAndNamesItsControls) {
  const std::string page = orvane::testkit::read_whole_file(kPlayerPageDist / "capture.html");
  const std::string script =
      std::string("<script>\n") + kBridge +
      orvane::testkit::page_step_driver(R"JS(
  () => () => calls('clip_preview').length === 1,
  () => { note('ask', calls('clip_preview')[0]); __pending.shift()(answer()); },
  () => () => document.querySelector('canvas').width === 4,
  () => {
    const c = document.querySelector('canvas');
    note('size', [c.width, c.height]);
    note('first', Array.from(c.getContext('2d').getImageData(0, 0, 2, 1).data));
    note('video', document.querySelector('video').style.visibility);
    // The box shows the cropped part of the video at its aspect; the video is enlarged and
    // moved under it; the answer's picture covers the box.
    const box = document.querySelector('.recording-player-picture');
    const v = document.querySelector('video');
    const px = (t) => Math.round(parseFloat(t));
    note('box', [box.clientWidth, box.clientHeight]);
    note('placed', [px(v.style.width) / box.clientWidth, px(v.style.height) / box.clientHeight,
      px(v.style.left) / box.clientWidth, px(v.style.top) / box.clientHeight,
      px(c.style.left) - box.offsetLeft, px(c.style.width) - box.clientWidth]);
    note('names', Array.from(document.querySelectorAll('button, input')).map((e) => e.getAttribute('aria-label') || e.textContent.trim()));
    document.querySelector('[aria-label="Transcript"]').click();
  },
  () => () => calls('capture_play_transcribe').length === 1,
  () => {
    const field = (name) => document.querySelector(`[aria-label="${name}"]`);
    const edges = ['Crop left', 'Crop top', 'Crop right', 'Crop bottom'];
    note('filled', ['Trim start', 'Trim end', ...edges].map((n) => field(n).value));
    const type = (name, v) => {
      field(name).value = v;
      field(name).dispatchEvent(new Event('input', { bubbles: true }));
    };
    type('Trim start', '0.5');
    type('Trim end', '2');
    edges.forEach((n) => type(n, '25'));
  },
  // The crop is previewed at once. Asks before it (the status line below the player made its
  // box smaller) are answered as they come.
  () => () => {
    while (__pending.length) __pending.shift()(answer());
    return calls('clip_preview').some((c) => c.edit.crop.x === 0.25);
  },
  () => {
    note('previewed', calls('clip_preview').at(-1).edit.crop);
    document.querySelector('[aria-label="Save"]').click();
  },
  () => () => calls('capture_play_save').length === 1,
  () => { __media({ video: 'http://127.0.0.1:9/media/t/rec-1/video', channels: {} }); },
  () => () => document.querySelector('video').src !== '',
  () => {
    note('src', document.querySelector('video').src);
    note('fetched', __fetched);
    record();
  },
)JS",
                                        "document.querySelector('[aria-label=\"Transcript\"]')") +
      "</script>";
  orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kPlayerPageDist, "/capture.html", orvane::testkit::with_head_script(page, script), 8000,
      "900,700");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  const Value ask = r.notes["ask"];
  EXPECT_EQ(ask["captureId"], "rec-1");
  EXPECT_EQ(ask["lane"], "player");
  EXPECT_EQ(ask["fresh"], true);
  EXPECT_EQ(ask["choosing"], false);
  EXPECT_EQ(ask["at"], 0);
  const Value box = r.notes["box"];
  ASSERT_TRUE(box.is_array()) << r.notes.dump();
  EXPECT_NEAR(box[0].get<double>(), 2 * box[1].get<double>(), 2);  // 500 x 250 of the frame
  EXPECT_EQ(ask["width"], box[0]);                                 // device pixel ratio 1
  EXPECT_EQ(ask["height"], box[1]);
  const Value placed = r.notes["placed"];
  const double want[] = {2, 2, -1, -0.5, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(placed[i].get<double>(), want[i], 0.02) << placed;
  EXPECT_EQ(r.notes["size"], Value::parse("[4, 2]"));
  EXPECT_EQ(r.notes["first"], Value::parse("[255, 0, 0, 255, 0, 0, 0, 0]"));
  EXPECT_EQ(r.notes["video"], "visible");
  EXPECT_EQ(r.notes["names"],
            Value::parse(R"(["Name", "Close", "Play", "Position", "Transcript", "Read text",
                             "Trim start", "Trim end", "Crop left", "Crop top", "Crop right",
                             "Crop bottom", "Show clicks", "Pointer size", "Pointer opacity",
                             "Framing", "Choose framing", "Replace the recorded fast stretches",
                             "Recognised text", "Elements", "Speech", "Save", "Keep as draft",
                             "Discard draft"])"));
  // The fields show the document's crop and its whole length.
  EXPECT_EQ(r.notes["filled"], Value::parse(R"(["0", "4", "50", "25", "0", "25"])"));
  const Value crop = Value::parse(R"({"x": 0.25, "y": 0.25, "width": 0.5, "height": 0.5})");
  EXPECT_EQ(r.notes["previewed"], crop);
  ASSERT_EQ(r.of("capture_play_save").size(), 1u);
  const Value saved = r.of("capture_play_save")[0];
  EXPECT_EQ(saved["captureId"], "rec-1");
  EXPECT_EQ(saved["edit"]["crop"], crop);
  EXPECT_EQ(saved["edit"]["trim"], Value::parse(R"({"startSecs": 0.5, "endSecs": 2})"));
  EXPECT_EQ(saved["edit"]["marksOn"], true);
  EXPECT_EQ(r.of("capture_play_media"),
            std::vector<Value>{Value::parse(R"({"captureId":"rec-1"})")});
  EXPECT_EQ(r.notes["src"], "http://127.0.0.1:9/media/t/rec-1/video");
  EXPECT_EQ(r.notes["fetched"], Value::array());
  ASSERT_EQ(r.of("capture_play_transcribe").size(), 1u);
  EXPECT_EQ(r.of("capture_play_transcribe")[0], Value::parse(R"({"captureId":"rec-1"})"));
}

// A recording with a system channel, a drawing and a pointer track, opened with a draft: the
// Channels group offers exactly those, a switch and a level reach the preview and the save;
// a save that fails keeps the same edit as a draft and says so; the draft can be discarded,
// the text read, and a video that cannot be decoded says why.
TEST(RecordingPlayerPage, ChannelsDraftsAndFailures) {
  const std::string page = orvane::testkit::read_whole_file(kPlayerPageDist / "capture.html");
  const std::string bridge = R"JS(
window.__calls = [];
document.documentElement.dataset.orvaneSurfaceReady = 'capture';
window.__ORVANE_BRIDGE__ = { label: 'capture:1',
  invoke(command, args) {
    __calls.push([command, args]);
    if (command === 'capture_window_state') return Promise.resolve({ item: { kind: 'video',
      src: '/none.mp4', title: 'Take', placeholder: 'Capture', captureId: 'rec-2' } });
    if (command === 'capture_window_take_pictures') return Promise.resolve([]);
    if (command === 'capture_play_open') return Promise.resolve({ videoPath: '/no/such/take.mp4',
      videoWhole: true, width: 1000, height: 500, crop: null, durationSecs: 4,
      tracks: { scene: {}, cursor: {}, zoom: {} }, audioChannels: [{ kind: 'system' }],
      mosaics: [[10, 20, 30, 40], [50, 60, 70, 80], [10, 20, 30, 40], [1, 2, 3], 'x'],
      cameraClips: [], draft: calls('capture_play_discard_draft').length === 0,
      edit: { channels: { scene: { on: true, level: 0.5 } }, marksOn: true, crop: null } });
    if (command === 'clip_preview') {
      const buffer = new ArrayBuffer(48 + 4 * 2 * 4);
      [4, 2, 0, 0, 4, 2, 0, 0, 4, 2, 0, 0].forEach((n, i) => new DataView(buffer).setUint32(i * 4, n, true));
      return Promise.resolve(buffer);
    }
    if (command === 'capture_play_media') return Promise.resolve({
      video: 'http://127.0.0.1:9/media/t/rec-2/video', channels: {} });
    if (command === 'capture_play_save') return Promise.reject('writing /lib/.sources/rec-2.play.json: disk full');
    if (command === 'capture_play_save_draft') return Promise.resolve(null);
    if (command === 'capture_play_discard_draft') return Promise.resolve(null);
    if (command === 'capture_play_read_text') return Promise.resolve({ readings: [] });
    if (command === 'cursor_textures') return Promise.resolve({ textures: [{ id: 'captured', label: 'Captured' }] });
    return Promise.reject('not part of this page test: ' + command);
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const status = () => (document.querySelector('.recording-player-note') || {}).textContent || '';
)JS";
  const std::string script = std::string("<script>\n") + bridge +
                             orvane::testkit::page_step_driver(R"JS(
  () => () => byLabel('Trim end') && byLabel('Trim end').value === '4',
  () => {
    const group = byLabel('Channels');
    note('channels', Array.from(group.querySelectorAll('input')).map((e) =>
      [e.getAttribute('aria-label'), e.type === 'checkbox' ? e.checked : Number(e.value)]));
    note('discardable', !byLabel('Discard draft').disabled);
    byLabel('System audio').click();
  },
  () => {
    const level = byLabel('Drawing level');
    level.value = '0.25';
    level.dispatchEvent(new Event('input', { bubbles: true }));
  },
  () => { byLabel('Show clicks').click(); },
  () => () => calls('clip_preview').some((c) => c.edit.marksOn === false),
  () => { note('previewed', calls('clip_preview').at(-1).edit); byLabel('Save').click(); },
  () => () => calls('capture_play_save_draft').length === 1 && status().includes('draft'),
  () => { note('afterSave', status()); byLabel('Read text').click(); },
  () => () => calls('capture_play_read_text').length === 1 && status() === 'Text read',
  () => { byLabel('Discard draft').click(); },
  () => () => status() === 'Draft discarded.',
  () => {
    note('discardedDisabled', byLabel('Discard draft').disabled);
    note('playing', status());
    const v = document.querySelector('video');
    v.src = 'data:video/mp4;base64,AAAAAAAA';
  },
  () => () => status().startsWith('This recording cannot be played: '),
  () => { note('mediaError', status()); record(); },
)JS",
                                                               "byLabel('Read text')") +
                             "</script>";
  orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kPlayerPageDist, "/capture.html", orvane::testkit::with_head_script(page, script), 10000,
      "900,900");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  // System audio, Drawing and Pointer are present; no Microphone, Keys or Webcam. Zoom is a
  // recorded track too.
  EXPECT_EQ(r.notes["channels"], Value::parse(R"([["System audio", true], ["System audio level", 1],
      ["Drawing", true], ["Drawing level", 0.5], ["Pointer", true], ["Pointer level", 1],
      ["Zoom", true], ["Zoom level", 1]])"));
  EXPECT_EQ(r.notes["discardable"], true);
  const Value previewed = r.notes["previewed"];
  EXPECT_EQ(previewed["channels"], Value::parse(R"({"scene": {"on": true, "level": 0.25},
      "system": {"on": false, "level": 1}})"));
  EXPECT_EQ(previewed["marksOn"], false);
  // The failed save sent the edit; the same edit was kept as a draft, and the page says so.
  ASSERT_EQ(r.of("capture_play_save").size(), 1u);
  ASSERT_EQ(r.of("capture_play_save_draft").size(), 1u);
  const Value saved = r.of("capture_play_save")[0];
  EXPECT_EQ(saved["captureId"], "rec-2");
  EXPECT_EQ(saved["edit"]["channels"], previewed["channels"]);
  EXPECT_EQ(saved["edit"]["marksOn"], false);
  EXPECT_EQ(r.of("capture_play_save_draft")[0], saved);
  EXPECT_EQ(r.notes["afterSave"],
            "The edit could not be saved: writing /lib/.sources/rec-2.play.json: disk full. It "
            "was kept as a draft.");
  // The recording's mosaic boxes, each once; what is no box is left out.
  EXPECT_EQ(r.of("capture_play_read_text")[0],
            Value::parse(
                R"({"captureId": "rec-2", "mosaics": [[10, 20, 30, 40], [50, 60, 70, 80]]})"));
  ASSERT_EQ(r.of("capture_play_discard_draft").size(), 1u);
  EXPECT_EQ(r.of("capture_play_discard_draft")[0], Value::parse(R"({"captureId": "rec-2"})"));
  EXPECT_EQ(r.notes["discardedDisabled"], true);
  EXPECT_NE(r.notes["mediaError"].get<std::string>().find("This recording cannot be played: "),
            std::string::npos);
}

// The page's viewport is narrowed three times while the player is paused: the first change
// asks at once at the new picture size; the two after it, made while that ask is in flight,
// leave one ask waiting, sent when the first is answered, at the size the box has then.
TEST(RecordingPlayerPage, APausedPlayerAsksAgainWhenItsViewportIsResized) {
  const std::string page = orvane::testkit::read_whole_file(kPlayerPageDist / "capture.html");
  const std::string script = std::string("<script>\n") + kBridge +
                             orvane::testkit::page_step_driver(R"JS(
  () => () => calls('clip_preview').length === 1,
  () => { __pending.shift()(answer()); },
  () => () => document.querySelector('canvas').width === 4,
  () => {
    window.__box = () => {
      const b = document.querySelector('.recording-player-picture');
      return [b.clientWidth, b.clientHeight];
    };
    note('paused', document.querySelector('video').paused);
    note('before', __box());
    window.__seen = __box();
    frameElement.style.width = '400px';
  },
  () => () => calls('clip_preview').length === 2,
  () => {
    note('first', calls('clip_preview')[1]);
    note('firstBox', __box());
    window.__seen = __box();
    frameElement.style.width = '360px';
  },
  () => () => __box()[0] !== __seen[0],
  () => { window.__seen = __box(); frameElement.style.width = '320px'; },
  () => () => __box()[0] !== __seen[0],
  () => {
    // Both changes came while the first ask was in flight.
    note('inFlight', calls('clip_preview').length);
    note('lastBox', __box());
    __pending.shift()(answer());
  },
  () => () => calls('clip_preview').length === 3,
  () => {
    note('waited', calls('clip_preview')[2]);
    __pending.shift()(answer());
    record();
  },
)JS",
                                                               "document.querySelector('video')") +
                             "</script>";
  orvane::testkit::PageRun r = orvane::testkit::run_driven_page_in_frame(
      kPlayerPageDist, "/capture.html", orvane::testkit::with_head_script(page, script), 8000,
      "900,700", "1000,800");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["paused"], true);
  const Value before = r.notes["before"];
  const Value first_box = r.notes["firstBox"];
  const Value last_box = r.notes["lastBox"];
  ASSERT_TRUE(before.is_array() && first_box.is_array() && last_box.is_array()) << r.notes.dump();
  EXPECT_LT(first_box[0].get<double>(), before[0].get<double>());
  EXPECT_LT(last_box[0].get<double>(), first_box[0].get<double>());
  // Device pixel ratio 1: the asked size is the box's.
  const Value first = r.notes["first"];
  EXPECT_EQ(first["width"], first_box[0]) << first;
  EXPECT_EQ(first["height"], first_box[1]) << first;
  EXPECT_EQ(first["at"], 0);
  EXPECT_EQ(first["lane"], "player");
  EXPECT_EQ(first["captureId"], "rec-1");
  EXPECT_EQ(r.notes["inFlight"], 2);
  const Value waited = r.notes["waited"];
  EXPECT_EQ(waited["width"], last_box[0]) << waited;
  EXPECT_EQ(waited["height"], last_box[1]) << waited;
  EXPECT_EQ(r.of("clip_preview").size(), 3u);
}

// A real recording of a capture library, an H.264 MP4 of `video_secs` and its system
// channel's WAV of `sound_secs` (32-bit float, 48 kHz, stereo, starting half a second into the
// video), served by the media route on 127.0.0.1.
struct ServedRecording {
  orvane::captures::testing::TempDir tmp;
  std::optional<orvane::captures::CaptureStore> store;
  std::shared_ptr<orvane::runtime::Runtime> rt;
  orvane::player_media::MediaRoute route;
  std::string id;
  Value addresses;

  // The take's time map handed to the page: its segments as the page's script writes them.
  void time_map(const std::string& segments) {
    const std::string tracks = "tracks: {},";
    bridge.replace(bridge.find(tracks), tracks.size(),
                   "tracks: {}, timeMap: { segments: [" + segments + "] },");
  }

  void open(int video_secs, int sound_secs) {
    namespace captures = orvane::captures;
    store.emplace(captures::testing::open_store(tmp.path()));
    const fs::path video = store->root() / ".pending" / "recording-20260704-171225-a.mp4";
    const fs::path wav = tmp.path() / "system.wav";
    const auto made = orvane::testkit::run_command(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30:duration=" +
        std::to_string(video_secs) + " -c:v libx264 -pix_fmt yuv420p -movflags +faststart " +
        orvane::testkit::shell_quoted(video.string()) +
        " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
        std::to_string(sound_secs) + " -ac 2 -c:a pcm_f32le " +
        orvane::testkit::shell_quoted(wav.string()));
    ASSERT_TRUE(made.ok()) << made.out;
    captures::RecordingSummary summary;
    summary.started_at = captures::testing::utc(2026, 7, 4, 17, 12, 25);
    summary.width = 320;
    summary.height = 240;
    summary.duration_secs = video_secs;
    auto saved = captures::save_recording_capture(*store, video, std::nullopt, summary);
    ASSERT_TRUE(saved.ok()) << saved.error_text();
    id = saved->record.id;
    const fs::path channel = captures::audio_channel_path(
        *store, captures::CaptureId::parse(id).value(), captures::AudioChannelKind::system);
    fs::create_directories(channel.parent_path());
    fs::copy_file(wav, channel);

    rt = orvane::runtime::Runtime::start(2, "player-page");
    auto opened = orvane::player_media::open_player_media(route, rt, *store, "capture:1", id);
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    addresses = *opened;

    bridge = R"JS(
window.__calls = [];
document.documentElement.dataset.orvaneSurfaceReady = 'capture';
window.__ORVANE_BRIDGE__ = { label: 'capture:1',
  invoke(command, args) {
    __calls.push([command, args]);
    if (command === 'capture_window_state') return Promise.resolve({ item: { kind: 'video',
      src: '/none.mp4', title: 'Take', placeholder: 'Capture', captureId: $ID } });
    if (command === 'capture_window_take_pictures') return Promise.resolve([]);
    if (command === 'capture_play_open') return Promise.resolve({ videoPath: '/elsewhere.mp4',
      videoWhole: true, width: 320, height: 240, crop: null, durationSecs: $VIDEO_SECS, tracks: {},
      audioChannels: [{ kind: 'system', path: '/elsewhere.wav', startSecs: 0.5, secs: $SOUND_SECS, peaks: [] }],
      cameraClips: [], edit: { channels: {}, marksOn: true, crop: null } });
    if (command === 'capture_play_media') return Promise.resolve($MEDIA);
    // The host paints nothing here: the page shows its own video.
    if (command === 'clip_preview') return Promise.reject('no preview in this page test');
    if (command === 'cursor_textures') return Promise.resolve({ textures: [{ id: 'captured', label: 'Captured' }] });
    return Promise.reject('not part of this page test: ' + command);
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const sound = () => document.querySelector('audio[data-channel="system"]');
const player = () => document.querySelector('video');
// How far the sound stands from where the video's time puts it.
const offset = () => Math.abs(sound().currentTime - (player().currentTime - 0.5));
)JS";
    const auto put = [this](const std::string& key, const std::string& value) {
      bridge.replace(bridge.find(key), key.size(), value);
    };
    put("$ID", orvane::json::json_string(id));
    put("$VIDEO_SECS", std::to_string(video_secs));
    put("$SOUND_SECS", std::to_string(sound_secs));
    put("$MEDIA", orvane::json::write(addresses));
  }

  // The player page with the bridge and then `steps` run in headless chromium, which is told
  // to let media play without a user's click (the steps' clicks are no user's), for at most
  // `budget_ms` of the browser's virtual time. That time runs ahead of the media's own, the
  // more so on a busy machine, where the media falls behind: the budget is ample, as a run
  // ends once its steps have (a run whose steps never end ends in seconds all the same).
  orvane::testkit::PageRun run(const std::string& steps, int budget_ms = 600000) const {
    const std::string page = orvane::testkit::read_whole_file(kPlayerPageDist / "capture.html");
    const std::string script = std::string("<script>\n") + bridge +
                               orvane::testkit::page_step_driver(steps, "byLabel('Play')") +
                               "</script>";
    return orvane::testkit::run_driven_page(
        kPlayerPageDist, "/capture.html", orvane::testkit::with_head_script(page, script), budget_ms,
        "900,900", "--autoplay-policy=no-user-gesture-required");
  }

  std::string bridge;
};

// The player plays the video from the route, its sound follows it from the same route through
// play, pause and a seek, and the sound is muted with its channel. The sound lasts long enough
// for the player to set it to the video's time again should it fall behind (as for the fresh
// loads below).
TEST(RecordingPlayerPage, PlaysTheVideoAndItsSoundFromTheMediaRoute) {
  ServedRecording rec;
  ASSERT_NO_FATAL_FAILURE(rec.open(10, 9));
  orvane::testkit::PageRun r = rec.run(R"JS(
  () => () => sound() && player().readyState >= 2 && sound().readyState >= 1,
  () => {
    note('src', [player().src, sound().src, sound().getAttribute('aria-label')]);
    note('size', [player().videoWidth, player().videoHeight, player().duration]);
    byLabel('Play').click();
  },
  // On a busy machine the sound may fall behind for a moment until it is set to the
  // video's time again: it is read once it is in step.
  () => () => player().currentTime > 1.2 && !sound().paused &&
      (sound().readyState < 3 || offset() < 0.5),
  () => {
    // A sound that has not got the data to start yet is left to start where it was: set
    // again to the video's time it would start over each time.
    note('playing', { sound: !sound().paused, near: sound().readyState < 3 || offset() < 0.5,
      muted: sound().muted });
    byLabel('Pause').click();
  },
  () => () => player().paused && sound().paused,
  () => { player().currentTime = 2.5; },
  () => () => Math.abs(player().currentTime - 2.5) < 0.05 && Math.abs(sound().currentTime - 2) < 0.05,
  () => {
    note('seeked', [player().currentTime, sound().currentTime]);
    byLabel('System audio').click();
  },
  () => () => sound().muted,
  () => {
    note('note', (document.querySelector('.recording-player-note') || {}).textContent || '');
    record();
  },
)JS");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  const std::string at = rec.addresses["video"].get<std::string>();
  EXPECT_EQ(r.notes["src"][0], at);
  EXPECT_EQ(r.notes["src"][1], rec.addresses["channels"]["system"]);
  EXPECT_EQ(r.notes["src"][2], "System audio sound");
  EXPECT_EQ(r.notes["size"][0], 320);
  EXPECT_EQ(r.notes["size"][1], 240);
  EXPECT_EQ(r.notes["playing"], Value::parse(R"({"sound": true, "near": true, "muted": false})"));
  EXPECT_EQ(r.notes["seeked"], Value::parse("[2.5, 2]"));
  EXPECT_EQ(r.notes["note"], "");
  EXPECT_EQ(r.of("capture_play_media"),
            std::vector<Value>{Value::object({{"captureId", Value(rec.id)}})});
}

// A take with a timelapse shows its time map's seconds: its length and position count the
// stretch at its speed, a position chosen lands where the time map puts it, and the stretch
// plays at its speed with its sound silent, as in the take's file.
TEST(RecordingPlayerPage, ATimelapseTakeShowsAndPlaysItsTimeMapsSeconds) {
  ServedRecording rec;
  ASSERT_NO_FATAL_FAILURE(rec.open(4, 3));
  rec.time_map(
      "{ from_secs: 0, to_secs: 1, kind: 'play' },"
      "{ from_secs: 1, to_secs: 3, kind: 'timelapse', speed: 4 },"
      "{ from_secs: 3, to_secs: 4, kind: 'play' }");
  orvane::testkit::PageRun r = rec.run(R"JS(
  () => () => sound() && player().readyState >= 2 && byLabel('Time').textContent === '0.0 s of 2.5 s',
  () => {
    note('length', [byLabel('Time').textContent, Number(byLabel('Position').max)]);
    const position = byLabel('Position');
    position.value = '1.25';
    position.dispatchEvent(new Event('input', { bubbles: true }));
  },
  // The position shown follows once the page has drawn the seek.
  () => () => !player().seeking && Math.abs(player().currentTime - 2) < 0.05 &&
      Math.abs(parseFloat(byLabel('Time').textContent) - 1.25) < 0.06,
  () => {
    note('chosen', [Math.round(player().currentTime * 100) / 100, byLabel('Time').textContent.endsWith(' of 2.5 s')]);
    // What the page does as the video enters the stretch, however briefly the step sees it.
    player().addEventListener('ratechange', () => {
      if (player().playbackRate === 4 && !window.__fast) {
        window.__fast = { rate: 4, inside: player().currentTime < 3, muted: sound().muted };
      }
    });
    byLabel('Play').click();
  },
  () => () => window.__fast && player().currentTime > 3.1 && player().playbackRate === 1,
  () => note('fast', window.__fast),
  () => {
    note('after', { rate: player().playbackRate, muted: sound().muted });
    byLabel('Pause').click();
    record();
  },
)JS");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["length"], Value::parse(R"(["0.0 s of 2.5 s", 2.5])"));
  EXPECT_EQ(r.notes["chosen"], Value::parse("[2, true]"));
  EXPECT_EQ(r.notes["fast"], Value::parse(R"({"rate": 4, "inside": true, "muted": true})"));
  EXPECT_EQ(r.notes["after"], Value::parse(R"({"rate": 1, "muted": false})"));
}

// A paused take shows its length less the pause, as its file holds it, and a position chosen
// after the pause lands past it in the take.
TEST(RecordingPlayerPage, APausedTakeShowsItsLengthLessThePause) {
  ServedRecording rec;
  ASSERT_NO_FATAL_FAILURE(rec.open(4, 3));
  rec.time_map(
      "{ from_secs: 0, to_secs: 1, kind: 'play' },"
      "{ from_secs: 1, to_secs: 3, kind: 'pause' },"
      "{ from_secs: 3, to_secs: 4, kind: 'play' }");
  orvane::testkit::PageRun r = rec.run(R"JS(
  () => () => player().readyState >= 2 && byLabel('Time').textContent === '0.0 s of 2.0 s',
  () => {
    note('length', [byLabel('Time').textContent, Number(byLabel('Position').max)]);
    const position = byLabel('Position');
    position.value = '1.5';
    position.dispatchEvent(new Event('input', { bubbles: true }));
  },
  () => () => !player().seeking && Math.abs(player().currentTime - 3.5) < 0.05,
  () => {
    note('chosen', Math.round(player().currentTime * 100) / 100);
    record();
  },
)JS");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["length"], Value::parse(R"(["0.0 s of 2.0 s", 2])"));
  EXPECT_EQ(r.notes["chosen"], Value::parse("3.5"));
}

// Each Play starts the sound from a fresh load at the video's time: the output stream of a
// sound left paused would first play as long a silence as it waited. The sound lasts long
// enough past the second Play for the player to set a sound that fell behind to the video's
// time again: the headless web view's sound can start and then move at a fraction of the
// video's pace, and the player sets it again only once it has stood still for as long as a
// slow start takes or, once it moved, has played on out of step for a while. In a shorter
// recording the video passed the sound's end first, and the sound was rightly left paused.
TEST(RecordingPlayerPage, EachPlayStartsTheSoundFromAFreshLoad) {
  ServedRecording rec;
  ASSERT_NO_FATAL_FAILURE(rec.open(10, 9));
  orvane::testkit::PageRun r = rec.run(R"JS(
  () => () => sound() && player().readyState >= 2 && sound().readyState >= 1,
  () => {
    window.__loads = 0;
    sound().addEventListener('loadstart', () => __loads++);
    // The sound's events from the second Play on, for a failure's message.
    window.__events = [];
    for (const e of ['play', 'playing', 'pause', 'waiting', 'seeking', 'seeked', 'canplay',
                     'abort', 'emptied', 'stalled', 'error', 'ended'])
      sound().addEventListener(e, () => {
        if (window.__second) __events.push(e + '@' + sound().currentTime.toFixed(2));
      });
    byLabel('Play').click();
  },
  () => () => player().currentTime > 1.2 && !sound().paused,
  () => {
    note('first', __loads);
    byLabel('Pause').click();
  },
  () => () => player().paused && sound().paused,
  () => {
    note('paused', __loads);
    window.__second = true;
    byLabel('Play').click();
  },
  () => () => {
    // What the wait last saw, for a failure's message.
    note('seen', { video: player().currentTime, videoPaused: player().paused,
      sound: sound().currentTime, soundPaused: sound().paused, soundReady: sound().readyState,
      loads: __loads, events: __events.slice(0, 40),
      note: (document.querySelector('.recording-player-note') || {}).textContent || '' });
    return player().currentTime > 2.5 && !sound().paused &&
      (sound().readyState < 3 || offset() < 0.5);
  },
  () => {
    note('second', __loads);
    note('note', (document.querySelector('.recording-player-note') || {}).textContent || '');
    byLabel('Pause').click();
  },
)JS");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["first"], 1) << r.notes.dump();
  EXPECT_EQ(r.notes["paused"], 1) << r.notes.dump();
  EXPECT_EQ(r.notes["second"], 2) << r.notes.dump();
  EXPECT_EQ(r.notes["note"], "");
}

// A sound whose output is slow to start, as a busy machine's is: each start, and each seek
// while it plays, holds its time for 1.8 s of the video (longer than the player waits before it
// sets a drifting sound again) before it moves. The player sets no held sound to the video's
// time: each such set would hold it again, silent for as long as the video plays.
TEST(RecordingPlayerPage, ASoundSlowToStartIsLeftToStart) {
  ServedRecording rec;
  ASSERT_NO_FATAL_FAILURE(rec.open(6, 5));
  orvane::testkit::PageRun r = rec.run(R"JS(
  () => () => sound() && player().readyState >= 2 && sound().readyState >= 1,
  () => {
    const a = sound();
    const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    const paused = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'paused');
    const real = { play: a.play.bind(a), pause: a.pause.bind(a) };
    // The video time until which the sound is held, or null: the media's clock, as the page's
    // own clock is the browser's virtual one here.
    let held = null;
    window.__heldSets = 0;
    const hold = () => { held = player().currentTime + 1.8; };
    player().addEventListener('timeupdate', () => {
      if (held !== null && player().currentTime >= held) { held = null; real.play(); }
    });
    // A held sound has been asked to play: it is not paused, and its time stands still.
    Object.defineProperty(a, 'paused', { get: () => held === null && paused.get.call(a) });
    a.play = () => { if (held === null && paused.get.call(a)) hold(); return Promise.resolve(); };
    a.pause = () => { held = null; real.pause(); };
    Object.defineProperty(a, 'currentTime', { get: () => time.get.call(a), set: (t) => {
      if (held !== null) __heldSets++;
      const playing = !a.paused;
      real.pause();
      time.set.call(a, t);
      if (playing) hold();
    } });
    byLabel('Play').click();
  },
  () => () => player().currentTime > 4.5,
  () => {
    note('heldSets', __heldSets);
    note('note', (document.querySelector('.recording-player-note') || {}).textContent || '');
  },
)JS");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["heldSets"], 0) << r.notes.dump();
  EXPECT_EQ(r.notes["note"], "");
}

// A sound whose start the web view took and then never moved (a busy machine's, while the
// seek to where its fresh load starts settles) is not left silent: once the video has played
// on for longer than a slow start takes, the sound is started again and follows the video.
// The start after it is the web view's own, which on a busy machine can stand still the same
// way and be started once more.
TEST(RecordingPlayerPage, ASoundThatNeverMovesIsStartedAgain) {
  ServedRecording rec;
  ASSERT_NO_FATAL_FAILURE(rec.open(10, 9));
  orvane::testkit::PageRun r = rec.run(R"JS(
  () => () => sound() && player().readyState >= 2 && sound().readyState >= 1,
  () => {
    const a = sound();
    const paused = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'paused');
    const real = { play: a.play.bind(a), pause: a.pause.bind(a) };
    // The first start is taken and stands still until a pause; the ones after it play.
    let stuck = null;
    window.__starts = 0;
    Object.defineProperty(a, 'paused', { get: () => stuck === null && paused.get.call(a) });
    a.play = () => {
      if (stuck !== null || !paused.get.call(a)) return Promise.resolve();
      if (++__starts === 1) { stuck = true; return Promise.resolve(); }
      return real.play();
    };
    a.pause = () => { stuck = null; real.pause(); };
    byLabel('Play').click();
  },
  () => () => player().currentTime > 9 || (__starts > 1 && !sound().paused && offset() < 0.3 &&
      sound().currentTime > 3.2),
  () => {
    note('starts', __starts);
    note('inStep', !sound().paused && offset() < 0.3);
    note('note', (document.querySelector('.recording-player-note') || {}).textContent || '');
    byLabel('Pause').click();
  },
)JS");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_GE(r.notes["starts"], 2) << r.notes.dump();
  EXPECT_EQ(r.notes["inStep"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["note"], "");
}

// The pointer, webcam corner, fast stretches and offered tracks: each input that does not
// hold is named and nothing is saved; a look that holds is previewed and saved whole.
TEST(RecordingPlayerPage, LookControlsNameBadInputAndReachTheSave) {
  const std::string page = orvane::testkit::read_whole_file(kPlayerPageDist / "capture.html");
  const std::string bridge = R"JS(
window.__calls = [];
document.documentElement.dataset.orvaneSurfaceReady = 'capture';
window.__ORVANE_BRIDGE__ = { label: 'capture:1',
  invoke(command, args) {
    __calls.push([command, args]);
    if (command === 'capture_window_state') return Promise.resolve({ item: { kind: 'video',
      src: '/none.mp4', title: 'Take', placeholder: 'Capture', captureId: 'rec-3' } });
    if (command === 'capture_window_take_pictures') return Promise.resolve([]);
    if (command === 'capture_play_open') return Promise.resolve({ videoPath: '/no/such/take.mp4',
      videoWhole: true, width: 1000, height: 500, crop: null, durationSecs: 4, tracks: {},
      audioChannels: [], cameraClips: [{}], draft: false,
      edit: { channels: {}, marksOn: true, crop: null,
        framing: { spec: { kind: 'pad' }, placement: { width: 10, height: 10, x: 0, y: 0 } } } });
    if (command === 'clip_preview') {
      const buffer = new ArrayBuffer(48 + 4 * 2 * 4);
      [4, 2, 0, 0, 4, 2, 0, 0, 4, 2, 0, 0].forEach((n, i) => new DataView(buffer).setUint32(i * 4, n, true));
      return Promise.resolve(buffer);
    }
    if (command === 'capture_play_media') return Promise.resolve({
      video: 'http://127.0.0.1:9/media/t/rec-3/video', channels: {} });
    if (command === 'cursor_textures') return Promise.resolve({ textures: [
      { id: 'captured', label: 'Captured' }, { id: 'plugin.glow', label: 'Glow' }] });
    if (command === 'capture_play_save') return Promise.resolve(null);
    return Promise.reject('not part of this page test: ' + command);
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const status = () => (document.querySelector('.recording-player-note') || {}).textContent || '';
const put = (label, v) => {
  const e = byLabel(label);
  e.value = v;
  e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
};
// Each case: the inputs it sets, in order, and the text the save is refused with.
const bad = [
  [[['Pointer size', '9']], 'The pointer size is from 0.5 to 4.'],
  [[['Pointer size', '1'], ['Pointer opacity', '1']], 'The pointer opacity is from 5 to 100 percent.'],
  [[['Pointer opacity', '50'], ['Webcam size', '0']],
   'The webcam size is a share above 0 and up to 100 percent.'],
  [[['Webcam size', '30'], ['Stretch 1 to', '0']], 'The end of stretch 1 must come after its start.'],
  [[['Stretch 1 to', '2'], ['Stretch 2 speed', '0']], 'The speed of stretch 2 must be above 0.'],
  [[['Stretch 2 speed', '4'], ['Stretch 2 from', '1.5']], 'Stretch 2 overlaps stretch 1.'],
];
window.__refused = [];
)JS";
  const std::string script = std::string("<script>\n") + bridge +
                             orvane::testkit::page_step_driver(R"JS(
  () => () => byLabel('Trim end') && byLabel('Trim end').value === '4' && byLabel('Webcam corner')
      && byLabel('Pointer style').options.length === 4,
  () => {
    note('styles', Array.from(byLabel('Pointer style').options).map((o) => o.textContent));
    note('framing', [byLabel('Framing').checked, byLabel('Framing').disabled]);
    put('Pointer style', 'hidden');
    put('Webcam corner', 'top-right');
    byLabel('Replace the recorded fast stretches').click();
  },
  () => () => byLabel('Add stretch'),
  () => { byLabel('Add stretch').click(); },
  () => () => byLabel('Stretch 1 from'),
  () => { byLabel('Add stretch').click(); },
  () => () => byLabel('Stretch 2 from'),
  () => { put('Stretch 2 from', '2'); put('Stretch 2 to', '3'); },
  ...bad.flatMap(([inputs, text]) => [
    () => { for (const [label, v] of inputs) put(label, v); },
    () => { byLabel('Save').click(); },
    () => () => status() === text,
    () => { __refused.push(status()); },
  ]),
  () => {
    note('refused', __refused);
    note('sentWhileBad', calls('capture_play_save').length);
    put('Stretch 2 from', '2');
    put('Pointer style', 'plugin.glow');
    byLabel('Speech').click();
    byLabel('Framing').click();
  },
  () => () => calls('clip_preview').some((c) => c.edit.pointer && c.edit.pointer.texture === 'plugin.glow'
      && c.edit.speechOff === true),
  () => { note('previewed', calls('clip_preview').at(-1).edit); byLabel('Save').click(); },
  () => () => calls('capture_play_save').length === 1,
  () => { note('expected', bad.map(([, text]) => text)); record(); },
)JS",
                                                               "byLabel('Save')") +
                             "</script>";
  orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kPlayerPageDist, "/capture.html", orvane::testkit::with_head_script(page, script), 10000,
      "900,1400");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["styles"], Value::parse(R"(["As recorded", "Hidden", "Captured", "Glow"])"));
  EXPECT_EQ(r.notes["framing"], Value::parse("[true, false]"));
  EXPECT_EQ(r.notes["refused"], r.notes["expected"]);
  EXPECT_EQ(r.notes["sentWhileBad"], 0);
  ASSERT_EQ(r.of("capture_play_save").size(), 1u);
  const Value edit = r.of("capture_play_save")[0]["edit"];
  EXPECT_EQ(edit["pointer"],
            Value::parse(R"({"off": false, "texture": "plugin.glow", "size": 1, "opacity": 0.5})"));
  EXPECT_EQ(edit["camera"], Value::parse(R"({"corner": "top-right", "size": 0.3})"));
  EXPECT_EQ(edit["speeds"], Value::parse(R"([{"fromSecs": 0, "toSecs": 2, "speed": 2},
      {"fromSecs": 2, "toSecs": 3, "speed": 4}])"));
  EXPECT_EQ(edit["framing"], Value());
  EXPECT_EQ(edit["textOff"], false);
  EXPECT_EQ(edit["uiOff"], false);
  EXPECT_EQ(edit["speechOff"], true);
  EXPECT_EQ(r.notes["previewed"]["camera"], edit["camera"]);
}

// A framing built in the player for a cropped recording: laid out around the cropped picture
// for its placement, previewed and saved with it; No framing takes it away again.
TEST(RecordingPlayerPage, AFramingBuiltInThePlayerIsLaidOutPreviewedAndSaved) {
  const std::string page = orvane::testkit::read_whole_file(kPlayerPageDist / "capture.html");
  const std::string bridge = R"JS(
window.__calls = [];
document.documentElement.dataset.orvaneSurfaceReady = 'capture';
window.__ORVANE_BRIDGE__ = { label: 'capture:1',
  invoke(command, args) {
    __calls.push([command, args]);
    if (command === 'capture_window_state') return Promise.resolve({ item: { kind: 'video',
      src: '/none.mp4', title: 'Take', placeholder: 'Capture', captureId: 'rec-4' } });
    if (command === 'capture_window_take_pictures') return Promise.resolve([]);
    if (command === 'capture_play_open') return Promise.resolve({ videoPath: '/no/such/take.mp4',
      videoWhole: true, width: 1000, height: 500, pointsScale: 2, crop: null, durationSecs: 4,
      tracks: {}, audioChannels: [], cameraClips: [], draft: false,
      edit: { channels: {}, marksOn: true, crop: { x: 0, y: 0, width: 0.5, height: 0.5 } } });
    if (command === 'clip_preview') {
      const buffer = new ArrayBuffer(48 + 4 * 2 * 4);
      [4, 2, 0, 0, 4, 2, 0, 0, 4, 2, 0, 0].forEach((n, i) => new DataView(buffer).setUint32(i * 4, n, true));
      return Promise.resolve(buffer);
    }
    if (command === 'capture_play_media') return Promise.resolve({
      video: 'http://127.0.0.1:9/media/t/rec-4/video', channels: {} });
    if (command === 'cursor_textures') return Promise.resolve({ textures: [] });
    if (command === 'plugins_list') return Promise.resolve([]);
    if (command === 'plugins_disabled') return Promise.resolve('[]');
    if (command === 'framing_pictures') return Promise.resolve([]);
    if (command === 'framing_placement') return Promise.resolve({ width: 560, height: 300, x: 30, y: 25 });
    if (command === 'capture_play_save') return Promise.resolve(null);
    return Promise.reject('not part of this page test: ' + command);
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const framed = (c) => c.edit.framing && c.edit.framing.spec && c.edit.framing.spec.root.fill.kind === 'solid';
)JS";
  const std::string script = std::string("<script>\n") + bridge +
                             orvane::testkit::page_step_driver(R"JS(
  () => () => byLabel('Trim end') && byLabel('Trim end').value === '4' && byLabel('Choose framing'),
  () => {
    note('before', [byLabel('Framing').checked, byLabel('Framing').disabled]);
    byLabel('Choose framing').click();
  },
  () => () => byLabel('Solid colour'),
  () => { byLabel('Solid colour').click(); },
  () => () => calls('clip_preview').some(framed),
  () => {
    note('laidOut', calls('framing_placement'));
    note('previewed', calls('clip_preview').filter(framed).at(-1).edit.framing);
    note('after', [byLabel('Framing').checked, byLabel('Framing').disabled]);
    byLabel('Save').click();
  },
  () => () => calls('capture_play_save').length === 1,
  () => { byLabel('No framing').click(); },
  () => () => calls('clip_preview').at(-1).edit.framing === null,
  () => { note('unframed', byLabel('Framing').checked); record(); },
)JS",
                                                               "byLabel('Save')") +
                             "</script>";
  orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kPlayerPageDist, "/capture.html", orvane::testkit::with_head_script(page, script), 10000,
      "900,1400");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["before"], Value::parse("[false, true]"));
  EXPECT_EQ(r.notes["after"], Value::parse("[true, false]"));
  // Laid out once, around the cropped picture (half of 1000 x 500), on the grid of a clip.
  const Value laid = r.notes["laidOut"];
  ASSERT_EQ(laid.size(), 1u) << laid;
  EXPECT_EQ(laid[0]["width"], 500);
  EXPECT_EQ(laid[0]["height"], 250);
  EXPECT_EQ(laid[0]["scale"], 2);
  EXPECT_EQ(laid[0]["clip"], true);
  EXPECT_EQ(laid[0]["spec"]["root"]["fill"]["kind"], "solid");
  const Value placement = Value::parse(R"({"width": 560, "height": 300, "x": 30, "y": 25})");
  EXPECT_EQ(r.notes["previewed"]["placement"], placement);
  ASSERT_EQ(r.of("capture_play_save").size(), 1u);
  const Value saved = r.of("capture_play_save")[0]["edit"]["framing"];
  EXPECT_EQ(saved["spec"], laid[0]["spec"]);
  EXPECT_EQ(saved["placement"], placement);
  EXPECT_EQ(r.notes["unframed"], false);
}

}  // namespace

namespace {

// A save says the recording is made again only when the library shows that an export
// began (the recording processing, or its video written anew); a save that needed none
// says "Saved.", and an export that failed at once says so.
TEST(RecordingPlayerPage, ASaveSaysTheRecordingIsRenderedAgainOnlyWhenAnExportRan) {
  const std::string page = orvane::testkit::read_whole_file(kPlayerPageDist / "capture.html");
  const std::string script =
      std::string("<script>\n") + kBridge +
      orvane::testkit::page_step_driver(R"JS(
  () => () => calls('clip_preview').length >= 1,
  () => { while (__pending.length) __pending.shift()(answer()); },
  () => () => !document.querySelector('[aria-label="Save"]').disabled,
  () => {
    const ready = { status: 'ready', revision: 5 };
    window.__cases = [
      [ready, { status: 'ready', revision: 5 }],
      [ready, { status: 'processing', revision: 0 }],
      [ready, { status: 'ready', revision: 9 }],
      [ready, { status: 'failed', revision: 0 }],
      [{ status: 'failed', revision: 0 }, { status: 'failed', revision: 0 }],
      [],
    ];
    window.__said = [];
    window.__next = () => {
      window.__records = __cases.shift();
      document.querySelector('[aria-label="Save"]').click();
    };
    window.__settled = () => {
      const s = document.querySelector('.recording-player-note');
      const text = s ? s.textContent : '';
      if (calls('capture_play_save').length !== __said.length + 1 || !text.startsWith('Saved')) return false;
      if (document.querySelector('[aria-label="Save"]').disabled) return false;
      __said.push(text);
      return true;
    };
    __next();
  },
  () => () => __settled(),
  () => { __next(); },
  () => () => __settled(),
  () => { __next(); },
  () => () => __settled(),
  () => { __next(); },
  () => () => __settled(),
  () => { __next(); },
  () => () => __settled(),
  () => { __next(); },
  () => () => __settled(),
  () => {
    note('said', __said);
    record();
  },
)JS",
                                        "document.querySelector('[aria-label=\"Save\"]')") +
      "</script>";
  orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kPlayerPageDist, "/capture.html", orvane::testkit::with_head_script(page, script), 8000,
      "900,700");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["said"], Value::parse(R"([
      "Saved.",
      "Saved; the recording is rendered again with this edit.",
      "Saved; the recording is rendered again with this edit.",
      "Saved, but the recording could not be rendered again with this edit.",
      "Saved.",
      "Saved."])"));
  EXPECT_EQ(r.of("captures_get").size(), 12u);
}

}  // namespace
