// The Settings page's commands in the running program (a fresh home each): arming a
// recording with the experiment off, setting up virtual monitors without a display helper,
// the drawing backdrop of the whole display, window icons of a GTK window, and a factory
// reset that starts the program again with a new identity and an empty store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_script.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace settings_program {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::json::Value;

// What the page logged as "test-result <name> <json>" (the first or the last such line).
Value page_result(const std::string& log, const std::string& name, bool last = false) {
  const std::string mark = "test-result " + name + " ";
  const auto at = last ? log.rfind(mark) : log.find(mark);
  if (at == std::string::npos) return Value();
  auto end = log.find('\n', at);
  const auto field = log.rfind(" window=", end);
  if (field != std::string::npos && field > at) end = field;
  auto v = orvane::json::parse(log.substr(at + mark.size(), end - at - mark.size()));
  return v.ok() ? *v : Value();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The width and height of a PNG given as a data URL; {0, 0} when it is none.
std::pair<std::uint32_t, std::uint32_t> png_size(const Value& v) {
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (!v.is_string()) return {0, 0};
  const std::string& text = v.get_ref<const std::string&>();
  if (text.rfind(kPrefix, 0) != 0) return {0, 0};
  auto bytes = orvane::base::base64_decode(std::string_view(text).substr(kPrefix.size()));
  if (!bytes || bytes->size() < 24 || (*bytes)[1] != 'P' || (*bytes)[2] != 'N') return {0, 0};
  const auto be = [&](std::size_t at) {
    return (std::uint32_t((*bytes)[at]) << 24) | (std::uint32_t((*bytes)[at + 1]) << 16) |
           (std::uint32_t((*bytes)[at + 2]) << 8) | std::uint32_t((*bytes)[at + 3]);
  };
  return {be(16), be(20)};
}

constexpr const char* kCommandsPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (name, v) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + name + " " + JSON.stringify(v) });
  const answer = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
  const events = [];
  b.listen("virtual-monitor:changed", (p) => events.push(p));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    const displays = await b.invoke("hud_displays", {});
    const source = displays[0].id;
    log("display", displays[0]);
    log("arm", await answer(b.invoke("recording_arm", { source, region: { x: 0, y: 0, width: 0.5, height: 0.5 } })));
    log("hud", await answer(b.invoke("controls_hud_get_state", {})));
    log("cancel", await answer(b.invoke("recording_cancel_countdown", {})));
    log("setUp", await answer(b.invoke("set_up_virtual_monitors", {})));
    log("remove", await answer(b.invoke("remove_virtual_monitor_support", {})));
    for (let i = 0; i < 200 && events.length < 2; ++i) await pause(25);
    log("vmEvents", events);
    const backdrop = await answer(b.invoke("overlay_backdrop", { source }));
    log("backdrop", backdrop);
    log("icons", await answer(b.invoke("get_window_icons", { sourceIds: ["window:@WIN@", "window:+@WIN@", "window:-@WIN@", "display:1"] })));
    log("revealBad", await answer(b.invoke("reveal_app_dir", { which: "Logs" })));
    log("done", true);
  })().catch((e) => log("failed", String(e)));
})();)JS";

TEST(SettingsProgram, CommandsAnswerThroughThePageBridge) {
  orvane::testkit::ProgramInstance app;
  // The GTK window with a 32 px icon.
  std::vector<std::string> argv{
      "/usr/bin/python3", "-c",
      "import sys, gi\n"
      "gi.require_version('Gtk', '3.0')\n"
      "from gi.repository import Gtk, GdkPixbuf, GLib\n"
      "w = Gtk.Window(title=sys.argv[1])\n"
      "icon = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, 32, 32)\n"
      "icon.fill(0x2080ffff)\n"
      "w.set_icon(icon)\n"
      "w.show_all()\n"
      "GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, lambda *a: Gtk.main_quit())\n"
      "Gtk.main()\n"};
  const std::string title = "orvane-gtk-icon-" + orvane::base::uuid_v4();
  argv.push_back(title);
  orvane::testkit::LineChild window(argv);
  std::string id;
  ASSERT_TRUE(orvane::testkit::wait_for(
      [&] {
        id = orvane::testkit::shell_output("xdotool search --name '^" + title +
                                           "$' 2>/dev/null | head -n1");
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
        return !id.empty() &&
               orvane::testkit::shell_output("xprop -id " + id + " _NET_WM_ICON 2>/dev/null")
                       .find("32 x 32") != std::string::npos;
      },
      30s));
  const std::string win = std::to_string(std::stoul(id, nullptr, 0) & 0xffffffffu);

  orvane::testkit::PageScript page("settings", replaced(kCommandsPage, "@WIN@", win));
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()}});
  ASSERT_TRUE(orvane::testkit::wait_for(
      [&] {
        return app.log().find("test-result done") != std::string::npos ||
               app.log().find("test-result failed") != std::string::npos;
      },
      120s))
      << app.log() << app.output();
  const std::string log = app.log();
  const auto r = [&](const std::string& name) { return page_result(log, name); };

  // A fresh home has the recording experiment off: nothing is armed.
  EXPECT_EQ(r("arm")["err"], "screen recording is off (Developer \u2192 Experimental features)")
      << r("arm").dump();
  EXPECT_TRUE(r("hud")["ok"]["countdown"].is_null()) << r("hud").dump();
  EXPECT_TRUE(r("cancel").contains("ok"));

  // No display helper here; the state is announced after each step all the same.
  EXPECT_EQ(r("setUp")["err"], "this build ships no display helper") << r("setUp").dump();
  EXPECT_EQ(r("remove")["err"], "this build ships no display helper");
  const Value events = r("vmEvents");
  ASSERT_EQ(events.size(), 2u) << events.dump();
  for (const auto& e : events) {
    EXPECT_TRUE(e.contains("needsSetup") && e.contains("supported") && e.contains("enabled") &&
                e.contains("active"))
        << e.dump();
  }

  // The backdrop of the 1920 × 1080 display is reduced to 640 × 360.
  EXPECT_EQ(png_size(r("backdrop")["ok"]), (std::pair<std::uint32_t, std::uint32_t>{640, 360}))
      << r("backdrop").dump().substr(0, 200);

  // The 32 px icon comes back as 64 × 64, for the number with and without its plus sign.
  const Value icons = r("icons")["ok"];
  ASSERT_TRUE(icons.is_object()) << r("icons").dump();
  EXPECT_EQ(icons.size(), 2u) << icons.dump();
  for (const std::string& key : {"window:" + win, "window:+" + win}) {
    ASSERT_TRUE(icons.contains(key)) << key;
    EXPECT_EQ(png_size(icons[key]), (std::pair<std::uint32_t, std::uint32_t>{64, 64})) << key;
  }

  // The folder words are exact.
  EXPECT_TRUE(r("revealBad").contains("err")) << r("revealBad").dump();
}

// The first start keeps a naming template and notes its host id; the second resets, and
// the program that starts again has a new host id and the default template. The script
// runs again in the restarted program, which finds the default and only reports.
constexpr const char* kResetPage = R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (name, v) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + name + " " + JSON.stringify(v) });
  (async () => {
    const info = await b.invoke("get_server_info", {});
    const naming = await b.invoke("get_capture_naming", {});
    const marked = JSON.stringify(naming).includes("reset-marker");
    if ("@MODE@" === "mark") {
      await b.invoke("set_capture_naming", { template: "reset-marker {n}" });
      log("marked", { hostId: info.hostId });
    } else if (marked) {
      log("before", { hostId: info.hostId });
      await b.invoke("factory_reset", {}).catch((e) => log("resetFailed", String(e)));
    } else {
      log("after", { hostId: info.hostId, naming });
    }
  })().catch((e) => log("failed", String(e)));
})();)JS";

TEST(SettingsProgram, FactoryResetStartsAgainWithANewIdentityAndKeepsTheLogs) {
  orvane::testkit::ProgramInstance app;
  {
    orvane::testkit::PageScript mark("settings", replaced(kResetPage, "@MODE@", "mark"));
    app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", mark.path.string()}});
    ASSERT_TRUE(orvane::testkit::wait_for(
        [&] { return app.log().find("test-result marked") != std::string::npos; }, 120s))
        << app.log() << app.output();
    app.stop();
  }
  const std::string first = page_result(app.log(), "marked")["hostId"].get<std::string>();
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(fs::exists(app.data() / "identity.json"));

  orvane::testkit::PageScript reset("settings", replaced(kResetPage, "@MODE@", "reset"));
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", reset.path.string()}});
  ASSERT_TRUE(orvane::testkit::wait_for(
      [&] {
        const std::string log = app.log();
        return log.find("test-result after") != std::string::npos ||
               log.find("test-result resetFailed") != std::string::npos ||
               log.find("test-result failed") != std::string::npos;
      },
      180s))
      << app.log() << app.output();
  const std::string log = app.log();
  EXPECT_EQ(page_result(log, "before")["hostId"], first) << log;
  EXPECT_NE(log.find("factory reset: app data erased, restarting"), std::string::npos);
  const Value after = page_result(log, "after");
  ASSERT_TRUE(after.is_object()) << log;
  EXPECT_NE(after["hostId"], first);
  EXPECT_EQ(after["naming"].dump().find("reset-marker"), std::string::npos) << after.dump();
  // The log folder is not part of the data: the lines of the first start are still there.
  EXPECT_NE(log.find("test-result marked"), std::string::npos);
  // The new identity is the one on disk.
  const std::string identity = orvane::testkit::file_text(app.data() / "identity.json");
  EXPECT_NE(identity.find(after["hostId"].get<std::string>()), std::string::npos);
  EXPECT_EQ(identity.find(first), std::string::npos);
  // The program started again holds nothing of the erased data: no descriptor on a file
  // that went with it.
  std::vector<std::string> erased_but_open;
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(app.pid()) + "/fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (!link_ec && target.rfind(app.data().string(), 0) == 0 &&
        target.ends_with(" (deleted)")) {
      erased_but_open.push_back(target);
    }
  }
  EXPECT_TRUE(erased_but_open.empty()) << erased_but_open.front();
  app.stop();
}

}  // namespace settings_program
