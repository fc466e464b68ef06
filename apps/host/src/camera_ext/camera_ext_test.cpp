#include "camera_ext/camera_ext.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "camera_ext/vcam_server.hpp"
#include "commands/shared_objects.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::camera_ext {
namespace {

namespace fs = std::filesystem;

// One home for this test process (the install path is decided once per process); each test
// starts with an empty plug-in folder.
const fs::path& home() {
  static testkit::TempDir dir("orvane-camera-ext");
  static const bool set = [] {
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    return true;
  }();
  (void)set;
  return dir.path();
}

fs::path plugins() {
  return home() / "data" / "gstreamer-1.0" / "plugins";
}

void fresh_plugins() {
  fs::remove_all(home() / "data" / "gstreamer-1.0");
  fs::create_directories(plugins());
}

void touch(const fs::path& p, std::string_view bytes = "x") {
  std::ofstream(p) << bytes;
}

std::string event_of(const CameraExtStatus& s) {
  return json::write(to_json(s));
}

struct Fixture {
  Fixture() {
    fresh_plugins();
    hub = harness.open();
    app->manage(commands::shared::hub, hub);
  }
  std::vector<std::string> camera_events() {
    std::vector<std::string> out;
    for (const auto& e : harness.sink->events())
      if (e.name == "camera-ext:changed") out.push_back(e.payload);
    return out;
  }
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<commands::SharedState> app = std::make_shared<commands::SharedState>();
  CameraExtState state;
};

TEST(VcamServer, OnlyOurContentNamedCopiesAreOurs) {
  const std::pair<const char*, bool> cases[] = {
      {"libgstorvanevcam-0123456789abcdef.so", true},
      {"libgstorvanevcam-0123456789ABCDEF.so", false},
      {"libgstorvanevcam-0123456789abcde.so", false},
      {"libgstorvanevcam-0123456789abcdef0.so", false},
      {"libgstorvanevcam-0123456789abcdef.SO", false},
      {"libgstorvanevcam-0123456789abcdef.so.tmp", false},
      {"libgstorvanevcam.so", false},
      {"libgstvideotestsrc.so", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(is_vcam_server_copy(name), ours) << name;
}

TEST(VcamServer, TheBuildShipsThePluginAndItsCopyIsNamedByItsContent) {
  home();
  ASSERT_TRUE(vcam_server_shipped());
  const auto library = locate_vcam_server();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->parent_path().filename(), "vcam-filter");
  const auto bytes = base::read_file(*library);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(vcam_server_install_path(),
            plugins() / ("libgstorvanevcam-" + base::sha256_hex(*bytes).substr(0, 16) + ".so"));
}

TEST(CameraExt, ActivateRefreshAndDeactivateInAFreshHome) {
  Fixture f;
  const fs::path foreign = plugins() / "libgstsomeoneelse.so";
  const fs::path older = plugins() / "libgstorvanevcam-0000000000000000.so";
  touch(foreign);
  touch(older);
  const auto copy = vcam_server_install_path();
  ASSERT_TRUE(copy);

  f.state.activate(*f.app);
  const CameraExtStatus activated{CameraExtPhase::activated, std::string(kActivatedDetail)};
  EXPECT_EQ(f.state.status(), activated);
  EXPECT_EQ(base::read_file(*copy).value(), base::read_file(*locate_vcam_server()).value());
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(f.harness.row("camera_ext_installed"), "true");
  EXPECT_EQ(f.camera_events(), std::vector<std::string>{event_of(activated)});
  EXPECT_EQ(f.state.status().phase, CameraExtPhase::activated);
  EXPECT_EQ(probe_vcam_registration(), VcamProbe::vending);

  // A refresh finds the copy: already activated, the restart hint stays, nothing announced.
  f.state.reconcile(*f.app);
  EXPECT_EQ(f.state.status(), activated);
  EXPECT_EQ(f.camera_events().size(), 1u);

  // Activating again finds the copy in place and announces again.
  f.state.activate(*f.app);
  EXPECT_EQ(f.camera_events().size(), 2u);
  EXPECT_EQ(f.harness.row("camera_ext_installed"), "true");

  f.state.deactivate(*f.app);
  const CameraExtStatus deactivated{CameraExtPhase::deactivated, std::nullopt};
  EXPECT_EQ(f.state.status(), deactivated);
  EXPECT_FALSE(fs::exists(*copy));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_EQ(f.harness.row("camera_ext_installed"), "false");
  EXPECT_EQ(f.camera_events().back(), event_of(deactivated));
  EXPECT_EQ(f.camera_events().back(), R"({"phase":"deactivated","detail":null})");
}

TEST(CameraExt, AFailedInstallationSaysSo) {
  Fixture f;
  fs::remove_all(plugins());
  touch(plugins());  // a file where the folder should be
  f.state.activate(*f.app);
  const auto status = f.state.status();
  EXPECT_EQ(status.phase, CameraExtPhase::failed);
  ASSERT_TRUE(status.detail);
  EXPECT_TRUE(status.detail->starts_with("Couldn't install the camera: creating "))
      << *status.detail;
  EXPECT_NE(f.harness.row("camera_ext_installed"), "true");
  EXPECT_EQ(f.camera_events().size(), 1u);
  fs::remove(plugins());
}

TEST(CameraExt, TheFirstReconciliationFollowsThePluginFolder) {
  struct Case {
    const char* name;
    bool own_copy, other_copy, installed_row;
    CameraExtStatus expected;
    bool announced;
  };
  const Case cases[] = {
      {"our copy in place", true, false, true, {CameraExtPhase::activated, std::nullopt}, true},
      {"our copy, row never written",
       true,
       false,
       false,
       {CameraExtPhase::activated, std::nullopt},
       true},
      {"copy removed behind our back",
       false,
       false,
       true,
       {CameraExtPhase::missing, std::string(kMissingDetail)},
       true},
      {"never installed", false, false, false, {CameraExtPhase::deactivated, std::nullopt}, true},
      {"another build's copy only", false, true, true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.own_copy) touch(*vcam_server_install_path());
    if (c.other_copy) touch(plugins() / "libgstorvanevcam-00000000000000ff.so");
    if (c.installed_row) {
      ASSERT_TRUE(f.hub->settings().set_camera_ext_installed(true).ok());
    }
    f.state.reconcile(*f.app);
    EXPECT_EQ(f.state.status(), c.expected);
    EXPECT_EQ(f.camera_events().size(), c.announced ? 1u : 0u);
  }
}

TEST(CameraExt, ASecondRefreshWithinASecondDoesNotProbe) {
  Fixture f;
  f.state.reconcile(*f.app);
  touch(*vcam_server_install_path());
  f.state.reconcile(*f.app);
  EXPECT_EQ(f.state.status().phase, CameraExtPhase::deactivated);
  EXPECT_EQ(f.camera_events().size(), 1u);
}

TEST(CameraExt, AnActivationAfterADeactivationInTheSameRunKeepsItsPhase) {
  Fixture f;
  ASSERT_TRUE(f.hub->settings().set_camera_ext_installed(true).ok());
  f.state.deactivate(*f.app);
  f.state.reconcile(*f.app);  // absent, but the user already chose: unchanged
  EXPECT_EQ(f.state.status().phase, CameraExtPhase::deactivated);
  EXPECT_EQ(f.camera_events().size(), 1u);
}

}  // namespace
}  // namespace orvane::camera_ext
