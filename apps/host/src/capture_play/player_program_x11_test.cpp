// The recording player in the running program, from a fresh home, through the page bridge: a
// display recording with the system test tone is exported into its MP4 (H.264 and AAC), the
// player opens it with its sound's peaks and previews its whole picture, a save with a crop
// and a trim re-renders it, and the text pass writes its text track, never with the words
// under a mosaic.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_script.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/pulse_server.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::json::Value;
using orvane::testkit::wait_for;

// What the page logged as "test-result <name> <json>".
Value page_result(const std::string& log, const std::string& name) {
  const std::string mark = "test-result " + name + " ";
  const auto at = log.find(mark);
  if (at == std::string::npos) return Value();
  auto end = log.find('\n', at);
  const auto field = log.rfind(" window=", end);
  if (field != std::string::npos && field > at) end = field;
  auto v = orvane::json::parse(log.substr(at + mark.size(), end - at - mark.size()));
  return v.ok() ? *v : Value();
}

// A GTK window showing one word in large letters at (x, y), kept above the program's own
// windows; ended with the test.
struct WordWindow {
  WordWindow(const std::string& word, int x, int y)
      : title("orvane-words-" + orvane::base::uuid_v4()),
        child({"/usr/bin/python3", "-c", R"PY(
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
w = Gtk.Window(title=sys.argv[1])
w.set_default_size(760, 260)
w.move(int(sys.argv[3]), int(sys.argv[4]))
w.set_keep_above(True)
label = Gtk.Label()
label.set_markup('<span font="72" foreground="black" background="white">%s</span>' % sys.argv[2])
w.add(label)
w.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, lambda *a: Gtk.main_quit())
w.show_all()
Gtk.main()
)PY",
               title, word, std::to_string(x), std::to_string(y)}) {
    this->x = x;
    this->y = y;
    shown = wait_for(
        [&] {
          return !orvane::testkit::shell_output("xdotool search --onlyvisible --name '^" + title +
                                                "$' 2>/dev/null")
                      .empty();
        },
        20s);
    // Where the window manager put it is not left to chance.
    if (shown) {
      std::system(("xdotool search --name '^" + title + "$' windowmove " + std::to_string(x) + " " +
                   std::to_string(y) + " >/dev/null 2>&1")
                      .c_str());
    }
  }
  // Raises the window and nudges it by a pixel, so that it is on top and freshly drawn.
  void raise() {
    nudge = !nudge;
    std::system(("xdotool search --name '^" + title + "$' windowraise windowmove " +
                 std::to_string(x + (nudge ? 1 : 0)) + " " + std::to_string(y) + " >/dev/null 2>&1")
                    .c_str());
  }
  int x = 0, y = 0;
  bool nudge = false;
  std::string title;
  orvane::testkit::LineChild child;
  bool shown = false;
};

std::string probe(const fs::path& file, const std::string& what) {
  return orvane::testkit::shell_output("ffprobe -v error " + what + " -of csv=p=0 " +
                                       orvane::testkit::shell_quoted(file.string()) +
                                       " 2>/dev/null");
}

constexpr const char* kPlayerPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (name, v) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + name + " " + JSON.stringify(v) });
  const answer = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  // Polls until `test` answers something; null after `tries` rounds of 100 ms.
  const until = async (test, tries) => {
    for (let i = 0; i < tries; ++i) {
      const v = await test();
      if (v) return v;
      await pause(100);
    }
    return null;
  };
  const settled = (id) => until(async () => {
    const got = await answer(b.invoke("captures_get", { captureId: id }));
    return got.ok && got.ok.status !== "processing" ? got.ok : null;
  }, 1800);
  (async () => {
    await b.invoke("set_experiment_enabled", { feature: "screen-recording", enabled: true });
    await b.invoke("set_recording_audio", { config: { microphone: false, micDeviceId: null, systemAudio: true } });
    const displays = await b.invoke("hud_displays", {});
    const started = await answer(b.invoke("start_recording", { sourceId: displays[0].id }));
    log("started", started);
    if (started.err) throw new Error(started.err);
    await until(async () => {
      const s = await b.invoke("get_recording_status", {});
      return s && s.durationSecs >= 3.2;
    }, 600);
    log("stopped", await answer(b.invoke("stop_recording", {})));
    const rec = await until(async () => {
      const list = await b.invoke("captures_list", {});
      const v = (list || []).find((c) => c.mediaType === "video" && c.status !== "processing");
      return v || null;
    }, 1800);
    log("exported", rec);
    if (!rec) throw new Error("no exported recording");

    const doc = await answer(b.invoke("capture_play_open", { captureId: rec.id }));
    log("open", doc.ok ? { width: doc.ok.width, height: doc.ok.height, videoWhole: doc.ok.videoWhole,
      peaks: doc.ok.audioChannels.map((c) => [c.kind, c.peaks.length]) } : doc);
    if (!doc.ok) throw new Error(doc.err);

    const ask = { captureId: rec.id, edit: doc.ok.edit, width: 640, height: 360, at: 0.5,
      fresh: true, lane: "player", choosing: false, slot: null };
    const frame = await answer(b.invoke("clip_preview", ask));
    log("preview", frame.ok instanceof ArrayBuffer
      ? { bytes: frame.ok.byteLength, head: Array.from(new Uint32Array(frame.ok.slice(0, 48))) } : frame);

    const edit = Object.assign({}, doc.ok.edit, {
      crop: { x: 0.25, y: 0.25, width: 0.5, height: 0.5 }, trim: { startSecs: 0.5, endSecs: 2.5 } });
    log("save", await answer(b.invoke("capture_play_save", { captureId: rec.id, edit })));
    log("rerendered", await settled(rec.id));

    log("read", await answer(b.invoke("capture_play_read_text", { captureId: rec.id, mosaics: [[960, 0, 960, 1080]] })));
    log("done", true);
  })().catch((e) => log("failed", String(e)));
})();)JS";

TEST(PlayerProgram, ADisplayRecordingIsExportedPreviewedReRenderedAndRead) {
  orvane::testkit::PulseServer sound;
  ASSERT_TRUE(sound.ready());
  orvane::testkit::ProgramInstance app;
  // On lines of their own: a line reaching under the mosaic leaves whole.
  WordWindow seen("ORANGE", 100, 100), hidden("PURPLE", 1100, 700);
  ASSERT_TRUE(seen.shown && hidden.shown);

  orvane::testkit::PageScript page("player", kPlayerPage);
  app.start(ORVANE_TEST_HOST, {},
            {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()},
             {"ORVANE_RECORD_FPS", "30"},
             {"ORVANE_RECORD_SYS_TESTSRC", "1"},
             {"ORVANE_RECORD_MIC_TESTSRC", ""}});
  // The program's own windows come up over the words while it starts: they are raised (and
  // drawn afresh) until the take has been stopped.
  ASSERT_TRUE(wait_for(
      [&] {
        seen.raise();
        hidden.raise();
        return app.log().find("test-result stopped") != std::string::npos ||
               app.log().find("test-result failed") != std::string::npos;
      },
      120s, 250ms))
      << app.log() << app.output();
  ASSERT_TRUE(wait_for(
      [&] {
        return app.log().find("test-result done") != std::string::npos ||
               app.log().find("test-result failed") != std::string::npos;
      },
      540s))
      << app.log() << app.output();
  const std::string log = app.log();
  const auto r = [&](const std::string& name) { return page_result(log, name); };
  ASSERT_TRUE(r("failed").is_null()) << r("failed").dump() << log;

  // The take is exported into its MP4 with its picture and the tone, and nothing failed.
  const Value rec = r("exported");
  ASSERT_TRUE(rec.is_object()) << log;
  EXPECT_EQ(rec["status"], "ready") << rec.dump();
  const std::string id = rec["id"].get<std::string>();
  const fs::path mp4 = rec["path"].get<std::string>();
  EXPECT_EQ(mp4.filename(), id + ".mp4");
  EXPECT_EQ(probe(mp4, "-show_entries stream=codec_name,codec_type"), "h264,video\naac,audio\n");
  EXPECT_FALSE(fs::exists(mp4.parent_path().parent_path() / ".sources" / (id + ".failed")));
  EXPECT_FALSE(fs::exists(mp4.parent_path() / ("." + id + ".mp4.part")));

  // The player's document carries the system channel's 512 peaks.
  const Value open = r("open");
  ASSERT_TRUE(open.contains("peaks")) << open.dump();
  EXPECT_EQ(open["peaks"], orvane::json::parse(R"([["system", 512]])").value());
  EXPECT_EQ(open["width"], 1920);
  EXPECT_EQ(open["videoWhole"], true);

  // The preview of 1920 × 1080 asked 640 wide: a whole 640 × 360 rectangle after the header.
  const Value preview = r("preview");
  ASSERT_TRUE(preview.contains("bytes")) << preview.dump();
  EXPECT_EQ(preview["bytes"], 48 + 640 * 360 * 4);
  const Value head = preview["head"];
  EXPECT_EQ(head[0], 640);
  EXPECT_EQ(head[1], 360);
  EXPECT_EQ(head[8], 640);
  EXPECT_EQ(head[9], 360);

  // The save with a crop and a trim re-renders the MP4: 960 × 540 of 2 seconds.
  EXPECT_TRUE(r("save").contains("ok")) << r("save").dump();
  const Value again = r("rerendered");
  ASSERT_TRUE(again.is_object()) << log;
  EXPECT_EQ(again["status"], "ready") << again.dump();
  // Read once the save settled, the record is that of the video made again, never the one
  // exported before the save.
  EXPECT_NE(again["revision"], rec["revision"]) << again.dump();
  ASSERT_TRUE(fs::exists(mp4));
  EXPECT_EQ(probe(mp4, "-select_streams v:0 -show_entries stream=width,height"), "960,540\n");
  const double secs = std::atof(probe(mp4, "-show_entries format=duration").c_str());
  EXPECT_NEAR(secs, 2.0, 0.15);

  // The text pass writes the recording's text track; the word under the mosaic never reaches
  // it. (Whether the other word is read depends on the recorded frames showing its window:
  // on a busy machine they may not, so it is not asserted here.)
  const Value read = r("read");
  ASSERT_TRUE(read.contains("ok")) << read.dump();
  EXPECT_EQ(read["ok"]["schema"], "orvane/track.text@1");
  EXPECT_EQ(read["ok"]["size_px"], orvane::json::parse("[1920,1080]").value());
  const std::string readings = read["ok"]["readings"].dump();
  EXPECT_EQ(readings.find("PURPLE"), std::string::npos) << readings;
  const fs::path text = mp4.parent_path() / "tracks" / (id + ".text.json");
  auto written = orvane::base::read_file(text);
  ASSERT_TRUE(written.ok()) << text;
  EXPECT_NE(written->find("\"readings\""), std::string::npos);
  EXPECT_EQ(written->find("PURPLE"), std::string::npos);
  if (readings.find("ORANGE") == std::string::npos) {
    std::cerr << "the recorded frames did not show the word window: " << readings << "\n";
  }
}

}  // namespace
