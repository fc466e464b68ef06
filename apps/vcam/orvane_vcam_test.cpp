// The camera plug-in as camera applications meet it: gst-launch-1.0 and
// gst-device-monitor-1.0 load it from the build's vcam-filter folder, with sections of the
// test's own (ORVANE_VCAM_TAG) and a GStreamer registry in the test's folder.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/vcam_feed/vcam_feed.hpp"
#include "platform/vcam_feed/vcam_sections.hpp"

namespace {

namespace vcam = orvane::platform::vcam;
using namespace std::chrono_literals;
using orvane::testkit::EnvScope;
using orvane::testkit::TempDir;

struct Ran {
  int status = -1;
  std::string output;
};

// Runs a shell command line and gathers what it prints.
Ran run(const std::string& command) {
  Ran r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The PTS of every buffer identity saw, in nanoseconds.
std::vector<std::uint64_t> pts_of(const std::string& output) {
  std::vector<std::uint64_t> out;
  static const std::regex re(R"(pts: (\d+):(\d\d):(\d\d)\.(\d{9}))");
  for (std::sregex_iterator it(output.begin(), output.end(), re), end; it != end; ++it) {
    const auto& m = *it;
    out.push_back(((std::stoull(m[1]) * 60 + std::stoull(m[2])) * 60 + std::stoull(m[3])) *
                      1'000'000'000ull +
                  std::stoull(m[4]));
  }
  return out;
}

class VcamPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("GST_PLUGIN_PATH", ORVANE_VCAM_DIR);
    env.set("GST_REGISTRY", (dir.path() / "registry.bin").string());
    env.set("HOME", dir.path().string());
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
    env.set("ORVANE_VCAM_TAG", "vcam-test-" + std::to_string(::getpid()));
  }
  void TearDown() override { orvane::platform::remove_vcam_sections(); }

  // Streams `buffers` frames into out.raw; identity reports each buffer's PTS.
  Ran stream(int buffers) {
    return run("gst-launch-1.0 -v orvanevcamsrc num-buffers=" + std::to_string(buffers) +
               " ! identity silent=false ! filesink location=" + (dir.path() / "out.raw").string());
  }
  std::vector<std::uint8_t> last_frame() {
    auto bytes = read_file(dir.path() / "out.raw");
    if (bytes.size() < vcam::kFrameBytes) return {};
    return {bytes.end() - vcam::kFrameBytes, bytes.end()};
  }

  TempDir dir{"orvane-vcam"};
  EnvScope env;
};

TEST_F(VcamPlugin, StreamsThePlaceholderWithoutASectionAtThirtyFramesASecond) {
  const Ran r = stream(4);
  ASSERT_EQ(r.status, 0) << r.output;
  const auto pts = pts_of(r.output);
  ASSERT_EQ(pts.size(), 4u) << r.output;
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i], i * 33'333'300ull);
  const auto bytes = read_file(dir.path() / "out.raw");
  ASSERT_EQ(bytes.size(), 4 * vcam::kFrameBytes);
  for (std::size_t i = 0; i < bytes.size(); i += 4)
    ASSERT_TRUE(bytes[i] == 0x1C && bytes[i + 1] == 0x1A && bytes[i + 2] == 0x18 &&
                bytes[i + 3] == 0xFF)
        << "pixel " << i / 4;
}

bool placeholder(const std::uint8_t* frame) {
  for (std::size_t i = 0; i < vcam::kFrameBytes; i += 4)
    if (frame[i] != 0x1C || frame[i + 1] != 0x1A || frame[i + 2] != 0x18 || frame[i + 3] != 0xFF)
      return false;
  return true;
}

// Sections the camera must not show: wrong magic, another version, no frame yet; and a frame
// published once, which is shown at first and turns into the placeholder once it is 100 ms
// old.
TEST_F(VcamPlugin, ShowsThePlaceholderForUnusableSectionsAndStaleFrames) {
  struct Case {
    const char* name;
    const char* magic;
    std::uint32_t version;
    bool publish;
  };
  const Case cases[] = {
      {"wrong magic", "ORVX", 1, true},
      {"version 2", "ORV1", 2, true},
      {"no frame yet", "ORV1", 1, false},
      {"one frame, then nothing", "ORV1", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = orvane::platform::open_vcam_section(vcam::frames_name(), vcam::kFramesBytes);
    ASSERT_TRUE(m.ok()) << m.error_text();
    vcam::write_frames_header(m->data());
    if (c.publish) {
      ASSERT_TRUE(
          vcam::publish_frame(m->data(), std::vector<std::uint8_t>(vcam::kFrameBytes, 0x77)));
    }
    std::memcpy(m->data(), c.magic, 4);
    vcam::put_u32(m->data(), vcam::kVersionAt, c.version);
    const Ran r = stream(10);
    ASSERT_EQ(r.status, 0) << r.output;
    const auto bytes = read_file(dir.path() / "out.raw");
    ASSERT_EQ(bytes.size(), 10 * vcam::kFrameBytes);
    const bool shown = std::string(c.name) == "one frame, then nothing";
    EXPECT_EQ(placeholder(bytes.data()), !shown);
    if (shown) {
      EXPECT_EQ(bytes[0], 0x77);
    }
    EXPECT_TRUE(placeholder(bytes.data() + 9 * vcam::kFrameBytes));  // 300 ms on: stale
    orvane::platform::remove_vcam_sections();
  }
}

TEST_F(VcamPlugin, OffersOnlyBgra1280x720AtThirtyFramesASecond) {
  const Ran r =
      run("gst-launch-1.0 orvanevcamsrc num-buffers=1 ! "
          "video/x-raw,width=640,height=480 ! fakesink");
  EXPECT_NE(r.status, 0) << r.output;
  const Ran inspect = run("gst-inspect-1.0 orvanevcamsrc");
  ASSERT_EQ(inspect.status, 0) << inspect.output;
  EXPECT_NE(inspect.output.find("format: BGRA"), std::string::npos) << inspect.output;
  EXPECT_NE(inspect.output.find("framerate: 30/1"), std::string::npos) << inspect.output;
}

TEST_F(VcamPlugin, TheDeviceMonitorListsTheOrvaneCamera) {
  const Ran r = run("gst-device-monitor-1.0 Video/Source");
  EXPECT_NE(r.output.find("Orvane Camera"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("orvanevcamsrc"), std::string::npos) << r.output;
}

// The copy the desktop program installs for the user, named by its content, is found in
// GStreamer's plug-in folder of the user without any search path.
TEST_F(VcamPlugin, TheInstalledCopyLoadsFromTheUsersPluginFolder) {
  const auto folder = dir.path() / "data" / "gstreamer-1.0" / "plugins";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(ORVANE_VCAM_DIR) / "libgstorvanevcam.so",
                             folder / "libgstorvanevcam-0123456789abcdef.so");
  env.unset("GST_PLUGIN_PATH");
  const Ran r = run("gst-inspect-1.0 orvanevcamsrc");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("libgstorvanevcam-0123456789abcdef.so"), std::string::npos) << r.output;
}

// A Python publisher in the desktop program's place: the top half of its picture red, the
// bottom half blue, written bottom-up with the slot protocol; republished every 20 ms.
constexpr const char* kPublisher = R"PY(
import mmap, os, struct, sys, time, select
name = sys.argv[1]
size = 11059456
fd = os.open('/dev/shm/' + name, os.O_RDWR | os.O_CREAT, 0o600)
os.ftruncate(fd, size)
m = mmap.mmap(fd, size)
m[0:64] = b'ORV1' + struct.pack('<6I', 1, 1280, 720, 5120, 3, 0) + b'\0' * 36
red, blue = bytes([0, 0, 255, 255]) * 1280, bytes([255, 0, 0, 255]) * 1280
# stored bottom-up: the first 360 stored rows are the picture's bottom (blue) half
pixels = blue * 360 + red * 360
counter = 0
while True:
    slot = counter % 3
    at = 64 + slot * 3686464
    seq = struct.unpack_from('<I', m, at)[0]
    struct.pack_into('<I', m, at, seq + 1)
    m[at + 64:at + 64 + 3686400] = pixels
    struct.pack_into('<I', m, at, seq + 2)
    struct.pack_into('<I', m, 24, slot)
    counter += 1
    struct.pack_into('<Q', m, 32, counter)
    if counter == 1:
        print('ready', flush=True)
    if select.select([sys.stdin], [], [], 0.02)[0]:
        break
)PY";

TEST_F(VcamPlugin, StreamsWhatAPublisherWroteUprightAndHoldsASeatOnlyWhileStreaming) {
  auto feed = orvane::platform::shm_vcam_feed();
  auto viewers = feed->open_viewers();  // the desktop program's side of the seats
  ASSERT_TRUE(viewers.ok()) << viewers.error_text();
  const std::string name = vcam::frames_name().substr(1);
  orvane::testkit::LineChild publisher({"/usr/bin/python3", "-c", kPublisher, name});
  ASSERT_EQ(publisher.read_line(), "ready");

  std::atomic<int> most{0};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      most = std::max<int>(most, static_cast<int>((*viewers)->count()));
      std::this_thread::sleep_for(20ms);
    }
  });
  const Ran r = stream(30);
  done = true;
  watch.join();
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ((*viewers)->count(), 0);  // the seat was given back at the stop

  const auto pts = pts_of(r.output);
  ASSERT_EQ(pts.size(), 30u);
  for (std::size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], 33'333'300ull);
  const auto frame = last_frame();
  ASSERT_EQ(frame.size(), vcam::kFrameBytes);
  auto pixel = [&](std::size_t row, std::size_t col) {
    const auto* p = frame.data() + row * vcam::kStride + col * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 255, 255}));       // top: red
  EXPECT_EQ(pixel(359, 1279), (std::vector<int>{0, 0, 255, 255}));  // top: red
  EXPECT_EQ(pixel(360, 0), (std::vector<int>{255, 0, 0, 255}));     // bottom: blue
  EXPECT_EQ(pixel(719, 1279), (std::vector<int>{255, 0, 0, 255}));  // bottom: blue
}

}  // namespace
