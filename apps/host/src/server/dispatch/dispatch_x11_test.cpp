// An admitted client drives a GTK window on a shared display through the dispatcher and
// the XTest injector; the first input asks the operator, input flows once allowed.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "server/dispatch/test_support.hpp"
#include "wiring/slots.hpp"

namespace orvane::dispatch {
namespace {

using nlohmann::json;
using access::PermissionResource;
using access::PrincipalKind;

// The whole screen is the shared display "display:1".
class ScreenTargets : public local_input::InjectionTargets {
 public:
  std::optional<base::RealRect> display_rect(std::string_view source) override {
    if (source == "display:1") return base::RealRect{0, 0, 1920, 1080};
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
};

local_input::InjectionSystem xtest_system() {
  local_input::InjectionSystem sys;
  sys.targets = std::make_shared<ScreenTargets>();
  sys.open_synthesis = [] { return platform::xtest_pointer_input(); };
  return sys;
}

TEST(DispatchX11, AdmittedClientClicksAndTypesIntoAWindowAfterTheOperatorAllows) {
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

  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [](std::string_view id) { return id == "display:1"; }};
  testing::TestServer server(desktop_injection(xtest_system()));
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
  const double cx = (x + w / 2.0) / 1920.0, cy = (y + h / 2.0) / 1080.0;
  auto pointer = [&](const char* type, int buttons) {
    return json{{"send", {{"type", type}, {"x", cx}, {"y", cy}, {"buttons", buttons}}}};
  };
  const auto got = server.probe({{{"steps", testing::admitted_steps(device->client_id,
                                                                    *device->token, {
      {{"send", {{"type", "select-source"}, {"sourceId", "display:1"}, {"picture", false}}}},
      {{"until", "saved-areas"}},
      pointer("pointer-move", 0),  // asks the operator; dropped
      pointer("pointer-move", 0),  // still waiting: no second prompt
      {{"until", "permission-result"}},
      pointer("pointer-move", 0),
      pointer("pointer-down", 1),
      pointer("pointer-up", 0),
      {{"send", {{"type", "text"}, {"text", "hi"}}}},
      {{"quiet", 1.0}},
  })}}})[0];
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

}  // namespace
}  // namespace orvane::dispatch
