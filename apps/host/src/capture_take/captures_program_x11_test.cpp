// The capture commands through the page bridge of the running program: a capture saved and
// downloaded into Downloads, the upload and device refusals, the recording player's
// document, save and text reading, handwriting read from a canvas, window icons, leaving
// the crop for the pen, a still's copy as file and picture, and a manual scrolling capture
// that the user stops.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <orvane/testkit/tree_paths.hpp>
#include "captures/test_support.hpp"
#include "captures/video.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_script.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::wait_for;

// The results the page logged as "test-result <name> <json>", by name.
orvane::json::Value page_result(const std::string& log, const std::string& name) {
  const std::string mark = "test-result " + name + " ";
  const auto at = log.find(mark);
  if (at == std::string::npos) return orvane::json::Value();
  auto end = log.find('\n', at);
  // The log line ends with the calling window's field.
  const auto field = log.rfind(" window=", end);
  if (field != std::string::npos && field > at) end = field;
  auto v = orvane::json::parse(log.substr(at + mark.size(), end - at - mark.size()));
  return v.ok() ? *v : orvane::json::Value();
}

// A top-level window (xmessage's) given a 2 × 2 red icon in _NET_WM_ICON; ended with the
// test.
struct IconWindow {
  IconWindow()
      : title("orvane-icon-" + orvane::base::uuid_v4()),
        child({"/usr/bin/xmessage", "-title", title, "icon"}) {
    wait_for([&] {
      id = orvane::testkit::shell_output("xdotool search --name '^" + title +
                                         "$' 2>/dev/null | head -n1");
      while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
      return !id.empty();
    });
    if (id.empty()) return;
    const std::string red = std::to_string(0xffff0000u);
    set = std::system(("xprop -id " + id + " -f _NET_WM_ICON 32c -set _NET_WM_ICON '2,2," + red +
                       "," + red + "," + red + "," + red + "'")
                          .c_str()) == 0;
  }
  std::string title;
  orvane::testkit::LineChild child;
  std::string id;
  bool set = false;
};

// A two-second H.264 MP4 of a test pattern, made with GStreamer's own tools.
bool make_video(const fs::path& file) {
  const std::string command =
      "gst-launch-1.0 -q videotestsrc num-buffers=60 ! "
      "video/x-raw,width=320,height=240,framerate=30/1 ! x264enc ! mp4mux ! filesink location=" +
      orvane::testkit::shell_quoted(file.string()) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && fs::exists(file);
}

constexpr const char* kLibraryPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (name, v) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + name + " " + JSON.stringify(v) });
  const answer = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  const still = "@STILL@", rec = "@REC@";
  (async () => {
    log("save", await answer(b.invoke("captures_save_capture", { captureId: still })));
    log("download", await answer(b.invoke("captures_download_capture", { captureId: still })));
    log("upload", await answer(b.invoke("captures_upload_capture", { captureId: still })));
    log("device", await answer(b.invoke("send_capture_to_device", { clientId: "phone", captureId: still })));
    log("deviceBad", await answer(b.invoke("send_capture_to_device", { clientId: "phone", captureId: "nope" })));
    const doc = await answer(b.invoke("capture_play_open", { captureId: rec }));
    log("open", doc);
    log("openStill", await answer(b.invoke("capture_play_open", { captureId: still })));
    if (doc.ok) {
      const edit = Object.assign({}, doc.ok.edit, { marksOn: false });
      log("playSave", await answer(b.invoke("capture_play_save", { captureId: rec, edit })));
      const again = await answer(b.invoke("capture_play_open", { captureId: rec }));
      log("reopened", again.ok ? again.ok.edit.marksOn : again);
      const ask = { captureId: rec, edit: again.ok ? again.ok.edit : edit, width: 640, height: 360,
        at: 0.5, fresh: true, lane: "test", choosing: false, slot: null };
      const frame = await answer(b.invoke("clip_preview", ask));
      log("preview", frame.ok instanceof ArrayBuffer
        ? { bytes: frame.ok.byteLength, head: Array.from(new Uint32Array(frame.ok.slice(0, 48))) } : frame);
      const same = await answer(b.invoke("clip_preview", Object.assign({}, ask, { fresh: false })));
      log("previewSame", same.ok instanceof ArrayBuffer ? same.ok.byteLength : same);
    }
    log("readStill", await answer(b.invoke("capture_play_read_text", { captureId: still, mosaics: [] })));
    log("readBadMosaic", await answer(b.invoke("capture_play_read_text", { captureId: rec, mosaics: [[1, 2, 3]] })));
    log("read", await answer(b.invoke("capture_play_read_text", { captureId: rec, mosaics: [[0, 0, 10, 10]] })));
    const canvas = document.createElement("canvas");
    canvas.width = 900; canvas.height = 320;
    const g = canvas.getContext("2d");
    g.fillStyle = "white"; g.fillRect(0, 0, 900, 320);
    g.fillStyle = "black"; g.font = "bold 110px sans-serif"; g.fillText("HELLO", 120, 210);
    const png = canvas.toDataURL("image/png").split(",")[1];
    log("handwriting", await answer(b.invoke("draw_read_handwriting", { png })));
    log("handwritingBad", await answer(b.invoke("draw_read_handwriting", { png: "%%%" })));
    log("icons", await answer(b.invoke("get_window_icons", { sourceIds: ["window:@WIN@", "display:1", "window:", "window:+x"] })));
    log("leave", await answer(b.invoke("captures_leave_for", { next: "draw" })));
    log("drawing", await answer(b.invoke("host_is_drawing", {})));
    log("copy", await answer(b.invoke("captures_copy_capture", { captureId: still })));
    log("done", true);
  })().catch((e) => log("failed", String(e)));
})();)JS";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(CapturesProgram, LibraryPlayerHandwritingIconsAndThePenAnswerThroughThePageBridge) {
  namespace testing = orvane::captures::testing;
  orvane::testkit::ProgramInstance app;
  fs::create_directories(app.home() / "Downloads");
  std::string still_id, rec_id;
  {
    auto store = testing::open_store(app.data());
    auto still = orvane::captures::save_new_capture(
        store, testing::still(std::chrono::system_clock::now()), std::nullopt);
    ASSERT_TRUE(still.ok()) << still.error_text();
    still_id = still->id;
    const fs::path video = store.root() / ".pending" / "recording-take.mp4";
    fs::create_directories(video.parent_path());
    ASSERT_TRUE(make_video(video));
    orvane::captures::RecordingSummary s;
    s.started_at = std::chrono::system_clock::now();
    s.width = 320;
    s.height = 240;
    s.source_id = "display:1";
    s.duration_secs = 2;
    s.time_map = {orvane::captures::TimeSegment{0, 2, {orvane::capture_edit::Span::Kind::play, 0}}};
    auto rec = orvane::captures::save_recording_capture(store, video, std::nullopt, s);
    ASSERT_TRUE(rec.ok()) << rec.error_text();
    rec_id = rec->record.id;
  }
  IconWindow window;
  ASSERT_TRUE(window.set) << window.id;
  const std::string win = std::to_string(std::stoul(window.id, nullptr, 0) & 0xffffffffu);

  orvane::testkit::PageScript page("captures", replaced(replaced(replaced(kLibraryPage, "@STILL@", still_id), "@REC@", rec_id),
                           "@WIN@", win));
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()}});
  ASSERT_TRUE(wait_for(
      [&] {
        return app.log().find("test-result done") != std::string::npos ||
               app.log().find("test-result failed") != std::string::npos;
      },
      120s))
      << app.log() << app.output();
  const std::string log = app.log();
  const auto r = [&](const std::string& name) { return page_result(log, name); };

  // Save and download copy the picture into Downloads under its title, the second beside it.
  const fs::path downloads = app.home() / "Downloads";
  ASSERT_TRUE(r("save").contains("ok")) << r("save").dump() << log;
  EXPECT_EQ(fs::path(r("save")["ok"].get<std::string>()), downloads / "Notes-todo-txt.png");
  EXPECT_EQ(fs::path(r("download")["ok"].get<std::string>()), downloads / "Notes-todo-txt-2.png");
  EXPECT_TRUE(fs::exists(downloads / "Notes-todo-txt.png"));
  EXPECT_TRUE(fs::exists(downloads / "Notes-todo-txt-2.png"));

  EXPECT_EQ(r("upload")["err"], "not signed in to Orvane Cloud");
  EXPECT_EQ(r("device")["err"], "that device is not connected");
  EXPECT_EQ(r("deviceBad")["err"], "no such capture: nope");

  // The player's document of the recording; a still has none.
  const auto doc = r("open")["ok"];
  ASSERT_TRUE(doc.is_object()) << r("open").dump();
  EXPECT_EQ(doc["width"], 320);
  EXPECT_EQ(doc["height"], 240);
  EXPECT_EQ(doc["videoWhole"], true);
  EXPECT_EQ(doc["sourceId"], "display:1");
  EXPECT_EQ(doc["draft"], false);
  EXPECT_TRUE(fs::exists(doc["videoPath"].get<std::string>()));
  EXPECT_TRUE(r("openStill").contains("ok") && r("openStill")["ok"].is_null())
      << r("openStill").dump();
  EXPECT_TRUE(r("playSave").contains("ok")) << r("playSave").dump();
  EXPECT_EQ(r("reopened"), false);

  // The player's preview: never enlarged, the whole picture after the 48-byte header, the
  // transparent layer over the video; the same frame again is the header alone.
  const auto preview = r("preview");
  ASSERT_TRUE(preview.contains("bytes")) << preview.dump();
  EXPECT_EQ(preview["bytes"], 48 + 320 * 240 * 4);
  EXPECT_EQ(preview["head"],
            orvane::json::parse("[320,240,0,0,320,240,0,0,320,240,0,0]").value());
  EXPECT_EQ(r("previewSame"), 48);

  // Reading a recording's text: refusals, then a pass that writes the text track.
  EXPECT_EQ(r("readStill")["err"], still_id + " is not a recording");
  EXPECT_NE(r("readBadMosaic")["err"].get<std::string>().find("invalid args `mosaics`"),
            std::string::npos);
  const auto read = r("read")["ok"];
  ASSERT_TRUE(read.is_object()) << r("read").dump();
  EXPECT_EQ(read["schema"], "orvane/track.text@1");
  EXPECT_EQ(read["size_px"], orvane::json::Value::array({320, 240}));
  EXPECT_EQ(read["count"], read["readings"].size());
  EXPECT_GE(read["count"].get<int>(), 1);

  EXPECT_EQ(r("handwriting")["ok"], "HELLO") << r("handwriting").dump();
  EXPECT_TRUE(r("handwritingBad")["ok"].is_null());

  // Only the window with an icon is answered, as a 64 × 64 PNG data URL.
  const auto icons = r("icons")["ok"];
  ASSERT_TRUE(icons.is_object()) << r("icons").dump();
  EXPECT_EQ(icons.size(), 1u) << icons.dump();
  ASSERT_TRUE(icons.contains("window:" + win));
  EXPECT_EQ(icons["window:" + win].get<std::string>().rfind("data:image/png;base64,", 0), 0u);

  EXPECT_TRUE(r("leave").contains("ok"));
  EXPECT_EQ(r("drawing")["ok"], true);

  // The still's copy: its file for file managers and, beside it, its picture.
  ASSERT_TRUE(r("copy").contains("ok")) << r("copy").dump();
  const std::string targets =
      orvane::testkit::shell_output("xclip -o -selection clipboard -t TARGETS 2>/dev/null");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << targets;
  auto copied = orvane::captures::get_capture(testing::open_store(app.data()), still_id);
  ASSERT_TRUE(copied.ok()) << copied.error_text();
  const fs::path pasted = app.home() / "pasted.png";
  ASSERT_EQ(std::system(("xclip -o -selection clipboard -t image/png > " +
                         orvane::testkit::shell_quoted(pasted.string()))
                            .c_str()),
            0);
  EXPECT_TRUE(orvane::testkit::read_png_file(pasted).has_value());
  EXPECT_EQ(testing::read_text(pasted), testing::read_text(copied->path));
}

constexpr const char* kScrollPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (name, v) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + name + " " + JSON.stringify(v) });
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    const displays = await b.invoke("hud_displays", {});
    const source = displays[0].id;
    await b.invoke("captures_begin_capture", { mode: "scroll" });
    const finished = b.invoke("captures_finish_capture", {
      source, region: { x: 0.1, y: 0.1, width: 0.5, height: 0.5 },
      scroll: { method: "manual" }, copy: false });
    let seen = null;
    for (let i = 0; i < 600 && !seen; ++i) {
      const state = await b.invoke("controls_hud_get_state", {});
      if (state.scrolling) seen = state.scrolling;
      else await pause(50);
    }
    log("running", seen);
    await b.invoke("captures_stop_scrolling_capture", {});
    log("finished", await finished.then((v) => ({ ok: v }), (e) => ({ err: e })));
    const after = await b.invoke("controls_hud_get_state", {});
    log("after", after.scrolling);
    log("done", true);
  })().catch((e) => log("failed", String(e)));
})();)JS";

TEST(CapturesProgram, AManualScrollingCaptureShowsItsOutlineAndTheUserStopsIt) {
  orvane::testkit::PageScript page("captures", kScrollPage);
  orvane::testkit::ProgramInstance app;
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()}});
  // While the run is up its outline window is on the display.
  bool outline = false;
  ASSERT_TRUE(wait_for(
      [&] {
        if (!outline) {
          outline = !orvane::testkit::shell_output(
                         "xdotool search --name 'Orvane Scrolling Capture' 2>/dev/null")
                         .empty() ||
                    app.log().find("outline-surface: render thread up") != std::string::npos;
        }
        return app.log().find("test-result done") != std::string::npos ||
               app.log().find("test-result failed") != std::string::npos;
      },
      120s))
      << app.log() << app.output();
  const std::string log = app.log();
  const auto running = page_result(log, "running");
  ASSERT_TRUE(running.is_object()) << log;
  EXPECT_EQ(running["method"], "manual");
  EXPECT_EQ(running["maxTiles"], 200);
  EXPECT_TRUE(page_result(log, "finished").contains("ok")) << log;
  EXPECT_TRUE(page_result(log, "after").is_null());
  EXPECT_NE(log.find("ended Cancelled"), std::string::npos) << log;
  EXPECT_TRUE(outline) << log;
  // The outline went with the run.
  EXPECT_TRUE(orvane::testkit::shell_output(
                  "xdotool search --onlyvisible --name 'Orvane Scrolling Capture' 2>/dev/null")
                  .empty());
  // The stopped run's partial picture is kept as a capture.
  EXPECT_EQ(orvane::testkit::saved_capture_pictures(app.home()).size(), 1u) << log;
}

constexpr const char* kFocusPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (name, v) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + name + " " + JSON.stringify(v) });
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    await b.invoke("captures_leave_for", { next: "draw" });
    let drawing = false;
    for (let i = 0; i < 200 && !drawing; ++i) {
      drawing = await b.invoke("host_is_drawing", {});
      if (!drawing) await pause(50);
    }
    log("drawing", drawing);
    await b.invoke("capture_window_open", {
      item: { kind: "image", src: "orvane://localhost/none.png", title: "Focus test", captureId: "@STILL@" } });
    log("opened", true);
  })().catch((e) => log("failed", String(e)));
})();)JS";

// Whether the window's _NET_WM_STATE holds _NET_WM_STATE_ABOVE.
bool kept_above(const std::string& id) {
  return orvane::testkit::shell_output("xprop -id " + id + " _NET_WM_STATE 2>/dev/null")
             .find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

TEST(CapturesProgram, AFocusedCaptureWindowLowersTheDrawingOverlays) {
  namespace testing = orvane::captures::testing;
  orvane::testkit::ProgramInstance app;
  std::string still_id;
  {
    auto store = testing::open_store(app.data());
    auto still = orvane::captures::save_new_capture(
        store, testing::still(std::chrono::system_clock::now()), std::nullopt);
    ASSERT_TRUE(still.ok()) << still.error_text();
    still_id = still->id;
  }
  orvane::testkit::PageScript page("captures", replaced(kFocusPage, "@STILL@", still_id));
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()}});
  ASSERT_TRUE(wait_for(
      [&] {
        return app.log().find("test-result opened") != std::string::npos ||
               app.log().find("test-result failed") != std::string::npos;
      },
      60s))
      << app.log() << app.output();
  EXPECT_EQ(page_result(app.log(), "drawing"), true) << app.log();
  std::string editor;
  ASSERT_TRUE(wait_for([&] {
    editor = orvane::testkit::shell_output(
        "xdotool search --onlyvisible --name 'Orvane Editor - Focus test' 2>/dev/null | head -n1");
    return !editor.empty();
  })) << app.log();
  ASSERT_TRUE(wait_for([&] {
    return app.log().find("capture window focus: the drawing overlays are lowered") !=
           std::string::npos;
  })) << app.log();
  // Every drawing overlay left the top band.
  std::string overlays;
  ASSERT_TRUE(wait_for([&] {
    overlays =
        orvane::testkit::shell_output("xdotool search --name '^Orvane Overlay$' 2>/dev/null");
    if (overlays.empty()) return false;
    std::istringstream ids(overlays);
    for (std::string id; std::getline(ids, id);) {
      if (!id.empty() && kept_above(id)) return false;
    }
    return true;
  })) << overlays
      << app.log();
}

}  // namespace
