// Client access records and the session's permission questions, on a Hub over a
// temporary store.
#include <gtest/gtest.h>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/oauth.hpp"
#include "camera_ext/vcam_server.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "server/session/access_records.hpp"
#include "store/rows.hpp"

namespace orvane::session {
namespace {

using access::PermissionResource;
using access::PermissionSetting;
using access::PermissionState;

class AccessRecords : public ::testing::Test {
 protected:
  testkit::TempDir home{"orvane-access-records-home"};
  testkit::EnvScope env;
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  const std::string client = "client-7";
  const access::Principal device{"client-7", access::PrincipalKind::device};
  void SetUp() override {
    env.set("HOME", home.path().string());
    hub = harness.open();
    auto db = hub->store();
    ASSERT_TRUE(store::insert_device(*db, client, "phone", "", std::nullopt, false).ok());
  }
};

TEST_F(AccessRecords, EmptyBeforeAdmission) {
  for (auto r : {PermissionResource::input, PermissionResource::drawing,
                 PermissionResource::terminal, PermissionResource::audio,
                 PermissionResource::camera_microphone, PermissionResource::virtual_monitor}) {
    const auto a = client_resource_access(*hub, std::nullopt, r);
    EXPECT_FALSE(a.enabled || a.ask || a.unavailable) << static_cast<int>(r);
  }
  (void)hub->settings().set_host_switch(hub::HostSwitch::camera, true);
  (void)hub->settings().set_host_switch(hub::HostSwitch::mic, true);
  const auto camera = camera_or_mic_access(*hub, std::nullopt, false);
  EXPECT_FALSE(camera.enabled || camera.ask || camera.unavailable);
  const auto mic = mic_state_message(*hub, std::nullopt).access;
  EXPECT_FALSE(mic.enabled || mic.ask || mic.unavailable);
  EXPECT_FALSE(ax_state_message(*hub, std::nullopt).enabled);
  EXPECT_EQ(terminal_state_message(*hub, std::nullopt).host_os, "linux");
}

TEST_F(AccessRecords, CameraWithoutVirtualCameraIsUnavailableWhileItsSwitchIsOn) {
  // This test program has no camera plug-in beside it.
  EXPECT_FALSE(camera_ext::vcam_server_shipped());
  (void)access::set_principal_setting(*hub, device, PermissionResource::camera_microphone,
                                      PermissionSetting::allow);
  (void)hub->settings().set_host_switch(hub::HostSwitch::camera, true);
  auto camera = camera_or_mic_access(*hub, client, false);
  EXPECT_FALSE(camera.enabled);
  EXPECT_FALSE(camera.ask);
  EXPECT_EQ(camera.unavailable, std::optional<std::string>("no-camera-device"));
  (void)hub->settings().set_host_switch(hub::HostSwitch::camera, false);
  camera = camera_or_mic_access(*hub, client, false);
  EXPECT_FALSE(camera.enabled || camera.ask || camera.unavailable);
  // The microphone follows its own switch.
  (void)hub->settings().set_host_switch(hub::HostSwitch::mic, false);
  EXPECT_FALSE(mic_state_message(*hub, client).access.enabled);
  (void)hub->settings().set_host_switch(hub::HostSwitch::mic, true);
  EXPECT_TRUE(mic_state_message(*hub, client).access.enabled);
}

TEST_F(AccessRecords, AskSettledByRememberedAnswers) {
  (void)hub->settings().set_host_switch(hub::HostSwitch::drawing, true);
  (void)access::set_principal_setting(*hub, device, PermissionResource::drawing,
                                      PermissionSetting::ask);
  (void)access::set_principal_setting(*hub, device, PermissionResource::connect,
                                      PermissionSetting::ask);
  struct Case {
    std::optional<bool> remembered;
    bool enabled, ask;
    PermissionState effective;
  };
  const Case cases[] = {
      {std::nullopt, true, true, PermissionState::ask},
      {true, true, false, PermissionState::allowed},
      {false, true, true, PermissionState::denied},
  };
  const std::string key = access::remembered_answer_key(*hub, client);
  for (const auto& c : cases) {
    access::forget_permission_answers(*hub, key);
    if (c.remembered)
      access::remember_answer(*hub, key, PermissionResource::drawing, *c.remembered);
    const auto a = client_resource_access(*hub, client, PermissionResource::drawing);
    EXPECT_EQ(a.enabled, c.enabled);
    EXPECT_EQ(a.ask, c.ask);
    EXPECT_FALSE(a.unavailable);
    EXPECT_EQ(effective_permission(*hub, client, PermissionResource::drawing), c.effective);
  }
  EXPECT_FALSE(connect_refused(*hub, client));  // ask keeps the client
  (void)access::set_principal_setting(*hub, device, PermissionResource::connect,
                                      PermissionSetting::deny);
  EXPECT_TRUE(connect_refused(*hub, client));
}

TEST_F(AccessRecords, RevokedPrincipals) {
  EXPECT_FALSE(principal_revoked(*hub, client));
  {
    auto db = hub->store();
    ASSERT_TRUE(store::delete_device(*db, client).ok());
  }
  EXPECT_TRUE(principal_revoked(*hub, client));

  auto oauth = access::register_oauth_client(*hub, "agent", {"http://127.0.0.1/cb"});
  ASSERT_TRUE(oauth.ok());
  auto minted = [&](access::PrincipalKind kind, const std::string& id) {
    return access::mint_agent_client(*hub, access::AgentClientOwner{kind, id, std::nullopt},
                                     "agent", std::nullopt, std::nullopt, std::nullopt)
        .client_id;
  };
  const std::string live = minted(access::PrincipalKind::agent, *oauth);
  const std::string orphan = minted(access::PrincipalKind::agent, "deleted-oauth-client");
  const std::string cloud = minted(access::PrincipalKind::cloud_agent, "cloud-1");
  EXPECT_FALSE(principal_revoked(*hub, live));
  EXPECT_TRUE(principal_revoked(*hub, orphan));
  EXPECT_FALSE(principal_revoked(*hub, cloud));
  {
    auto db = hub->store();
    ASSERT_TRUE(store::set_oauth_client_revoked(*db, *oauth, true).ok());
  }
  EXPECT_TRUE(principal_revoked(*hub, live));
}

}  // namespace
}  // namespace orvane::session
