// An admitted client drives a GTK window on a shared display through the dispatcher and
// the XTest injector (the first input asks the operator, input flows once allowed), gets
// its stills and previews, and reads its accessibility tree; and the live program gates,
// refuses and admits sessions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "capture_shot/ax_system.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "platform/ax_tree/ax_tree.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "platform/screen/screen.hpp"
#include "server/dispatch/test_support.hpp"
#include "wiring/slots.hpp"

namespace orvane::dispatch {
namespace {

using access::PermissionResource;
using access::PrincipalKind;
using nlohmann::json;

// The whole screen is the shared display.
class ScreenTargets : public local_input::InjectionTargets {
 public:
  explicit ScreenTargets(std::string id) : id_(std::move(id)) {}
  std::optional<base::RealRect> display_rect(std::string_view source) override {
    if (source == id_) return base::RealRect{0, 0, 1920, 1080};
    return std::nullopt;
  }
  std::optional<Window> window_rect(std::string_view) override { return std::nullopt; }
  bool in_front(std::string_view) override { return true; }
  std::optional<std::string_view> check_click_target(std::string_view, double, double) override {
    return std::nullopt;
  }
  bool has_focus_target(std::string_view) override { return false; }
  bool post_key(std::string_view, std::uint32_t) override { return false; }
  bool post_character(std::string_view, char32_t) override { return false; }

 private:
  std::string id_;
};

local_input::InjectionSystem xtest_system(const std::string& display) {
  local_input::InjectionSystem sys;
  sys.targets = std::make_shared<ScreenTargets>(display);
  sys.open_synthesis = [] { return platform::xtest_pointer_input(); };
  return sys;
}

TEST(DispatchX11, AdmittedClientDrivesPicturesAndReadsASharedDisplayOnceAllowed) {
  testkit::LineChild window{{ORVANE_INPUT_TEST_WINDOW}};
  std::istringstream ready(window.read_line());
  std::string word;
  int x = 0, y = 0, w = 0, h = 0;
  ready >> word >> x >> y >> w >> h;
  ASSERT_EQ(word, "ready");
  auto expect_line = [&](const std::string& prefix) {
    for (int i = 0; i < 400; ++i) {
      auto line = window.read_line();
      if (line.empty()) return std::string("<nothing>");
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return std::string("<nothing>");
  };

  auto capture = screen_capture::system_capture_backend();
  const std::string display = capture->sources().at(0).id;
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [display](std::string_view id) { return id == display; }};
  wiring::ScopedFill<access::slots::SourceList> listed{
      access::slots::shared_sources, [display] {
        return ::orvane::json::Value::array(
            {{{"id", display}, {"title", "Screen"}, {"width", 1920}, {"height", 1080}}});
      }};
  testing::TestServer server(desktop_injection(xtest_system(display)), capture);
  set_ax_system(*server.hub,
                std::make_shared<platform::ax::AxSystem>(capture_shot::desktop_ax_system(
                    std::make_shared<screen_capture::Displays>(platform::x11_screen_system()),
                    platform::ax::atspi_ax_tree_reader())));
  hub::Hub& hub = *server.hub;
  (void)hub.settings().set_host_switch(hub::HostSwitch::input, true);
  (void)access::set_kind_setting(hub, PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub, PrincipalKind::device, PermissionResource::input,
                                 access::PermissionSetting::ask);
  auto device = access::register_paired_device(hub, "Remote", std::nullopt, false);
  ASSERT_TRUE(device);

  std::size_t prompts_seen = 0;
  std::thread operator_side([&] {
    testkit::wait_for([&] { return !access::list_pending_permissions(hub).empty(); });
    const auto pending = access::list_pending_permissions(hub);
    prompts_seen = pending.size();
    access::respond_permission(hub, std::string(pending[0]["requestId"]), true,
                               access::GrantScope::session);
  });
  // The local hand: moves the pointer to the screen's corner when the client asks for it.
  testkit::TempDir marks;
  std::thread local_hand([&] {
    auto hand = platform::xtest_pointer_input();
    for (int i = 0; i < 3; ++i) {
      const auto mark = marks.path() / ("move-" + std::to_string(i));
      if (!testkit::wait_for([&] { return std::filesystem::exists(mark); }, std::chrono::seconds(60))) return;
      if (hand.ok()) (void)hand.value()->move_pointer({20 + 40 * i, 20});
      std::ofstream(marks.path() / ("moved-" + std::to_string(i))).put('\n');
    }
  });
  const double cx = (x + w / 2.0) / 1920.0, cy = (y + h / 2.0) / 1080.0;
  auto pointer = [&](const char* type, int buttons) {
    return json{{"send", {{"type", type}, {"x", cx}, {"y", cy}, {"buttons", buttons}}}};
  };
  const auto got = server.probe(
      {{{"steps",
         testing::admitted_steps(
             device->client_id, *device->token,
             {
                 {{"send", {{"type", "select-source"}, {"sourceId", display}, {"picture", false}}}},
                 {{"until", "saved-areas"}},
                 pointer("pointer-move", 0),  // asks the operator; dropped
                 pointer("pointer-move", 0),  // still waiting: no second prompt
                 {{"until", "permission-result"}},
                 pointer("pointer-move", 0),
                 pointer("pointer-down", 1),
                 pointer("pointer-up", 0),
                 {{"send", {{"type", "text"}, {"text", "hi"}}}},
                 {{"send", {{"type", "request-still"}, {"requestId", "s1"}}}},
                 {{"until", "still"}},
                 {{"send", {{"type", "request-source-previews"}}}},
                 {{"until", "source-preview"}},
                 {{"send", {{"type", "request-ax-tree"}, {"sourceId", display}}}},
                 {{"until", "ax-tree"}},
                 {{"send", {{"type", "request-ax-tree"}, {"sourceId", "window:1"}}}},  // not shared
                 {{"until", "ax-tree"}, {"n", 1}},
                 // Someone at this computer moves the pointer before each of three moves.
                 {{"touch", (marks.path() / "move-0").string()}},
                 {{"wait_file", (marks.path() / "moved-0").string()}},
                 pointer("pointer-move", 0),
                 {{"until", "roam-pointer"}},
                 {{"touch", (marks.path() / "move-1").string()}},
                 {{"wait_file", (marks.path() / "moved-1").string()}},
                 pointer("pointer-move", 0),
                 {{"touch", (marks.path() / "move-2").string()}},
                 {{"wait_file", (marks.path() / "moved-2").string()}},
                 pointer("pointer-move", 0),
                 {{"until", "roam-pointer"}, {"where", {{"locked", true}}}},
             })}}})[0];
  local_hand.join();
  std::vector<json> trees, watched;
  for (const auto& m : got) {
    if (m["type"] == "ax-tree") trees.push_back(m);
    if (m["type"] == "roam-pointer") watched.push_back(m);
  }
  // The pointer watch: the first moved poll gives where the pointer was, not locked; the
  // third locks.
  ASSERT_GE(watched.size(), 2u) << got.dump();
  EXPECT_EQ(watched.front()["locked"], false);
  EXPECT_EQ(watched.front()["at"]["sourceId"], display);
  EXPECT_NEAR(watched.front()["at"]["x"].get<double>(), 20.0 / 1920.0, 1e-6);
  EXPECT_EQ(watched.back()["locked"], true);
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[0]["captureRect"], json({0, 0, 1920, 1080}));
  EXPECT_FALSE(trees[0]["root"].is_null()) << trees[0].dump();
  EXPECT_EQ(trees[1], json({{"type", "ax-tree"}, {"sourceId", "window:1"}, {"root", nullptr}}));
  // The still and the preview of the screen, scaled to their limits.
  json still, preview;
  for (const auto& m : got) {
    if (m["type"] == "still") still = m;
    if (m["type"] == "source-preview") preview = m;
  }
  EXPECT_EQ(still["requestId"], "s1");
  EXPECT_EQ(still["image"]["width"], 1568);
  EXPECT_EQ(still["image"]["height"], 882);
  EXPECT_EQ(std::string(still["image"]["dataUrl"]).rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_EQ(preview["sourceId"], display);
  EXPECT_EQ(preview["width"], 480);
  EXPECT_EQ(preview["height"], 270);
  operator_side.join();
  EXPECT_EQ(prompts_seen, 1u) << got.dump();
  EXPECT_EQ(expect_line("press").substr(0, 8), "press 1 ");
  EXPECT_EQ(expect_line("release"), "release 1");
  EXPECT_TRUE(testkit::wait_for([&] {
    window.send("text");
    const auto line = expect_line("text");
    return line.size() > 5 && line.substr(5) == "hi";
  }));
}

// The live program: the admission gate, refusals that end the session, and an admitted
// client's opening messages.
TEST(DispatchProgram, TheLiveProgramGatesAdmitsAndOpensSessions) {
  testkit::ProgramInstance app;
  const testkit::ProgramInstance::Env env = {{"ORVANE_PORT", "0"}};
  auto port_of = [&]() -> std::uint16_t {
    const std::string marker = "Orvane server listening on http://0.0.0.0:";
    if (!testkit::wait_for([&] { return app.log().find(marker) != std::string::npos; })) return 0;
    const std::string log = app.log();
    return static_cast<std::uint16_t>(std::atoi(log.c_str() + log.rfind(marker) + marker.size()));
  };
  const std::string store = (app.data() / "store.sqlite").string();
  auto sql = [&](const std::string& statement) {
    return std::system(("sqlite3 " + store + " " + testkit::shell_quoted(statement)).c_str());
  };
  // A first run makes the store; devices may connect without asking from the second on.
  app.start(ORVANE_EXE, {"--autostart"}, env);
  ASSERT_NE(port_of(), 0) << app.log() << app.output();
  app.stop();
  ASSERT_EQ(sql("INSERT OR REPLACE INTO global_permissions (principal_kind, resource, state) "
                "VALUES ('device', 'connect', 'allow')"),
            0);
  std::filesystem::remove(app.log_file());
  app.start(ORVANE_EXE, {"--autostart"}, env);
  const std::uint16_t port = port_of();
  ASSERT_NE(port, 0) << app.log();
  const std::string token = "live-program-token";
  ASSERT_EQ(sql("INSERT INTO devices (client_id, name, cred_hash, computer, paired_at) VALUES "
                "('dev-1', 'Live', '" +
                base::sha256_hex(token) + "', 0, '2026-01-01T00:00:00Z')"),
            0);

  const json ping = {{"type", "ping"}, {"id", "p"}, {"ts", 1}};
  const auto gate = testing::run_probe(
      port, {{{"steps",
               {{{"recv", 1}},
                {{"send", ping}},
                {{"recv", 1}},
                {{"send", {{"type", "list-sources"}}}},
                {{"send", {{"type", "select-source"}, {"sourceId", "display:1"}}}},
                {{"send", {{"type", "key"}, {"key", "a"}}}},
                {{"send", {{"type", "shell-run"}, {"runId", "r"}, {"command", "true"}}}},
                {{"quiet", 0.5}},
                {{"send", ping}},
                {{"recv", 1}}}}}})[0];
  EXPECT_EQ(testing::types_of(gate), (std::vector<std::string>{"welcome", "pong", "pong"}));

  auto refused = [&](json steps) {
    steps.insert(steps.begin(), json{{"recv", 1}});
    steps.push_back({{"quiet", 3}});
    const auto got = testing::run_probe(port, {{{"steps", steps}}})[0];
    return got.size() >= 3 && got.back()["type"] == "<closed>" ? got[got.size() - 2] : got;
  };
  auto auth = [&](const std::string& t, int version) {
    return json{
        {"send",
         {{"type", "auth"}, {"clientId", "dev-1"}, {"token", t}, {"protocolVersion", version}}}};
  };
  auto rejected = [](const char* reason) {
    return json{{"type", "auth-result"}, {"status", "rejected"}, {"reason", reason}};
  };
  EXPECT_EQ(refused({auth("wrong", 3)}), rejected("bad-token"));
  EXPECT_EQ(refused({auth(token, 2)}), rejected("protocol-mismatch"));
  EXPECT_EQ(refused({{{"send",
                       {{"type", "auth-signed"},
                        {"clientId", "dev-1"},
                        {"signature", "AAAA"},
                        {"protocolVersion", 3}}}}}),
            rejected("bad-token"));

  const auto opened = testing::run_probe(
      port, {{{"steps", testing::admitted_steps("dev-1", token, {{{"recv", 1}}})}}})[0];
  EXPECT_EQ(testing::types_of(opened),
            (std::vector<std::string>{
                "welcome", "auth-result", "sources", "input-state", "input-focus", "drawing-state",
                "camera-state", "mic-state", "audio-state", "ax-state", "virtual-monitor-state",
                "transfer-state", "quality-state", "recording-state", "keymap-state",
                "client-logging", "roam-geometry", "resume-token"}));
  EXPECT_EQ(opened[1], json({{"type", "auth-result"}, {"status", "admitted"}, {"name", "Live"}}));

  // With the virtual-monitor switch off (as it starts) no monitor is made; a loan asked for
  // by a device that is no paired computer is refused before any is tried.
  const auto monitors = testing::run_probe(
      port,
      {{{"steps",
         testing::admitted_steps(
             "dev-1", token,
             {{{"send",
                {{"type", "create-virtual-monitor"},
                 {"width", 1280},
                 {"height", 720},
                 {"devicePixelRatio", 1}}}},
              {{"until", "virtual-monitor-result"}},
              {{"send",
                {{"type", "loan-open"},
                 {"screen", {{"width", 1280}, {"height", 720}, {"scale", 1}, {"refreshHz", 60}}},
                 {"side", "right"}}}},
              {{"until", "loan-refused"}}})}}})[0];
  EXPECT_EQ(monitors[monitors.size() - 2],
            json({{"type", "virtual-monitor-result"}, {"reason", "disabled"}}));
  EXPECT_EQ(monitors.back(), json({{"type", "loan-refused"}, {"reason", "denied"}}));
  EXPECT_EQ(app.stop(), 0);
}

// The live program: while a paired computer holds a screen lent to it, the operator turns
// the computer's roam off on the Settings page (the page's own command, as its editor
// calls it); the screen is gone when the command returns, and the computer learns that
// nothing is left to land on.
TEST(DispatchProgram, APermissionChangedOnTheSettingsPageTakesALentScreenBackAtOnce) {
  testkit::ProgramInstance app;
  auto port_of = [&]() -> std::uint16_t {
    const std::string marker = "Orvane server listening on http://0.0.0.0:";
    if (!testkit::wait_for([&] { return app.log().find(marker) != std::string::npos; })) return 0;
    const std::string log = app.log();
    return static_cast<std::uint16_t>(std::atoi(log.c_str() + log.rfind(marker) + marker.size()));
  };
  const std::string store = (app.data() / "store.sqlite").string();
  auto sql = [&](const std::string& statement) {
    return std::system(("sqlite3 " + store + " " + testkit::shell_quoted(statement)).c_str());
  };
  auto monitor_count = [] {
    const std::string out = testkit::shell_output("xrandr --listmonitors 2>/dev/null");
    return out.rfind("Monitors: ", 0) == 0 ? std::atoi(out.c_str() + 10) : -1;
  };
  // The page waits until the computer holds its lent screen, then denies it roam, and says
  // how long the command took.
  const std::filesystem::path script = app.home() / "page.js";
  std::ofstream(script) << R"JS((() => {
    const b = window.__ORVANE_BRIDGE__;
    const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
    let done = false;
    // The page looks on each change of the sources and every 100 ms until it acts: the
    // change that announces the lent screen may come before its entry is listed.
    const look = async () => {
      if (done) return;
      const monitors = await b.invoke("get_virtual_monitor_state", {});
      if (done || !JSON.stringify(monitors.active || []).includes("comp-1")) return;
      done = true;
      clearInterval(tick);
      const started = performance.now();
      await b.invoke("set_principal_permission",
                     { kind: "computer", id: "comp-1", resource: "roam", setting: "deny" });
      log("denied in " + Math.round(performance.now() - started) + " ms");
    };
    const tick = setInterval(look, 100);
    b.listen("sources:available-changed", look);
  })();)JS";
  const testkit::ProgramInstance::Env env = {{"ORVANE_PORT", "0"},
                                             {"ORVANE_TEST_PAGE_SCRIPT", script.string()}};
  app.start(ORVANE_TEST_HOST, {"--autostart"}, env);
  ASSERT_NE(port_of(), 0) << app.log() << app.output();
  app.stop();
  const std::string token = "lent-screen-token";
  ASSERT_EQ(
      sql("INSERT INTO devices (client_id, name, cred_hash, computer, paired_at) VALUES "
          "('comp-1', 'Atelier', '" +
          base::sha256_hex(token) +
          "', 1, '2026-01-01T00:00:00Z');"
          "INSERT OR REPLACE INTO principal_permissions VALUES "
          "('computer', 'comp-1', 'connect', 'allow'), ('computer', 'comp-1', 'roam', 'allow');"
          "INSERT OR REPLACE INTO settings (key, value) VALUES ('roam_enabled', 'true')"),
      0);
  std::filesystem::remove(app.log_file());
  app.start(ORVANE_TEST_HOST, {"--autostart"}, env);
  const std::uint16_t port = port_of();
  ASSERT_NE(port, 0) << app.log();
  const int before = monitor_count();
  ASSERT_GE(before, 1);

  const auto got = testing::run_probe(
      port,
      {{{"steps",
         testing::admitted_steps(
             "comp-1", token,
             {{{"send",
                {{"type", "loan-open"},
                 {"screen", {{"width", 1280}, {"height", 720}, {"scale", 1}, {"refreshHz", 60}}},
                 {"side", "right"}}}},
              {{"quiet", 6}}})}}})[0];
  std::vector<json> geometry, refused;
  for (const auto& m : got) {
    if (m["type"] == "roam-geometry") geometry.push_back(m);
    if (m["type"] == "loan-refused") refused.push_back(m);
  }
  if (!refused.empty() && refused[0]["reason"] == "unsupported") {
    GTEST_SKIP() << "this program offers no screen capture to clients yet, so it lends no screen";
  }
  ASSERT_TRUE(refused.empty()) << got.dump();
  ASSERT_GE(geometry.size(), 3u) << got.dump() << app.log();
  EXPECT_EQ(geometry[1]["displays"].size(), 2u) << geometry[1].dump();
  EXPECT_TRUE(geometry.back()["displays"].empty()) << geometry.back().dump();
  const std::string marker = "test-result denied in ";
  ASSERT_TRUE(testkit::wait_for([&] { return app.log().find(marker) != std::string::npos; }))
      << app.log();
  const std::string log = app.log();
  // The command answers once the screen is taken back, not after some later check; how fast
  // it is on a loaded machine is the benchmarks' business.
  EXPECT_LT(std::atoi(log.c_str() + log.find(marker) + marker.size()), 5000);
  EXPECT_EQ(monitor_count(), before) << testkit::shell_output("xrandr --listmonitors");
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace orvane::dispatch
