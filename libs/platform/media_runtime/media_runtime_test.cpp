#include "platform/media_runtime/media_runtime.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// A fresh registry is built by scanners that a process apart starts, none of this process's:
// a scanner this process started would wait on a pipe that any process started meanwhile,
// which inherits the open descriptors, could hold open.
TEST(MediaRuntime, AFreshRegistryIsBuiltByScannersOfAnotherProcess) {
  if (gst_is_initialized()) GTEST_SKIP() << "needs a process whose GStreamer is not yet set up";
  const testkit::TempDir dir("media-registry");
  const fs::path registry = dir.path() / "registry.bin";
  const fs::path parents = dir.path() / "scanners-started-by";
  const fs::path scanner = dir.path() / "scanner";
  {
    std::ofstream out(scanner);
    out << "#!/bin/sh\necho $PPID >> '" << parents.string() << "'\nexec '" ORVANE_GST_SCANNER
           "' \"$@\"\n";
  }
  fs::permissions(scanner, fs::perms::owner_all);
  ::setenv("GST_REGISTRY", registry.c_str(), 1);
  ::setenv("GST_PLUGIN_SCANNER", scanner.c_str(), 1);
  ASSERT_TRUE(ensure_gstreamer().ok());
  EXPECT_TRUE(fs::exists(registry));
  std::ifstream in(parents);
  std::vector<long> started_by;
  for (long pid; in >> pid;) started_by.push_back(pid);
  EXPECT_FALSE(started_by.empty()) << "no scanner was started";
  for (const long pid : started_by) EXPECT_NE(pid, static_cast<long>(::getpid()));
}

TEST(MediaRuntime, InitialisesFromAnyThreadAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&ok, i] { ok[i] = ensure_gstreamer().ok() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

// The sockets of this process bound to the UPnP discovery port (1900), by the inodes of
// its descriptors.
int own_sockets_on_port_1900() {
  std::set<std::string> inodes;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  int n = 0;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode;
      if (local.size() > 5 && local.substr(local.size() - 5) == ":076C" && inodes.count(inode)) ++n;
    }
  }
  return n;
}

// A sending WebRTC element gathers its candidates without looking for a router to map
// ports on: no discovery socket is opened.
TEST(MediaRuntime, AWebrtcAgentGathersWithoutLookingForARouter) {
  ASSERT_TRUE(ensure_gstreamer().ok());
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "videotestsrc is-live=true ! vp8enc deadline=1 ! rtpvp8pay ! "
      "application/x-rtp,media=video,encoding-name=VP8,payload=96 ! webrtcbin name=w",
      &err);
  ASSERT_TRUE(pipeline != nullptr && err == nullptr) << (err ? err->message : "");
  GstElement* webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "w");
  ASSERT_NE(webrtc, nullptr);
  EXPECT_TRUE(turn_off_ice_port_mapping(webrtc));
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstPromise* offered = gst_promise_new();
  g_signal_emit_by_name(webrtc, "create-offer", nullptr, offered);
  ASSERT_EQ(gst_promise_wait(offered), GST_PROMISE_RESULT_REPLIED);
  const GValue* offer = gst_structure_get_value(gst_promise_get_reply(offered), "offer");
  ASSERT_NE(offer, nullptr);
  g_signal_emit_by_name(webrtc, "set-local-description", g_value_get_boxed(offer), nullptr);
  gst_promise_unref(offered);
  // Gathering ends (its state "complete") within a few seconds on the host's addresses.
  int gathering = 0;
  for (int i = 0; i < 100 && gathering != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g_object_get(webrtc, "ice-gathering-state", &gathering, nullptr);
  }
  EXPECT_EQ(gathering, 2);
  EXPECT_EQ(own_sockets_on_port_1900(), 0);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(webrtc);
  gst_object_unref(pipeline);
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
