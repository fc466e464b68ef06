#include "commands/builtin.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "commands/invoke.hpp"
#include "commands/port_status.hpp"
#include "commands/test_support.hpp"
#include "commands/updater.hpp"
#include "hub/server_info.hpp"
#include "hub/test_support.hpp"
#include "logging/logging.hpp"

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

TEST(BuiltinUpdater, RefusesFeedsThatAreNotHttps) {
  Calls calls(builtin());
  UpdaterSettings settings;
  settings.endpoints = {"http://127.0.0.1:1/latest.json"};
  calls.state->manage("UpdaterSettings", std::make_shared<UpdaterSettings>(settings));
  EXPECT_EQ(error_of(calls.call("check_for_update", "{}")),
            "The configured updater endpoint must use a secure protocol like `https`.");
}

}  // namespace
}  // namespace orvane::commands
