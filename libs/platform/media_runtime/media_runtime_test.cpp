#include "platform/media_runtime/media_runtime.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>
#include <thread>
#include <vector>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(MediaRuntime, InitialisesFromAnyThreadAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&ok, i] { ok[i] = ensure_gstreamer().ok() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

TEST(MediaRuntime, BundledRootNeedsASharedObject) {
  testkit::TempDir dir;
  const fs::path plugins = dir.path() / "gstreamer/lib/gstreamer-1.0";
  EXPECT_FALSE(locate_gstreamer_root(dir.path()));
  fs::create_directories(plugins);
  std::ofstream(plugins / "readme.txt") << "x";
  EXPECT_FALSE(locate_gstreamer_root(dir.path()));
  std::ofstream(plugins / "LIBGSTCOREELEMENTS.SO") << "x";
  EXPECT_EQ(locate_gstreamer_root(dir.path()), dir.path() / "gstreamer");
}

TEST(MediaRuntime, DeviceEntries) {
  const auto list = device_entries({"Cam A", "", "Cam A", "Orvane Camera", "Cam B"});
  std::string shown;
  for (const auto& e : list) shown += e.id + "=" + e.name + ";";
  EXPECT_EQ(shown, "Cam A=Cam A;Orvane Camera=Orvane Camera;Cam B=Cam B;");
  EXPECT_EQ(json::write(to_json(exclude_own_virtual_camera(list))),
            R"([{"id":"Cam A","name":"Cam A"},{"id":"Cam B","name":"Cam B"}])");
  // The lists answer, empty or not, without failing.
  (void)list_camera_devices();
  (void)list_microphone_devices();
}

TEST(MediaRuntime, TheTestCameraIsListedAndMakesItsSource) {
  ::setenv(kCameraTestVariable, "Desk Cam", 1);
  EXPECT_EQ(json::write(to_json(list_camera_devices())),
            R"([{"id":"Desk Cam","name":"Desk Cam"}])");
  auto element = test_camera_element();
  ASSERT_TRUE(element.ok()) << element.error_text();
  gst_object_unref(gst_object_ref_sink(*element));
  ::setenv(kCameraTestVariable, "", 1);
  EXPECT_EQ(test_camera_name(), "Test Camera");
  ::unsetenv(kCameraTestVariable);
  EXPECT_EQ(test_camera_name(), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
