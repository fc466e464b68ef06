// The running program shares what the operator chose and nothing else: the display is
// ticked on the Settings page (through the accessibility bus, as assistive technology
// would), a device paired with the code the page shows lists it, selects it and plays it
// in headless chromium over WebRTC, and an unshared window is refused. A client's virtual
// monitor is a RandR monitor beside the display, listed to that client alone, and gone
// when the client goes and when the program exits.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "orvane/base/encoding.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using orvane::testkit::shell_output;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The program with a store that lets paired devices connect and ask for monitors.
struct Program {
  orvane::testkit::ProgramInstance app;
  orvane::testkit::TempDir client{"orvane-sharing-client"};
  orvane::testkit::ProgramInstance::Env env;

  Program() {
    fs::copy_file(ORVANE_SHARING_VIEWER, client.path() / "sharing_viewer.html");
    env = {{"ORVANE_PORT", "0"},
           {"ORVANE_CLIENT_DIR", client.path().string()},
           {"ORVANE_WEBRTC_ICE_ADDRESSES", "127.0.0.1"},
           {"NO_AT_BRIDGE", "0"}};
    // A first run makes the store; the rights are set in it before the second.
    app.start(ORVANE_EXE, {"--autostart"}, env);
    EXPECT_NE(port(), 0) << app.log();
    app.stop();
    for (const char* resource : {"connect", "virtual-monitor"}) {
      EXPECT_EQ(sql(std::string("INSERT OR REPLACE INTO global_permissions (principal_kind, "
                                "resource, state) VALUES ('device', '") +
                    resource + "', 'allow')"),
                0);
    }
    EXPECT_EQ(sql("INSERT OR REPLACE INTO settings (key, value) VALUES "
                  "('virtual_monitor_enabled', 'true')"),
              0);
    fs::remove(app.log_file());
  }

  int sql(const std::string& statement) {
    return std::system(
        ("sqlite3 " + (app.data() / "store.sqlite").string() + " " + shell_quoted(statement))
            .c_str());
  }
  std::uint16_t port() {
    const std::string marker = "Orvane server listening on http://0.0.0.0:";
    if (!wait_for([&] { return app.log().find(marker) != std::string::npos; }, 60s)) return 0;
    const std::string log = app.log();
    return static_cast<std::uint16_t>(std::atoi(log.c_str() + log.rfind(marker) + marker.size()));
  }
};

// What the accessibility driver prints about the program's pages (`verb` on `name`), without
// its line end; "" when it found nothing.
std::string page_control(pid_t pid, const std::string& verb, const std::string& name) {
  std::string out =
      shell_output("/usr/bin/python3 " + std::string(ORVANE_ATSPI_DRIVER) + " " + verb + " " +
                   std::to_string(pid) + " " + shell_quoted(name) + " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The RandR monitors whose name marks them as the program's virtual monitors.
std::vector<std::string> virtual_randr_monitors() {
  std::vector<std::string> out;
  std::istringstream in(shell_output("xrandr --listmonitors 2>/dev/null"));
  for (std::string line; std::getline(in, line);) {
    if (line.find("ZQV6B1D-") != std::string::npos) out.push_back(line);
  }
  return out;
}

json run_probe(std::uint16_t port, const json& program) {
  const std::string out =
      shell_output("/usr/bin/python3 " + std::string(ORVANE_DISPATCH_PROBE) + " " +
                   std::to_string(port) + " " + shell_quoted(program.dump()));
  return json::parse(out, nullptr, false);
}

json admitted(const std::string& client, const std::string& token, json more) {
  json steps = json::array(
      {{{"recv", 1}},
       {{"send",
         {{"type", "auth"}, {"clientId", client}, {"token", token}, {"protocolVersion", 3}}}},
       {{"until", "roam-geometry"}}});
  for (auto& s : more) steps.push_back(std::move(s));
  return steps;
}

// The ids of the first "sources" message after the `after`-th message of that type.
std::vector<std::string> sources_in(const json& messages, int nth = 0) {
  int seen = 0;
  for (const auto& m : messages) {
    if (m.value("type", "") != "sources") continue;
    if (seen++ < nth) continue;
    std::vector<std::string> ids;
    for (const auto& s : m["sources"]) ids.push_back(s["id"].get<std::string>());
    return ids;
  }
  return {};
}

bool holds(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(SharingProgram, TheOperatorSharesTheDisplayAPairedDevicePlaysItAndAnUnsharedWindowIsRefused) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  ::signal(SIGPIPE, SIG_IGN);  // children told to quit after they ended
  auto capture = orvane::screen_capture::system_capture_backend();
  ASSERT_FALSE(capture->sources().empty());
  const auto display = capture->sources().front();
  orvane::testkit::LineChild window{{std::string(ORVANE_SCREEN_TEST_WINDOW), "Unshared notes",
                                     "300", "200", "400", "300", "2040c0", "2040c0", "2040c0",
                                     "2040c0"}};
  const std::string ready = window.read_line();
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const std::string unshared =
      "window:" + std::to_string(std::stoull(ready.substr(6)) & 0xffffffffull);

  Program p;
  p.app.start(ORVANE_EXE, {}, p.env);  // a plain launch shows the Settings window
  const std::uint16_t port = p.port();
  ASSERT_NE(port, 0) << p.app.log();

  // The operator ticks the display on the Settings page.
  const std::string box = "check box:Share " + display.title;
  ASSERT_TRUE(wait_for([&] { return !page_control(p.app.pid(), "checked", box).empty(); }, 90s, 1s))
      << "no check box named " << box << "\n"
      << p.app.log();
  if (page_control(p.app.pid(), "checked", box) != "on") page_control(p.app.pid(), "press", box);
  ASSERT_TRUE(wait_for([&] { return page_control(p.app.pid(), "checked", box) == "on"; }, 30s));
  EXPECT_EQ(page_control(p.app.pid(), "checked", "check box:Share all windows"), "off");
  // The code the operator reads off the page.
  std::string code;
  ASSERT_TRUE(wait_for(
      [&] { return !(code = page_control(p.app.pid(), "matching", "[A-Z0-9]{8}")).empty(); }, 30s,
      1s));

  orvane::testkit::TempDir profile{"orvane-sharing-profile"};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                          "/sharing_viewer.html?code=" + code + "&source=" + display.id +
                          "&refuse=" + unshared;
  const std::string cmd =
      "exec chromium --headless=new --no-sandbox --disable-gpu --no-first-run "
      "--user-data-dir='" +
      profile.path().string() +
      "' "
      "--allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns "
      "--autoplay-policy=no-user-gesture-required --enable-logging=stderr --v=0 '" +
      url + "' 2>&1";
  orvane::testkit::LineChild browser({"/bin/sh", "-c", cmd}, 5s);
  json got;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline && got.is_null()) {
    const std::string line = browser.read_line(5s);
    if (line.find("PAGE ") != std::string::npos) std::cerr << line << "\n";
    const auto at = line.find("RESULT ");
    if (at == std::string::npos) continue;
    std::string b64 = line.substr(at + 7);
    b64 = b64.substr(0, b64.find_first_not_of(
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
    if (auto bytes = orvane::base::base64_decode(b64)) {
      got = json::parse(std::string(bytes->begin(), bytes->end()), nullptr, false);
    }
  }
  if (browser.pid() > 0) ::kill(browser.pid(), SIGTERM);
  ASSERT_TRUE(got.is_object()) << "the page reported nothing\n" << p.app.log();
  EXPECT_EQ(got.value("auth", ""), "admitted") << got.dump();
  const std::vector<std::string> offered = got.value("sources", std::vector<std::string>{});
  EXPECT_TRUE(holds(offered, display.id)) << got.dump();
  EXPECT_FALSE(holds(offered, unshared)) << got.dump();
  EXPECT_GE(got.value("frames", 0), 15) << got.dump();
  EXPECT_EQ(got.value("mirrors", json::array()), json::array({display.id})) << got.dump();
  EXPECT_EQ(got["refusal"],
            json({{"type", "source-error"}, {"reason", "unavailable"}, {"sourceId", unshared}}))
      << got.dump();
  EXPECT_EQ(p.app.stop(), 0);
}

TEST(SharingProgram, AClientsVirtualMonitorIsARandrMonitorListedToItAloneAndGoesWithIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  ASSERT_TRUE(virtual_randr_monitors().empty());
  Program p;
  p.app.start(ORVANE_EXE, {"--autostart"}, p.env);
  const std::uint16_t port = p.port();
  ASSERT_NE(port, 0) << p.app.log();
  for (const char* id : {"dev-a", "dev-b"}) {
    const std::string token = std::string("token-of-") + id;
    ASSERT_EQ(p.sql(std::string("INSERT INTO devices (client_id, name, cred_hash, computer, "
                                "paired_at) VALUES ('") +
                    id + "', '" + id + "', '" + orvane::base::sha256_hex(token) +
                    "', 0, '2026-01-01T00:00:00Z')"),
              0);
  }
  const json ask = {{"send",
                     {{"type", "create-virtual-monitor"},
                      {"width", 1280},
                      {"height", 720},
                      {"devicePixelRatio", 1}}}};
  // dev-a asks and stays a while; dev-b comes meanwhile and reads its list.
  json result;
  std::vector<std::string> while_there;
  {
    std::thread probe([&] {
      result = run_probe(
          port,
          {{{"steps", admitted("dev-a", "token-of-dev-a",
                               {ask, {{"until", "virtual-monitor-result"}}, {{"quiet", 8}}})}},
           {{"pause", 4}, {"steps", admitted("dev-b", "token-of-dev-b", {{{"quiet", 1}}})}}});
    });
    EXPECT_TRUE(wait_for([&] { return !(while_there = virtual_randr_monitors()).empty(); }, 30s));
    probe.join();
  }
  ASSERT_TRUE(result.is_array() && result.size() == 2) << result.dump();
  std::string made;
  for (const auto& m : result[0]) {
    if (m.value("type", "") == "virtual-monitor-result") made = m.value("sourceId", "");
  }
  ASSERT_FALSE(made.empty()) << result[0].dump() << p.app.log();
  EXPECT_EQ(while_there.size(), 1u);
  // The sources that followed the result name the monitor for dev-a; dev-b never sees it.
  EXPECT_TRUE(holds(sources_in(result[0], 1), made)) << result[0].dump();
  EXPECT_FALSE(holds(sources_in(result[1]), made)) << result[1].dump();
  // dev-a has gone: so has its monitor.
  EXPECT_TRUE(wait_for([] { return virtual_randr_monitors().empty(); }, 20s))
      << shell_output("xrandr --listmonitors");

  // A monitor still there when the program exits goes with it.
  std::thread holder([&] {
    (void)run_probe(
        port,
        {{{"steps", admitted("dev-a", "token-of-dev-a",
                             {ask, {{"until", "virtual-monitor-result"}}, {{"quiet", 15}}})}}});
  });
  EXPECT_TRUE(wait_for([] { return !virtual_randr_monitors().empty(); }, 30s));
  EXPECT_EQ(p.app.stop(), 0);
  EXPECT_TRUE(virtual_randr_monitors().empty()) << shell_output("xrandr --listmonitors");
  holder.join();
  EXPECT_NE(p.app.log().find("destroyed all virtual monitors"), std::string::npos);
}

}  // namespace
