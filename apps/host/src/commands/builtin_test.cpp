#include "commands/builtin.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <optional>

#include "commands/invoke.hpp"
#include "commands/port_status.hpp"
#include "commands/test_support.hpp"
#include "commands/updater.hpp"
#include "hub/channels.hpp"
#include "hub/server_info.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "logging/logging.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::commands {
namespace {

using testing::Calls;
using testing::error_of;

std::shared_ptr<Bodies> builtin() {
  auto b = std::make_shared<Bodies>();
  install_builtin_bodies(*b);
  EXPECT_TRUE(b->problems().empty());
  return b;
}

class Builtin : public ::testing::Test {
 protected:
  Builtin() : calls(builtin()) {
    hub = harness.open();
    calls.state->manage("Hub", hub);
  }
  json::Value ok(std::string_view name, const std::string& payload = "{}") {
    Reply r = calls.call(name, payload);
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    return nlohmann::ordered_json::parse(r.body);
  }

  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  Calls calls;
};

TEST_F(Builtin, SettingsRoundTripThroughThePagesCalls) {
  EXPECT_EQ(ok("get_theme"), "dark");
  EXPECT_EQ(ok("get_framing"), "");
  EXPECT_EQ(ok("plugins_disabled"), "");
  EXPECT_EQ(ok("get_attach_auto"), false);
  EXPECT_EQ(json::write(ok("get_capture_retention")), R"({"archivedDays":14,"backupDays":30})");
  EXPECT_EQ(json::write(ok("get_quality_state")), R"({"preset":"adaptive"})");

  EXPECT_EQ(ok("set_theme", R"({"theme": "light"})"), nullptr);
  EXPECT_EQ(ok("get_theme"), "light");
  EXPECT_EQ(harness.row("theme"), "light");
  EXPECT_EQ(ok("set_attach_auto", R"({"on": true, "hub": "ignored"})"), nullptr);
  EXPECT_EQ(ok("get_attach_auto"), true);
  EXPECT_EQ(ok("set_quality_preset", R"({"preset": "dataSaver"})"), nullptr);
  EXPECT_EQ(json::write(ok("get_quality_state")), R"({"preset":"dataSaver"})");
  EXPECT_EQ(ok("set_blob_retention", R"({"retention": [3, 1024]})"), nullptr);
  EXPECT_EQ(json::write(ok("get_blob_retention")), R"({"graceDays":3,"capBytes":1024})");
  EXPECT_EQ(
      ok("set_capture_retention", R"({"retention": {"archivedDays": 5000, "backupDays": 0}})"),
      nullptr);
  EXPECT_EQ(json::write(ok("get_capture_retention")), R"({"archivedDays":3650,"backupDays":0})");
  EXPECT_EQ(ok("set_framing", R"({"spec": "{\"kind\":\"none\"}"})"), nullptr);
  EXPECT_EQ(ok("get_framing"), R"({"kind":"none"})");

  auto names = harness.sink->names();
  EXPECT_NE(std::find(names.begin(), names.end(), "theme:changed"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "blob-retention:changed"), names.end());
}

// The pointer style reads back as the page last set it, clamped, or its defaults.
TEST_F(Builtin, CursorCaptureReadsBackWhatWasSet) {
  EXPECT_EQ(json::write(ok("get_cursor_capture")),
            R"({"off":false,"texture":"captured","size":1.0,"opacity":1.0})");
  struct Case {
    std::string sent;
    std::string read;
  };
  for (const Case& c : {
           Case{R"({"off":true})", R"({"off":true,"texture":"captured","size":1.0,"opacity":1.0})"},
           Case{R"({"texture":"arrowhead","size":2.5,"opacity":0.4})",
                R"({"off":false,"texture":"arrowhead","size":2.5,"opacity":0.4})"},
           Case{R"({"texture":"kit/hand","size":9,"opacity":0})",
                R"({"off":false,"texture":"kit/hand","size":4.0,"opacity":0.05})"},
       }) {
    EXPECT_EQ(ok("set_cursor_capture", R"({"cursor":)" + c.sent + "}"), nullptr) << c.sent;
    EXPECT_EQ(json::write(ok("get_cursor_capture")), c.read) << c.sent;
  }
  // A refused style leaves the stored one.
  EXPECT_FALSE(calls.call("set_cursor_capture", R"({"cursor":{"size":"big"}})").ok);
  EXPECT_EQ(json::write(ok("get_cursor_capture")),
            R"({"off":false,"texture":"kit/hand","size":4.0,"opacity":0.05})");
}

TEST_F(Builtin, RefusedArgumentsChangeNothing) {
  EXPECT_EQ(error_of(calls.call("set_theme", R"({"theme": "blue"})")),
            "invalid args `theme` for command `set_theme`: unknown variant `blue`, expected `dark` "
            "or `light`");
  EXPECT_EQ(
      error_of(calls.call("set_developer_mode", "{}")),
      "invalid args `on` for command `set_developer_mode`: command set_developer_mode missing "
      "required key on");
  EXPECT_EQ(harness.row("theme"), std::nullopt);
  EXPECT_EQ(harness.row("developer_mode"), std::nullopt);
  EXPECT_TRUE(harness.sink->names().empty());
}

TEST_F(Builtin, AStoreFailureIsTheAnswer) {
  harness.refuse_setting_writes();
  const std::string text = error_of(calls.call("set_theme", R"({"theme": "light"})"));
  EXPECT_NE(text.find("disk full"), std::string::npos) << text;
  EXPECT_TRUE(harness.sink->names().empty());
  EXPECT_EQ(ok("get_theme"), "dark");
}

TEST_F(Builtin, ServerInformationAndPairing) {
  EXPECT_EQ(error_of(calls.call("get_server_info", "{}")),
            "state not managed for field `portStatus` on command `get_server_info`. You must call "
            "`.manage()` before using this command");
  PortStatus status;
  status.outcome = PortStatus::Outcome::bumped;
  status.session_port = 36500;
  calls.state->manage("PortStatus", std::make_shared<PortStatus>(status));
  json::Value info = ok("get_server_info");
  EXPECT_EQ(info["hostId"], hub->host_id());
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(json::write(info["portStatus"]),
            R"({"status":"bumped","sessionPort":36500,"defaultBase":36400})");

  json::Value offer = ok("create_pairing_code", R"({"interfaceId": null})");
  EXPECT_EQ(offer["code"].get<std::string>().size(), 8u);
  EXPECT_EQ(offer["url"], "http://localhost:36400");
  EXPECT_TRUE(hub::pairing_code_live(*hub, offer["code"].get<std::string>()));
}

TEST_F(Builtin, LogLevelsReachTheFilter) {
  EXPECT_EQ(ok("get_log_level"), "debug");
  EXPECT_EQ(ok("get_client_log_level"), "off");
  EXPECT_EQ(error_of(calls.call("set_log_level", R"({"level": "trace"})")),
            "state not managed for field `reload` on command `set_log_level`. You must call "
            "`.manage()` before using this command");
  logging::LogFilterHandle reload;
  const std::string before = reload.current();
  calls.state->manage("LogFilterHandle", std::make_shared<logging::LogFilterHandle>(reload));
  EXPECT_EQ(ok("set_log_level", R"({"level": "trace"})"), nullptr);
  EXPECT_EQ(ok("get_log_level"), "trace");
  EXPECT_EQ(reload.current(), "info,orvane=trace,orvane::client=debug");
  (void)reload.reload(before);
}

TEST_F(Builtin, FixedAnswers) {
  EXPECT_EQ(
      json::write(ok("relocate_status")),
      R"({"supported":false,"installed":true,"needsMove":false,"reason":"none","target":""})");
  EXPECT_EQ(error_of(calls.call("relocate_to_applications", "{}")),
            "Relocating is only supported on macOS.");
  EXPECT_EQ(json::write(ok("positional_key_labels")), "{}");
  EXPECT_EQ(ok("request_accessibility_permission"), true);
  EXPECT_EQ(ok("request_capture_permission"), false);  // no capture backend in this Hub
  EXPECT_EQ(error_of(calls.call("set_virtual_monitor_enabled", R"({"enabled": true})")),
            "set_virtual_monitor_enabled: not available in this build");
}

// A loopback port with nothing listening on it.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(Builtin, CheckingForUpdatesWithoutAReachableHostSaysSo) {
  UpdaterSettings settings;
  settings.endpoints = {"https://127.0.0.1:" + std::to_string(closed_port()) +
                        "/latest-{{target}}.json"};
  calls.state->manage("UpdaterSettings", std::make_shared<UpdaterSettings>(settings));
  EXPECT_EQ(error_of(calls.call("check_for_update", "{}")),
            "Could not fetch a valid release JSON from the remote");
}

TEST(TextRunBody, AnswersWhatTheFinderGivesForTheArguments) {
  auto b = std::make_shared<Bodies>();
  std::vector<std::string> asked;
  install_text_run_body(
      *b,
      [&](const std::string& source, std::array<double, 2> from,
          std::array<double, 2> to) -> json::Value {
        asked.push_back(source + " " + std::to_string(from[0]) + "," + std::to_string(to[1]));
        if (source == "window:1") return nlohmann::ordered_json::parse(R"({"rect":[1,2,3,4]})");
        return nullptr;
      });
  ASSERT_TRUE(b->problems().empty());
  Calls calls(b);
  Reply r = calls.call("text_run_at", R"({"source":"window:1","from":[1.5,2],"to":[3,4]})");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, R"({"rect":[1,2,3,4]})");
  Reply none = calls.call("text_run_at", R"({"source":"display:9","from":[0,0],"to":[0,0]})");
  ASSERT_TRUE(none.ok) << none.body;
  EXPECT_EQ(none.body, "null");
  EXPECT_EQ(asked, (std::vector<std::string>{"window:1 1.500000,4.000000",
                                             "display:9 0.000000,0.000000"}));
}

TEST(BuiltinUpdater, RefusesFeedsThatAreNotHttps) {
  Calls calls(builtin());
  UpdaterSettings settings;
  settings.endpoints = {"http://127.0.0.1:1/latest.json"};
  calls.state->manage("UpdaterSettings", std::make_shared<UpdaterSettings>(settings));
  EXPECT_EQ(error_of(calls.call("check_for_update", "{}")),
            "The configured updater endpoint must use a secure protocol like `https`.");
}

// ORVANE_UPDATE_FEED takes the place of the configured feed addresses, under the same https
// rule; unset or empty, the configured ones are asked; "off", none is.
TEST(BuiltinUpdater, TheFeedVariableReplacesTheConfiguredFeeds) {
  const std::string closed =
      "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest-{{target}}.json";
  const struct {
    const char* what;
    std::optional<std::string> variable;
    std::string configured;
    std::string want;
  } cases[] = {
      {"a loopback https feed", closed, "http://127.0.0.1:1/latest.json",
       std::string(kNoValidRelease)},
      {"a plain http feed", "http://127.0.0.1:1/latest.json", closed,
       std::string(kInsecureEndpoint)},
      {"empty", "", "http://127.0.0.1:1/latest.json", std::string(kInsecureEndpoint)},
      {"unset", std::nullopt, "http://127.0.0.1:1/latest.json", std::string(kInsecureEndpoint)},
      {"off", "off", closed, std::string(kNoEndpoints)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::EnvScope env;
    env.set(kUpdateFeedVariable, c.variable);
    Calls calls(builtin());
    UpdaterSettings settings;
    settings.endpoints = {c.configured};
    calls.state->manage("UpdaterSettings", std::make_shared<UpdaterSettings>(settings));
    EXPECT_EQ(error_of(calls.call("check_for_update", "{}")), c.want);
    EXPECT_EQ(error_of(calls.call("install_update", "{}")), c.want);
  }
}

// ORVANE_UPDATE_PUBKEY replaces the key only beside ORVANE_UPDATE_FEED: a configured feed is
// always checked with the configured key.
TEST(BuiltinUpdater, TheKeyVariableReplacesTheKeyOnlyForTheFeedVariablesFeed) {
  const struct {
    const char* what;
    std::optional<std::string> feed;
    std::optional<std::string> key;
    std::string want_key;
  } cases[] = {
      {"feed and key", "https://127.0.0.1:1/f.json", "TESTKEY", "TESTKEY"},
      {"feed, empty key", "https://127.0.0.1:1/f.json", "", "CONFIGURED"},
      {"feed, no key", "https://127.0.0.1:1/f.json", std::nullopt, "CONFIGURED"},
      {"key without a feed", std::nullopt, "TESTKEY", "CONFIGURED"},
      {"key with an empty feed", "", "TESTKEY", "CONFIGURED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::EnvScope env;
    env.set(kUpdateFeedVariable, c.feed);
    env.set(kUpdatePubkeyVariable, c.key);
    UpdaterSettings configured;
    configured.pubkey = "CONFIGURED";
    EXPECT_EQ(updater_settings_in_use(configured).pubkey, c.want_key);
  }
}

}  // namespace
}  // namespace orvane::commands

namespace orvane::commands {
namespace {

// One page call, what it answers and what the pages are told because of it.
struct Step {
  std::string name;
  std::string payload;
  std::string answer;                // compact JSON, or the error text when !ok
  std::optional<std::string> event;  // "name payload" of the one event; none: no event
  bool ok = true;
};

class Families : public Builtin {
 protected:
  void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      harness.sink->take();
      Reply r = calls.call(s.name, s.payload);
      const std::string what = s.name + " " + s.payload;
      if (s.ok) {
        EXPECT_TRUE(r.ok) << what << ": " << r.body;
        EXPECT_EQ(r.body, s.answer) << what;
      } else {
        EXPECT_EQ(error_of(r), s.answer) << what;
      }
      auto events = harness.sink->take();
      if (s.event) {
        ASSERT_EQ(events.size(), 1u) << what;
        EXPECT_EQ(events[0].name + " " + events[0].payload, *s.event) << what;
      } else {
        EXPECT_TRUE(events.empty()) << what << ": " << events.front().name;
      }
    }
  }
};

TEST_F(Families, CursorGrid) {
  run({
      {"get_cursor_grid", "{}", "true", std::nullopt},
  });
}

TEST_F(Families, MicrophoneFlowAndStoredFiles) {
  hub->mic_flow().decoded += 5;
  hub->mic_flow().blocked += 1;
  hub->camera_inflow().arrived += 9;
  hub->camera_inflow().lost += 2;
  hub->camera_inflow().framed += 4;
  run({
      {"get_mic_flow", "{}", R"({"level":0.0,"decoded":5,"fed":0,"blocked":1})", std::nullopt},
      {"get_camera_inflow", "{}",
       R"({"arrived":9,"lost":2,"depayed":0,"framed":4,"decoded":0,"fed":0,"blocked":0,)"
       R"("feedAvailable":false})",
       std::nullopt},
      {"list_stored_files", "{}", "[]", std::nullopt},
  });
  hub->note_mic_level(0.3f);
  auto blobs = std::make_shared<hub::testing::FakeBlobStore>();
  blobs->blobs = {{"aa", 10, 100}, {"bb", 20, 300}, {"cc", 30, 100}};
  blobs->holders["aa"] = {{"files", "k1"}, {"plugins", "p"}, {"files", "k2"}};
  ASSERT_TRUE(hub->set_blob_store(blobs));
  run({
      {"get_mic_flow", "{}", R"({"level":0.3,"decoded":5,"fed":0,"blocked":1})", std::nullopt},
      {"list_stored_files", "{}",
       R"([{"hash":"bb","size":20,"completedAtMs":300,"keys":[]},)"
       R"({"hash":"aa","size":10,"completedAtMs":100,"keys":["k1","k2"]},)"
       R"({"hash":"cc","size":30,"completedAtMs":100,"keys":[]}])",
       std::nullopt},
  });
  blobs->unreadable = true;
  run({{"list_stored_files", "{}", "[]", std::nullopt}});
}

// A capture backend that says whether the machine can capture.
class Capturing final : public screen_capture::CaptureBackend {
 public:
  explicit Capturing(bool can) : can_(can) {}
  bool supported() const override { return can_; }
  bool permitted() const override { return can_; }
  std::vector<screen_capture::MediaSource> sources() const override { return {}; }
  std::vector<screen_capture::MediaSource> windows() const override { return {}; }
  screen_capture::CaptureResult<std::thread> start_stream(std::string,
                                                          screen_capture::CaptureOptions,
                                                          screen_capture::FrameSink,
                                                          screen_capture::StopFlag) const override {
    return screen_capture::CaptureError::unsupported();
  }
  screen_capture::CaptureResult<std::optional<screen_capture::ScreenFrame>> screenshot(
      std::string_view, screen_capture::CaptureOptions) const override {
    return screen_capture::CaptureError::unsupported();
  }

 private:
  bool can_;
};

TEST_F(Families, CapturePermissionIsWhetherTheMachineCanCapture) {
  run({{"get_capture_permission", "{}", R"({"supported":false,"granted":false})", std::nullopt}});
  for (bool can : {true, false}) {
    hub::testing::HubHarness other;
    Calls with_backend(builtin());
    with_backend.state->manage("Hub", other.open(true, {}, std::make_shared<Capturing>(can)));
    Reply r = with_backend.call("get_capture_permission", "{}");
    EXPECT_EQ(r.body, can ? R"({"supported":true,"granted":true})"
                          : R"({"supported":false,"granted":false})");
  }
}

TEST_F(Families, DrawingFramesGoToTheSessionsAsTheyCame) {
  auto frames = hub->channels().drawing_frames.subscribe();
  run({
      {"draw_emit_provisional", R"({"source": "display:1", "frame": {"pts": [1, 2]}})", "null",
       std::nullopt},
      {"draw_emit_transform", R"({"source": "window:7", "frame": null})", "null", std::nullopt},
      {"draw_emit_transform", R"({"source": "window:7"})",
       "invalid args `frame` for command `draw_emit_transform`: command draw_emit_transform "
       "missing required key frame",
       std::nullopt, false},
  });
  std::vector<std::string> got;
  for (auto m = frames.try_recv(); m.has_value(); m = frames.try_recv()) {
    got.push_back(m.value->source_id + " " + json::write(*m.value->frame));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(display:1 {"type":"draw-provisional","frame":{"pts":[1,2]}})",
                     R"(window:7 {"type":"draw-transform","frame":null})"}));
}

// The tool switches answer the view read back after the change, and announce nothing.
TEST_F(Families, ToolSwitchesAnswerTheViewAfterTheChange) {
  auto enabled_of = [&](const std::string& body, const std::string& group) -> std::string {
    auto view = nlohmann::ordered_json::parse(body);
    std::string out;
    for (const auto& g : view.at("groups")) {
      if (g.at("key") != group) continue;
      out = g.at("enabled").get<bool>() ? "on:" : "off:";
      for (const auto& tool : g.at("tools")) {
        out += tool.at("name").get<std::string>() + (tool.at("enabled").get<bool>() ? "+" : "-");
      }
    }
    return out;  // empty: the group is not shown
  };
  struct Case {
    std::string name;
    std::string payload;
    std::string group;
    std::string shown;  // enabled_of the answer; or the error text
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {"get_mcp_tools", "{}", "terminal", "off:run_command-"},
      {"get_mcp_tools", "{}", "screenshots", "on:list_sources+capture_screenshot+"},
      {"get_mcp_tools", "{}", "recording", ""},
      {"set_mcp_tool_enabled", R"({"name": "run_command", "enabled": true})", "terminal",
       "on:run_command+"},
      {"set_mcp_tool_enabled", R"({"name": "list_sources", "enabled": false})", "screenshots",
       "on:list_sources-capture_screenshot+"},
      {"set_mcp_tool_enabled", R"({"name": "no_such_tool", "enabled": false})", "screenshots",
       "on:list_sources-capture_screenshot+"},
      {"set_mcp_group_enabled", R"({"group": "screenshots", "enabled": false})", "screenshots",
       "off:list_sources-capture_screenshot-"},
      {"set_mcp_group_enabled", R"({"group": "recording", "enabled": false})", "recording", ""},
      {"set_mcp_group_enabled", R"({"group": "Screenshots", "enabled": true})", "",
       "unknown tool group: Screenshots", false},
  };
  for (const Case& c : cases) {
    Reply r = calls.call(c.name, c.payload);
    if (c.ok) {
      ASSERT_TRUE(r.ok) << c.name << " " << c.payload << ": " << r.body;
      EXPECT_EQ(enabled_of(r.body, c.group), c.shown) << c.name << " " << c.payload;
    } else {
      EXPECT_EQ(error_of(r), c.shown);
    }
  }
  EXPECT_TRUE(harness.sink->names().empty());
  // Turned off while its experiment is off, the recording group is stored all the same.
  ASSERT_TRUE(hub->settings().set_experiment_enabled("screen-recording", true).ok());
  EXPECT_EQ(enabled_of(ok("get_mcp_tools").dump(), "recording"),
            "off:start_recording-stop_recording-pause_recording-resume_recording-"
            "recording_status-list_recordings-");
  EXPECT_EQ(enabled_of(ok("get_mcp_tools").dump(), "terminal"), "on:run_command+");
}

TEST_F(Families, PicturesBecomeDataUrls) {
  testkit::TempDir dir;
  auto file = [&](const std::string& name, std::uintmax_t size) {
    const auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << std::string(std::min<std::uintmax_t>(size, 4), 'x');
    std::filesystem::resize_file(p, size);
    return p.string();
  };
  const std::string small = file("Photo.JPG", 3);
  std::filesystem::create_directory(dir.path() / "folder.png");
  struct Case {
    std::string path;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {small, "\"data:image/jpeg;base64,eHh4\""},
      {file("a.webp", 0), "\"data:image/webp;base64,\""},
      {file("b.svg", 3), "null"},
      {file("c.tiff", 3), "null"},
      {file(".png", 3), "null"},
      {file("noext", 3), "null"},
      {(dir.path() / "missing.png").string(), "null"},
      {(dir.path() / "folder.png").string(), "null"},
      {file("big.png", 64ull * 1024 * 1024 + 1), "null"},
  };
  for (const Case& c : cases) {
    Reply r = calls.call("image_file_to_data_url", json::write(json::Value{{"path", c.path}}));
    EXPECT_TRUE(r.ok) << c.path;
    EXPECT_EQ(r.body, c.answer) << c.path;
  }
#ifndef __SANITIZE_THREAD__
  // A file of exactly the limit is read whole. (Left to the plain build: 64 MiB through the
  // sanitizer's checks of every byte takes most of a minute and shows no threading.)
  Reply r = calls.call("image_file_to_data_url",
                       json::write(json::Value{{"path", file("edge.png", 64ull * 1024 * 1024)}}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body.size(),
            std::string("\"data:image/png;base64,\"").size() + (64ull * 1024 * 1024 + 2) / 3 * 4);
#endif
  EXPECT_TRUE(harness.sink->names().empty());
}

}  // namespace
}  // namespace orvane::commands
