// The built desktop program on a private display, each run with a private home folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/startup_slots.hpp"
#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/loopback_server.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "store/store.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using orvane::testkit::accepts_connections;
using orvane::testkit::shell_output;
using Instance = orvane::testkit::ProgramInstance;

// This file's waits give up sooner than the shared default.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  return orvane::testkit::wait_for(ready, limit);
}

bool port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

std::pair<int, int> window_size(const std::string& id) {
  const std::string info = shell_output("xwininfo -id " + id);
  auto number_after = [&](const std::string& key) {
    const auto at = info.find(key);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
  };
  return {number_after("Width: "), number_after("Height: ")};
}

struct Shot {
  int colours = 0;
  std::string corner;  // "RRGGBB" of a pixel near the bottom-right corner
};
Shot screenshot(const std::string& id, const fs::path& png) {
  Shot s;
  if (std::system(("import -window " + id + " " + png.string() + " 2>/dev/null").c_str()) != 0) {
    return s;
  }
  s.colours = std::atoi(shell_output("convert " + png.string() + " -format %k info:").c_str());
  s.corner =
      shell_output("convert " + png.string() + " -crop 1x1+1030+710 -format '%[hex:p{0,0}]' info:");
  return s;
}

// The program's shown Settings windows, once one shows (none when none did in time).
std::vector<std::string> shown_settings_windows(Instance& app) {
  std::vector<std::string> ids;
  wait_for([&] {
    ids = app.windows("Orvane Settings", true);
    return !ids.empty();
  });
  return ids;
}

TEST(DesktopProgram, StartsWithTheSettingsWindowShowingItsPageAndSetsUpItsFiles) {
  Instance app(ORVANE_EXE);
  const std::vector<std::string> ids = shown_settings_windows(app);
  ASSERT_EQ(ids.size(), 1u) << app.output();
  EXPECT_EQ(window_size(ids[0]), std::make_pair(1040, 720));

  // The page is drawn: text of several colours on the dark background.
  Shot shot;
  const fs::path png = app.home() / "settings.png";
  EXPECT_TRUE(wait_for([&] {
    shot = screenshot(ids[0], png);
    return shot.colours > 30;
  })) << "colours: "
      << shot.colours;
  EXPECT_EQ(shot.corner, "1B1B1F");

  // The main loop's thread takes short turns on a busy core, where the kernel keeps a turn
  // of a chosen length (this test's own thread has the usual, longer one).
  const auto slice_of = [](const std::string& sched) -> long {
    std::istringstream in(orvane::testkit::file_text(sched));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("se.slice", 0) == 0) return std::atol(line.c_str() + line.find(':') + 1);
    }
    return 0;
  };
  const long usual = slice_of("/proc/self/sched");
  if (usual > 100'000) {
    EXPECT_EQ(slice_of("/proc/" + std::to_string(app.pid()) + "/sched"), 100'000);
  }

  const int status = app.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The first run made the folders, the log, the identity and the store, owner only.
  const std::string log = app.log();
  EXPECT_NE(log.find("app directories ready"), std::string::npos);
  EXPECT_NE(log.find("data_dir=" + app.data().string()), std::string::npos);
  EXPECT_NE(log.find("surfacing the Settings window placement=Keep section=None"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((app.data() / "store.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(app.data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((app.data() / "identity.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(app.log_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(app.log_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto id = orvane::identity::load_identity(app.data());
  ASSERT_TRUE(id.ok());

  auto conn = orvane::store::Connection::open((app.data() / "store.sqlite").string());
  ASSERT_TRUE(conn.ok());
  auto tables = orvane::store::Statement::prepare(
      *conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  ASSERT_TRUE(tables.ok());
  ASSERT_TRUE(tables->step().value_or(false));
  EXPECT_EQ(tables->column_int64(0).value_or(0), 13);
}

// Pixels of two screenshots of a window that differ.
long pixels_apart(const fs::path& a, const fs::path& b) {
  // compare prints the count on its error output and exits 1 when the pictures differ.
  return std::atol(
      shell_output("compare -metric AE " + a.string() + " " + b.string() + " null: 2>&1").c_str());
}

// A scrolled page is painted once for its new place, and not again and again afterwards for a
// scrollbar fading out: each paint of the web view is the whole window, so a fade of a second
// or more painted the whole window some forty times a second.
TEST(DesktopProgram, AScrolledSettingsPageStaysStillOnceScrolled) {
  Instance app(ORVANE_EXE);
  const std::vector<std::string> ids = shown_settings_windows(app);
  ASSERT_FALSE(ids.empty()) << app.output();
  const std::string id = ids.front();
  const fs::path first = app.home() / "first.png", second = app.home() / "second.png";
  ASSERT_TRUE(wait_for([&] { return screenshot(id, first).colours > 30; }, 30s));
  // The page's first loads settle: two screenshots a second apart are the same.
  ASSERT_TRUE(wait_for(
      [&] {
        std::this_thread::sleep_for(1s);
        screenshot(id, second);
        const bool same = pixels_apart(first, second) == 0;
        fs::rename(second, first);
        return same;
      },
      30s));

  const fs::path before = app.home() / "before.png";
  fs::rename(first, before);
  ASSERT_EQ(std::system(
                ("xdotool mousemove --window " + id + " 500 400 click 5 click 5 click 5").c_str()),
            0);
  std::this_thread::sleep_for(400ms);
  ASSERT_GT(screenshot(id, first).colours, 30);
  EXPECT_GT(pixels_apart(before, first), 0) << "the page did not scroll";
  std::this_thread::sleep_for(1500ms);
  ASSERT_GT(screenshot(id, second).colours, 30);
  EXPECT_EQ(pixels_apart(first, second), 0);
}

TEST(DesktopProgram, StartedAtLoginItShowsNoWindow) {
  Instance app(ORVANE_EXE, {"--autostart"});
  ASSERT_TRUE(wait_for([&] {
    return app.log().find("launched hidden to the tray") != std::string::npos;
  })) << app.output();
  // Give a window that would show the time to appear.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(app.windows("Orvane Settings", true).empty());
  EXPECT_EQ(app.log().find("surfacing the Settings window"), std::string::npos);
}

// The names logged on the lines of the log that carry `message`, from their slot= field.
std::vector<std::string> slots_logged(const std::string& log, const std::string& message) {
  std::vector<std::string> names;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(": " + message + " slot=") == std::string::npos) continue;
    const auto at = line.find(" slot=") + 6;
    names.push_back(line.substr(at, line.find(' ', at) - at));
  }
  return names;
}

TEST(DesktopProgram, EveryLateBoundSlotIsFilledOrWaitsForAnAreaNotBuiltYet) {
  Instance app(ORVANE_EXE, {"--autostart"});
  ASSERT_TRUE(wait_for([&] { return app.log().find(": slots checked") != std::string::npos; }))
      << app.output();
  const std::string log = app.log();
  EXPECT_TRUE(slots_logged(log, "slot left empty").empty()) << log;
  EXPECT_TRUE(slots_logged(log, "slot filled but listed as not built").empty()) << log;

  // Each waiting slot is on the list beside the setup sequence, and logged once.
  const auto waiting = slots_logged(log, "slot waits for an area not built yet");
  for (const auto& name : waiting) {
    EXPECT_EQ(std::count(waiting.begin(), waiting.end(), name), 1) << name;
    EXPECT_TRUE(std::any_of(orvane::app::kSlotsOfAreasNotBuilt.begin(),
                            orvane::app::kSlotsOfAreasNotBuilt.end(),
                            [&](const auto& s) { return s.slot == name; }))
        << name;
  }
  EXPECT_NE(log.find(" errors=0"), std::string::npos) << log;
  // Links that nothing else at start-up would miss: the pointer HUD's tick puts the surface
  // windows back on top through this one.
  const auto filled = slots_logged(log, "slot filled");
  for (const std::string name : {"hud.keep_surfaces_on_top"}) {
    EXPECT_EQ(std::count(filled.begin(), filled.end(), name), 1) << name << "\n" << log;
  }
  std::cout << "slots waiting for areas not built yet:";
  for (const auto& name : waiting) std::cout << " " << name;
  std::cout << "\n";
}

TEST(DesktopProgram, PageCallsAreAnsweredRefusedOrNeverLeaveTheProgramsOrigin) {
  // A page of another origin, which would call the bridge if it ever loaded.
  orvane::testkit::LoopbackServer foreign(
      "text/html",
      "<script>window.__ORVANE_BRIDGE__&&window.__ORVANE_BRIDGE__.invoke('get_theme',{})</script>");
  const std::string url = foreign.url();
  const std::string script = R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    const show = (name, p) => p.then(
        (v) => log(name + " ok " + JSON.stringify(v)),
        (e) => log(name + " err " + JSON.stringify(e)));
    show("get_theme", b.invoke("get_theme", {}));
    show("version", b.invoke("plugin:app|version", {}));
    show("updater", b.invoke("plugin:updater|check", {}));
    show("opener", b.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
    show("unknown", b.invoke("get_nothing_at_all", {}));
    window.addEventListener("load", () => {
      const frame = document.createElement("iframe");
      frame.src = ")JS" + url +
                             R"JS(/frame";
      document.body.appendChild(frame);
      setTimeout(() => { location.href = ")JS" +
                             url + R"JS(/top"; }, 300);
      setTimeout(() => { window.open(")JS" +
                             url + R"JS(/new"); }, 400);
      setTimeout(() => log("still here " + location.href), 2000);
    });
  })();)JS";
  const fs::path script_file =
      fs::temp_directory_path() / ("orvane-page-" + orvane::base::uuid_v4() + ".js");
  ASSERT_TRUE(orvane::base::write_file_atomic(script_file, script).ok());

  Instance app(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", script_file.string()}});
  ASSERT_TRUE(
      wait_for([&] { return app.log().find("test-result still here") != std::string::npos; }, 30s))
      << app.log() << app.output();
  const std::string log = app.log();
  const char* expected[] = {
      R"(test-result get_theme ok "dark")",
      R"(test-result version ok "0.15.0")",
      R"(test-result updater err "Command plugin:updater|check not allowed by ACL")",
      R"(test-result opener err "Not allowed to open url file:///etc/passwd")",
      R"(test-result unknown err "Command get_nothing_at_all not found")",
      "test-result still here orvane://localhost/index.html",
  };
  for (const char* line : expected)
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // No page of another origin was loaded, in the window, a frame or a new window.
  EXPECT_EQ(foreign.requests(), 0);
  fs::remove(script_file);
}

// The test program with `script` run in the Settings page after the bridge (a script of the
// web view's own, which the page's policy does not cover).
class ProgramWithPageScript {
 public:
  explicit ProgramWithPageScript(const std::string& script)
      : file_(fs::temp_directory_path() / ("orvane-page-" + orvane::base::uuid_v4() + ".js")) {
    if (!orvane::base::write_file_atomic(file_, script).ok()) ADD_FAILURE() << file_;
    app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", file_.string()}});
  }
  ~ProgramWithPageScript() { fs::remove(file_); }
  Instance app;

 private:
  fs::path file_;
};

constexpr const char* kPageLog = R"JS(
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
)JS";

TEST(DesktopProgram, PagesRunTheirOwnScriptsOnlyNeitherOutsideNorUnhashedInlineOnes) {
  orvane::testkit::LoopbackServer outside("text/javascript",
      "window.__ORVANE_BRIDGE__.invoke('plugin:log|log', {level: 3, message: 'test-result "
      "outside ran'});");
  const std::string script = std::string("(() => {") + kPageLog + R"JS(
    document.addEventListener("DOMContentLoaded", () => {
      const foreign = document.createElement("script");
      foreign.src = ")JS" + outside.url("/outside.js") +
                             R"JS(";
      document.head.appendChild(foreign);
      const inline = document.createElement("script");
      inline.textContent = "window.__ORVANE_BRIDGE__.invoke('plugin:log|log', " +
          "{ level: 3, message: 'test-result inline ran' });";
      document.head.appendChild(inline);
      const handler = document.createElement("img");
      handler.setAttribute("onerror", "window.__ORVANE_BRIDGE__.invoke('plugin:log|log', " +
          "{ level: 3, message: 'test-result handler ran' });");
      handler.src = "data:,not a picture";
      document.body.appendChild(handler);
    });
    // Scripts and pictures added before the load event delay it: by then each has run or
    // been refused.
    window.addEventListener("load", () => setTimeout(() => {
      const root = document.getElementById("root");
      log("page drawn " + (root !== null && root.childElementCount > 0));
    }, 0));
  })();)JS";
  ProgramWithPageScript run(script);
  ASSERT_TRUE(wait_for(
      [&] { return run.app.log().find("test-result page drawn") != std::string::npos; }, 30s))
      << run.app.log() << run.app.output();
  const std::string log = run.app.log();
  // The page's own module drew the page; nothing added from outside or inline ran.
  EXPECT_NE(log.find("test-result page drawn true"), std::string::npos) << log;
  for (const char* line :
       {"test-result outside ran", "test-result inline ran", "test-result handler ran"}) {
    EXPECT_EQ(log.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(outside.requests(), 0);
}

TEST(DesktopProgram, TheSettingsPageChangesPermissionsAndShowsPromptNamesAsText) {
  const std::string hostile = "<img src=x onerror=alert(1)>";
  const std::string script = std::string("(() => {") + kPageLog + R"JS(
    const show = (name, p) => p.then(
        (v) => log(name + " ok " + JSON.stringify(v)),
        (e) => log(name + " err " + (typeof e === "string" ? e : JSON.stringify(e))));
    show("role", b.invoke("set_global_role", { kind: "device", role: "viewer" })
        .then((v) => v.role + " " + v.resources.map((r) => r.resource + "=" + r.setting).join(",")));
    show("kind", b.invoke("set_global_role", { kind: "robot", role: "viewer" }));
    show("custom", b.invoke("set_principal_role", { kind: "agent", id: "a", role: "custom" }));
    show("setting", b.invoke("set_principal_permission",
        { kind: "device", id: "d", resource: "input", setting: "Allow" }));
    const look = () => {
      const dialog = document.querySelector(".prompt");
      if (!dialog) return setTimeout(look, 100);
      log("prompt " + JSON.stringify(dialog.querySelector("strong").textContent) +
          " elements " + dialog.querySelectorAll("img, b").length +
          " detail " + JSON.stringify(dialog.querySelector("pre").textContent));
    };
    window.addEventListener("load", look);
  })();)JS";
  const fs::path script_file =
      fs::temp_directory_path() / ("orvane-page-" + orvane::base::uuid_v4() + ".js");
  ASSERT_TRUE(orvane::base::write_file_atomic(script_file, script).ok());
  Instance app(ORVANE_TEST_HOST, {},
               {{"ORVANE_TEST_PAGE_SCRIPT", script_file.string()},
                {"ORVANE_TEST_PERMISSION_PROMPT", hostile}});
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string log = app.log();
        return log.find("test-result prompt") != std::string::npos &&
               log.find("test-result setting") != std::string::npos;
      },
      30s))
      << app.log() << app.output();
  const std::string log = app.log();
  const char* expected[] = {
      "test-result role ok \"viewer connect=ask,input=deny,terminal=ask,drawing=deny,"
      "camera-microphone=deny,audio=allow,virtual-monitor=deny\"",
      R"(test-result kind err unknown principal kind "robot"; expected device or agent)",
      R"(test-result custom err `custom` is not a settable role; set the resources directly)",
      R"(test-result setting err unknown permission setting "Allow")",
      R"(test-result prompt "<img src=x onerror=alert(1)>" elements 0 detail "<b>detail</b>")",
  };
  for (const char* line : expected) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  fs::remove(script_file);
}

TEST(DesktopProgram, TheSettingsPageSwitchesTerminalsOnAndReadsTheirState) {
  const std::string script = std::string("(() => {") + kPageLog + R"JS(
    b.invoke("set_terminal_enabled", { enabled: true })
      .then(() => b.invoke("get_terminal_state", {}))
      .then((s) => log("terminals " + JSON.stringify({ enabled: s.enabled, tmux: s.tmux,
                                                       shells: s.shells.map((x) => x.path),
                                                       names: s.shells.map((x) => x.name),
                                                       active: s.active })),
            (e) => log("terminals err " + JSON.stringify(e)));
  })();)JS";
  const fs::path script_file =
      fs::temp_directory_path() / ("orvane-page-" + orvane::base::uuid_v4() + ".js");
  ASSERT_TRUE(orvane::base::write_file_atomic(script_file, script).ok());
  Instance app(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", script_file.string()}});
  ASSERT_TRUE(wait_for([&] { return app.log().find("test-result terminals") != std::string::npos; }, 30s))
      << app.log() << app.output();
  fs::remove(script_file);
  const std::string log = app.log();
  const auto at = log.find("test-result terminals ") + std::string("test-result terminals ").size();
  const std::string line = log.substr(at, log.find('\n', at) - at);  // the record, then the log's fields
  const auto state = nlohmann::json::parse(line.substr(0, line.rfind('}') + 1), nullptr, false);
  ASSERT_TRUE(state.is_object()) << log;
  EXPECT_EQ(state["enabled"], true);
  EXPECT_EQ(state["tmux"], true);  // tmux is installed here
  EXPECT_EQ(state["active"], nlohmann::json::array());
  std::set<std::string> listed;
  std::ifstream shells_file("/etc/shells");
  for (std::string line; std::getline(shells_file, line);) listed.insert(line);
  std::set<std::string> files;
  ASSERT_FALSE(state["shells"].empty());
  for (const auto& path : state["shells"]) {
    const std::string p = path.get<std::string>();
    EXPECT_TRUE(listed.count(p)) << p;  // from the shells file
    const fs::path file(p);
    EXPECT_NE(file.filename(), "tmux");
    // None twice, however the folder is reached (/bin and /usr/bin are one on merged systems).
    EXPECT_TRUE(files.insert((fs::canonical(file.parent_path()) / file.filename()).string()).second) << p;
  }
  for (const auto& name : state["names"]) EXPECT_NE(name, "tmux");
}

TEST(DesktopProgram, FramesOfAPageNeverReachTheBridge) {
  const std::string script = std::string("(() => {") + kPageLog + R"JS(
    // What a frame tries: its parent's bridge object, and the events the bridge sends on
    // its parent's document, listening for the answers.
    const attempt = (name) => "<script>" +
        "try { parent.document.addEventListener('orvane:answer', () => " +
        "  parent.__ORVANE_BRIDGE__.invoke('plugin:log|log', { level: 3, message: " +
        "  'test-result " + name + " got an answer' })); } catch (e) {}" +
        "try { parent.__ORVANE_BRIDGE__.invoke('plugin:log|log', { level: 3, message: " +
        "  'test-result " + name + " reached the bridge' }); } catch (e) {}" +
        "try { parent.document.dispatchEvent(new CustomEvent('orvane:call', { detail: " +
        "  JSON.stringify({ id: 99, cmd: 'plugin:log|log', args: { level: 3, message: " +
        "  'test-result " + name + " sent the event' } }) })); } catch (e) {}" +
        "<" + "/script>";
    window.addEventListener("load", () => {
      const srcdoc = document.createElement("iframe");
      srcdoc.srcdoc = attempt("srcdoc");
      const data = document.createElement("iframe");
      data.src = "data:text/html," + encodeURIComponent(attempt("data"));
      const sandboxed = document.createElement("iframe");
      sandboxed.setAttribute("sandbox", "allow-scripts allow-same-origin");
      sandboxed.srcdoc = attempt("sandboxed");
      for (const f of [srcdoc, data, sandboxed]) document.body.appendChild(f);
      setTimeout(() => b.invoke("get_theme", {}).then((t) => log("top frame " + t)), 2000);
    });
  })();)JS";
  ProgramWithPageScript run(script);
  ASSERT_TRUE(wait_for(
      [&] { return run.app.log().find("test-result top frame") != std::string::npos; }, 30s))
      << run.app.log() << run.app.output();
  const std::string log = run.app.log();
  EXPECT_NE(log.find("test-result top frame dark"), std::string::npos) << log;
  for (const char* frame : {"srcdoc", "data", "sandboxed"}) {
    EXPECT_EQ(log.find(std::string("test-result ") + frame), std::string::npos) << frame << "\n"
                                                                                << log;
  }
}

TEST(DesktopProgram, OpensACaptureWindowFromAPageIntoTheWindowMadeAheadAtStartUp) {
  const std::string script = R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    const show = (name, p) => p.then(
        (v) => log(name + " ok " + JSON.stringify(v)),
        (e) => log(name + " err " + JSON.stringify(e)));
    show("list", b.invoke("captures_list", {}));
    show("state", b.invoke("capture_window_state", {}));
    show("preview", b.invoke("still_preview", {
      captureId: "c-1", submission: {}, width: 10, height: 10, lane: "l" }));
    setTimeout(() => show("open", b.invoke("capture_window_open", { item: {
      kind: "image", src: "", title: "Harbour", placeholder: "", captureId: "c-1" } })), 1500);
  })();)JS";
  const fs::path script_file =
      fs::temp_directory_path() / ("orvane-page-" + orvane::base::uuid_v4() + ".js");
  ASSERT_TRUE(orvane::base::write_file_atomic(script_file, script).ok());
  Instance app(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", script_file.string()}});
  // The search ignores case; the program's group leader is named "orvane".
  auto titled = [&](const std::string& title, bool visible_only) {
    std::vector<std::string> out;
    for (const auto& id : app.windows(title, visible_only)) {
      if (shell_output("xdotool getwindowname " + id) == title + "\n") out.push_back(id);
    }
    return out;
  };
  // The first capture window exists, hidden, before anything opens it.
  std::vector<std::string> ahead;
  ASSERT_TRUE(wait_for([&] {
    ahead = titled("Orvane", false);
    return !ahead.empty();
  })) << app.log()
      << app.output();
  EXPECT_TRUE(titled("Orvane", true).empty());
  std::vector<std::string> shown;
  ASSERT_TRUE(wait_for([&] {
    shown = titled("Orvane Editor - Harbour", true);
    return !shown.empty();
  })) << app.log();
  EXPECT_EQ(shown, ahead);  // the same window, retitled and shown
  // The page logs the open's answer once it has reached it, after the window shows, and the
  // log is written by its own thread: wait for the lines rather than read them once.
  const std::vector<std::string> lines = {
      "test-result list ok []", R"(test-result state ok {"item":null})",
      R"(test-result preview err "capture c-1 is not editable")", "test-result open ok null"};
  std::string log;
  wait_for([&] {
    log = app.log();
    return std::all_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return log.find(l) != std::string::npos; });
  });
  for (const auto& line : lines) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_TRUE(fs::is_directory(app.data() / "captures" / ".pending"));
  fs::remove(script_file);
}

TEST(DesktopProgram, TwoInstancesRunAtOnceOnTwoPorts) {
  // The session port's six candidates lie 100 apart from 36400 (each with the agent endpoint
  // on the next port): whichever of them copies already running here hold, the two take two
  // free ones, and each says which it bound. The programs of the other tests take ports the
  // system picks; copies of the program outside the tests may hold blocks, and start or end
  // meanwhile, so the blocks each took are read from its log.
  std::size_t free_blocks = 0;
  std::string held;
  for (std::uint16_t base = 36400; base <= 36900; base += 100) {
    if (port_free(base) && port_free(std::uint16_t(base + 1))) {
      ++free_blocks;
    } else {
      held += " " + std::to_string(base);
    }
  }
  if (free_blocks < 2) {
    GTEST_SKIP() << "fewer than two of the session port blocks 36400 to 36900 are free: other "
                    "programs on this machine hold" << held;
  }
  const Instance::Env blocks = {orvane::testkit::kStandardSessionPorts};
  const auto bound_port = [](const Instance& app) -> std::uint16_t {
    const std::string marker = "Orvane server listening on http://0.0.0.0:";
    const std::string log = app.log();
    const auto at = log.rfind(marker);
    return at == std::string::npos ? 0 : std::uint16_t(std::atoi(log.c_str() + at + marker.size()));
  };
  const auto bumped_to = [](std::uint16_t port) {
    return "session port 36400 in use; bound " + std::to_string(port) + " instead";
  };
  Instance first(ORVANE_EXE, {}, blocks);
  ASSERT_TRUE(wait_for([&] { return !first.windows("Orvane Settings", true).empty(); }));
  Instance second(ORVANE_EXE, {}, blocks);
  ASSERT_TRUE(wait_for([&] { return !second.windows("Orvane Settings", true).empty(); }));
  std::uint16_t ports[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const Instance& app = i == 0 ? first : second;
    const std::string none = "could not bind a session port";
    ASSERT_TRUE(wait_for([&] {
      return (ports[i] = bound_port(app)) != 0 || app.log().find(none) != std::string::npos;
    })) << app.log();
    if (ports[i] == 0) {
      GTEST_SKIP() << "other programs on this machine took the free session port blocks as the "
                      "copies started: "
                   << app.log().substr(app.log().find(none)).substr(0, 120);
    }
  }
  EXPECT_NE(ports[1], ports[0]);
  for (int i = 0; i < 2; ++i) {
    const Instance& app = i == 0 ? first : second;
    SCOPED_TRACE(ports[i]);
    EXPECT_TRUE(ports[i] >= 36400 && ports[i] <= 36900 && ports[i] % 100 == 0);
    EXPECT_TRUE(accepts_connections(ports[i]));
    EXPECT_TRUE(wait_for([&] { return accepts_connections(std::uint16_t(ports[i] + 1)); }));
    // The log is written by its own thread: wait for the line rather than read it once.
    if (ports[i] == 36400) {
      EXPECT_EQ(app.log().find("in use; bound"), std::string::npos) << app.log();
    } else {
      EXPECT_TRUE(wait_for([&] {
        return app.log().find(bumped_to(ports[i])) != std::string::npos;
      })) << app.log();
    }
  }
  EXPECT_EQ(first.stop(), 0);
  EXPECT_EQ(second.stop(), 0);
}

TEST(DesktopProgram, ADamagedStoreIsSetAsideAtStartAndTheProgramRunsOnANewOne) {
  Instance app;
  const fs::path store_file = app.data() / "store.sqlite";
  fs::create_directories(app.data());
  {
    auto db = orvane::store::open_store(store_file);
    ASSERT_TRUE(db.ok()) << db.error_text();
    for (int i = 0; i < 120; ++i) {
      ASSERT_TRUE(db->execute("INSERT INTO devices (client_id, name, cred_hash, paired_at) "
                              "VALUES ('c" + std::to_string(i) + "', 'Phone', '" +
                              std::string(300, 'h') + "', '2026-01-01T00:00:00Z')")
                      .ok());
    }
  }
  {
    // Garbage in pages 3 to 6.
    std::fstream f(store_file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(2 * 4096);
    for (int i = 0; i < 4 * 4096; ++i) f.put(static_cast<char>((i * 131 + 7) & 0xff));
  }
  app.start(ORVANE_EXE);
  ASSERT_TRUE(wait_for([&] { return !app.windows("Orvane Settings", true).empty(); }))
      << app.output();
  const std::string marker = "the store " + store_file.string() + " was damaged";
  ASSERT_TRUE(wait_for([&] { return app.log().find(marker) != std::string::npos; })) << app.log();
  {
    const std::string log = app.log();
    const auto at = log.find(marker);
    const std::string line = log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at));
    EXPECT_NE(line.find(" WARN "), std::string::npos) << line;
  }
  EXPECT_EQ(app.stop(), 0);

  // The damaged file is kept beside the new store, which is whole and in use.
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(app.data())) {
    if (e.path().filename().string().rfind("store.sqlite.damaged-", 0) == 0 &&
        e.path().filename().string().find("-wal") == std::string::npos &&
        e.path().filename().string().find("-shm") == std::string::npos) {
      kept.push_back(e.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(app.log().find(kept[0].string()), std::string::npos);
  auto conn = orvane::store::Connection::open(store_file.string());
  ASSERT_TRUE(conn.ok());
  auto check = orvane::store::Statement::prepare(*conn, "PRAGMA quick_check");
  ASSERT_TRUE(check.ok());
  ASSERT_TRUE(check->step().value_or(false));
  EXPECT_EQ(check->column_text(0).value_or(""), "ok");
  auto tables = orvane::store::Statement::prepare(
      *conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  ASSERT_TRUE(tables.ok());
  ASSERT_TRUE(tables->step().value_or(false));
  EXPECT_EQ(tables->column_int64(0).value_or(0), 13);
}

TEST(DesktopProgram, ASecondCopyLeavesTheConnectionFileToTheFirstAndACopyLeftTakesItOver) {
  Instance first;
  const fs::path connection = first.data() / "mcp" / "connection.json";
  auto url_in_file = [&]() -> std::string {
    try {
      return nlohmann::json::parse(orvane::testkit::file_text(connection)).at("url");
    } catch (...) {
      return "";
    }
  };
  auto port_of = [](const std::string& url) {
    return static_cast<std::uint16_t>(std::atoi(url.c_str() + url.rfind(':') + 1));
  };
  const Instance::Env env = {{"ORVANE_PORT", "0"}, {"HOME", first.home().string()}};
  first.start(ORVANE_EXE, {"--autostart"}, env);
  std::string url;
  ASSERT_TRUE(wait_for([&] { return !(url = url_in_file()).empty(); })) << first.log();

  // A second copy on the same home runs beside it and leaves the file alone, also when it ends.
  Instance second;
  second.start(ORVANE_EXE, {"--autostart"}, env);
  ASSERT_TRUE(wait_for([&] {
    return first.log().find("another running copy of Orvane owns " + connection.string()) !=
           std::string::npos;
  })) << first.log();
  EXPECT_EQ(url_in_file(), url);
  EXPECT_EQ(second.stop(), 0);
  EXPECT_EQ(url_in_file(), url);
  EXPECT_TRUE(accepts_connections(port_of(url)));

  // The command-line tool as the user runs it: the same home, so the same connection file.
  // "poll" opens a feed session with the app and prints its id (CVCVC-CCVCVC) alone.
  const std::string cli_poll = "env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME "
                               "-u XDG_CACHE_HOME HOME='" + first.home().string() + "' " +
                               std::string(ORVANE_CLI) + " poll 2>/dev/null";
  const std::regex session_id("^[a-z]{5}-[a-z]{6}\\n$");
  auto cli_reaches = [&] { return std::regex_match(shell_output(cli_poll), session_id); };
  EXPECT_TRUE(wait_for(cli_reaches)) << shell_output(cli_poll);

  // A third copy runs beside the first; when the first ends, the third names itself in the
  // file within two seconds, so that the command-line tool reaches the copy that runs.
  Instance third;
  third.start(ORVANE_EXE, {"--autostart"}, env);
  ASSERT_TRUE(wait_for([&] {
    const std::string log = first.log();
    std::size_t n = 0;
    for (auto at = log.find("another running copy of Orvane owns " + connection.string());
         at != std::string::npos; at = log.find("another running copy of Orvane owns", at + 1)) {
      ++n;
    }
    return n >= 2;
  })) << first.log();
  EXPECT_EQ(url_in_file(), url);
  EXPECT_EQ(first.stop(), 0);
  const auto ended = std::chrono::steady_clock::now();
  std::string now;
  ASSERT_TRUE(wait_for([&] {
    now = url_in_file();
    return now != url && !now.empty() && accepts_connections(port_of(now)) && cli_reaches();
  })) << now << "\n" << shell_output(cli_poll);
  EXPECT_LT(std::chrono::steady_clock::now() - ended, std::chrono::seconds(2)) << now;
  EXPECT_EQ(third.stop(), 0);

  // With every copy gone the next one to start owns the file again.
  Instance fourth;
  fourth.start(ORVANE_EXE, {"--autostart"}, env);
  std::string last;
  ASSERT_TRUE(wait_for([&] {
    last = url_in_file();
    return last != now && !last.empty() && accepts_connections(port_of(last));
  })) << last;
  EXPECT_EQ(fourth.stop(), 0);
}

// The command lines of the processes whose environment holds `mark` ("NAME=value").
std::vector<std::string> processes_marked(const std::string& mark) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    std::string entry;
    bool marked = false;
    while (std::getline(env, entry, '\0')) marked |= entry == mark;
    if (!marked) continue;
    std::ifstream cmd(e.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (!line.empty()) out.push_back(pid + " " + line);
  }
  return out;
}

TEST(DesktopProgram, WithoutASessionBusTheBusesItStartsEndWithIt) {
  const std::string mark = "ORVANE_BUS_TEST_MARK=" + std::to_string(::getpid());
  auto joined = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  // The display's own accessibility address, which the program's buses must leave alone.
  const auto display_bus = [] {
    const std::string out = shell_output("xprop -root AT_SPI_BUS 2>/dev/null");
    const auto eq = out.find(" = ");
    return eq == std::string::npos ? std::string() : out.substr(eq + 3);
  };
  // The display's accessibility bus is up (asking the session bus for it starts it).
  (void)shell_output("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                     "org.a11y.Bus.GetAddress 2>/dev/null");
  EXPECT_TRUE(wait_for([&] { return !display_bus().empty(); }, 10s));
  const std::string before = display_bus();
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ended");
    // Started with no session bus at all, as outside a desktop session (env execs the
    // program in its own place).
    Instance app("/usr/bin/env", {"-u", "DBUS_SESSION_BUS_ADDRESS", ORVANE_EXE},
                 {{mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}});
    ASSERT_TRUE(wait_for([&] { return !app.windows("Orvane Settings", true).empty(); }))
        << app.output();
    // The toolkit's accessibility bus came up on the program's own bus.
    EXPECT_TRUE(wait_for([&] {
      return joined(processes_marked(mark)).find("at-spi-bus-launcher") != std::string::npos;
    })) << joined(processes_marked(mark));
    if (killed) {
      ::kill(app.pid(), SIGKILL);
      app.stop();
    } else {
      EXPECT_EQ(app.stop(), 0);
    }
    EXPECT_TRUE(wait_for([&] { return processes_marked(mark).empty(); }, 10s))
        << joined(processes_marked(mark));
    EXPECT_EQ(display_bus(), before);
    // The buses and what they started said nothing on the program's output, at its end
    // neither.
    for (const char* said : {"dbus-daemon[", "connection to the bus"}) {
      EXPECT_EQ(app.output().find(said), std::string::npos) << app.output();
    }
  }
}

TEST(DesktopProgram, ServesTheSessionPortAndTheAgentEndpoint) {
  orvane::testkit::TempDir web;
  fs::create_directories(web.path() / "client");
  std::ofstream(web.path() / "client" / "index.html") << "client page";
  std::ofstream(web.path() / "secret.txt") << "SECRET";
  Instance app(ORVANE_EXE, {"--autostart"},
               {{"ORVANE_PORT", "0"}, {"ORVANE_CLIENT_DIR", (web.path() / "client").string()}});
  const std::string marker = "Orvane server listening on http://0.0.0.0:";
  ASSERT_TRUE(wait_for([&] { return app.log().find(marker) != std::string::npos; })) << app.log();
  const std::string log = app.log();
  const std::string port = std::to_string(std::atoi(log.c_str() + log.find(marker) + marker.size()));
  const std::string base = "http://127.0.0.1:" + port;
  auto curl = [&](const std::string& args) {
    return shell_output("curl -q -s --path-as-is --max-time 20 -o /dev/null -w '%{http_code}' " +
                        args);
  };
  EXPECT_EQ(curl(base + "/api/health"), "200");
  EXPECT_NE(shell_output("curl -q -s " + base + "/api/health").find("\"protocolVersion\":3"),
            std::string::npos);
  EXPECT_EQ(curl(base + "/"), "200");
  for (const char* outside : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt"}) {
    EXPECT_EQ(shell_output("curl -q -s --path-as-is " + base + outside), "client page") << outside;
  }

  // The agent endpoint's address is in the connection file; a foreign Host is refused.
  const fs::path connection = app.data() / "mcp" / "connection.json";
  ASSERT_TRUE(wait_for([&] { return fs::exists(connection); }));
  auto url = nlohmann::json::parse(orvane::testkit::file_text(connection)).at("url").get<std::string>();
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_EQ(curl("-H 'Host: evil.example' " + url + "/mcp"), "403");
  // Its routes are served: "/mcp" asks for a bearer token, discovery needs none.
  EXPECT_EQ(curl(url + "/mcp"), "401");
  EXPECT_EQ(curl(url + "/.well-known/oauth-protected-resource"), "200");

  // The loopback interface switched off: connections close unanswered.
  ASSERT_EQ(std::system(("sqlite3 " + (app.data() / "store.sqlite").string() +
                         " \"INSERT OR REPLACE INTO settings(key, value) VALUES "
                         "('iface_enabled:lo', 'false')\"").c_str()),
            0);
  EXPECT_EQ(curl(base + "/api/health"), "000");
  EXPECT_EQ(app.stop(), 0);
}

TEST(DesktopProgram, WithoutADisplayItSaysSoAndHowToRunIt) {
  const std::string out = shell_output("env -u DISPLAY -u WAYLAND_DISPLAY " +
                                       std::string(ORVANE_EXE) + " 2>&1; echo exit=$?");
  EXPECT_NE(out.find("orvane: no display found (DISPLAY is not set). To try it headless: "
                     "scripts/with-display build/apps/host/orvane"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
}

// Ended while its native grid windows are up (the pen's overlay), the program takes them
// down in its exit steps, with the virtual monitors and the pointer surface, and nothing of
// it is left on the display.
TEST(DesktopProgram, TheExitTakesDownWhatTheProgramPutOnTheDisplay) {
  Instance app;
  const fs::path tool = app.home() / "tool.txt";
  ASSERT_TRUE(orvane::base::write_file_atomic(tool, "pen").ok());
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_DRAW_TOOL", tool.string()}});
  std::vector<std::string> ids;
  ASSERT_TRUE(wait_for(
      [&] {
        ids = app.windows("Orvane Surface", true);
        return !ids.empty();
      },
      30s))
      << app.log() << app.output();
  for (const auto& id : app.windows("Orvane Overlay", false)) ids.push_back(id);
  const int status = app.stop();
  EXPECT_TRUE(WIFEXITED(status));
  const std::string log = app.log();
  EXPECT_NE(log.find("exit: the program's displays and surfaces are gone"), std::string::npos)
      << log;
  EXPECT_NE(log.find("grid_surface=closed"), std::string::npos) << log;
  EXPECT_NE(log.find("virtual_monitors=0"), std::string::npos) << log;
  EXPECT_NE(log.find("pointer_surface="), std::string::npos) << log;
  // None of its windows is left in the display's tree.
  const std::string tree = shell_output("xwininfo -root -tree");
  for (const auto& id : ids) {
    std::ostringstream hex;
    hex << "0x" << std::hex << std::stoul(id);
    EXPECT_EQ(tree.find(hex.str() + " "), std::string::npos) << hex.str() << "\n" << tree;
  }
}

// The running program's agent set-up and "/send": a private agent file keeps its mode, a
// linked one is written through its link, and "/send" over curl lists no target and
// answers its refusals in order.
TEST(DesktopProgram, AgentSetUpKeepsFilesAndSendAnswersItsRefusals) {
  Instance app;
  const fs::path cursor = app.home() / ".cursor" / "mcp.json";
  fs::create_directories(cursor.parent_path());
  ASSERT_TRUE(orvane::base::write_file_atomic(
                  cursor, R"({"mcpServers": {"k": {"env": {"KEY": "s"}}}})", {.private_mode = true})
                  .ok());
  const fs::path kept = app.home() / "dotfiles" / "claude.json";
  fs::create_directories(kept.parent_path());
  ASSERT_TRUE(orvane::base::write_file_atomic(kept, "{}").ok());
  const fs::path claude = app.home() / ".config" / "Claude" / "claude_desktop_config.json";
  fs::create_directories(claude.parent_path());
  fs::create_symlink(kept, claude);
  const fs::path script = app.home() / "page.js";
  ASSERT_TRUE(orvane::base::write_file_atomic(script, std::string("(() => {") + R"JS(
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    const installed = (list, id) => list.find((t) => t.id === id).installed;
    (async () => {
      const a = await b.invoke("install_mcp", { target: "cursor" });
      const c = await b.invoke("install_mcp", { target: "claude" });
      const targets = await b.invoke("list_transfer_targets", {});
      log("agents " + installed(a, "cursor") + " " + installed(c, "claude") + " targets " +
          JSON.stringify(targets));
    })().catch((e) => log("agents failed " + JSON.stringify(e)));
  })();)JS")
                  .ok());
  // On a port the system picks: the connection file names the endpoint.
  app.start(ORVANE_TEST_HOST, {},
            {{"ORVANE_PORT", "0"}, {"ORVANE_TEST_PAGE_SCRIPT", script.string()}});
  ASSERT_TRUE(
      wait_for([&] { return app.log().find("test-result agents") != std::string::npos; }, 30s))
      << app.log() << app.output();
  EXPECT_NE(app.log().find("test-result agents true true targets []"), std::string::npos)
      << app.log();
  struct stat st {};
  ASSERT_EQ(::stat(cursor.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(orvane::base::read_file(cursor).value_or("").find("\"KEY\": \"s\""), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(claude));
  EXPECT_NE(orvane::base::read_file(kept).value_or("").find("\"orvane\""), std::string::npos);

  // The endpoint named by the connection file.
  std::string url;
  ASSERT_TRUE(wait_for([&] {
    auto text = orvane::base::read_file(app.data() / "mcp" / "connection.json");
    if (!text.ok()) return false;
    const auto v = nlohmann::json::parse(*text, nullptr, false);
    if (!v.is_object() || !v.contains("url")) return false;
    url = v["url"].get<std::string>();
    return true;
  }));
  auto curl = [&](const std::string& args) {
    return shell_output("curl -q -s --max-time 30 -w ' %{http_code}' " + args);
  };
  EXPECT_EQ(curl("'" + url + "/send'"), " 200");
  EXPECT_EQ(curl("-X POST '" + url + "/send?to=phone'"), "missing device or path\n 400");
  EXPECT_EQ(curl("-X POST '" + url + "/send?to=phone&path=%2Fetc%2Fhostname'"),
            "no connected device by that name allows transfers\n 404");
  app.stop();
}

}  // namespace
