// The Debian package of this build, unpacked into a throwaway root as apt would lay it out:
// the program named by the application menu's entry starts from the root, shows the Settings
// window and runs from the package's own folder, and GStreamer finds the camera plug-in in
// the root's plug-in folder without being told where to look beyond that folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The value of `key` in the desktop entry's main group.
std::string entry_value(const fs::path& entry, const std::string& key) {
  std::ifstream in(entry);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

}  // namespace

TEST(Journey, TheInstalledPackageStartsFromItsMenuEntryAndGStreamerFindsItsCamera) {
  orvane::testkit::TempDir work{"orvane-journey-package"};
  const fs::path root = work.path() / "root";

  std::string deb;
  {
    const auto made = run_command(shell_quoted(ORVANE_PACKAGE_SCRIPT) + " --no-build --out " +
                                  shell_quoted(work.path().string()) + " " +
                                  shell_quoted(ORVANE_BUILD_DIR) + " 2>&1");
    ASSERT_TRUE(made.ok()) << made.out;
    const std::string out = chomp(made.out);
    deb = out.substr(out.rfind('\n') + 1);
    const auto unpacked =
        run_command("dpkg-deb -x " + shell_quoted(deb) + " " + shell_quoted(root.string()) + " 2>&1");
    ASSERT_TRUE(unpacked.ok()) << unpacked.out;
  }

  // The menu's entry names the program by its name alone: the root's bin/ is where PATH finds it.
  const fs::path entry = root / "usr/share/applications/orvane.desktop";
  const std::string exec = entry_value(entry, "Exec");
  ASSERT_EQ(exec, "orvane") << "the entry's Exec line: " << exec;
  ASSERT_EQ(entry_value(entry, "Icon"), "orvane");
  ASSERT_TRUE(fs::exists(root / "usr/share/icons/hicolor/48x48/apps/orvane.png"));
  const fs::path program = root / "usr/bin" / exec;

  Journey j(program, ORVANE_JOURNEY_TOOLS);
  j.start();

  j.step("the program of the menu entry shows the Settings window", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching("Orvane Settings").ok(); }, 60s))
        << j.accessible_tree() << j.log_tail(40);
  });

  j.step("it runs from the package's folder, with the package's GPU library beside it", [&] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(j.pid()) + "/exe", ec);
    EXPECT_EQ(exe, fs::canonical(root / "usr/libexec/orvane/orvane")) << ec.message();
    EXPECT_TRUE(fs::exists(root / "usr/libexec/orvane/libwebgpu_wrapper.so"));
  });

  j.step("GStreamer lists the camera plug-in from the root's plug-in folder", [&] {
    const auto inspected = run_command(
        "env GST_PLUGIN_SYSTEM_PATH_1_0=" +
        shell_quoted((root / "usr/lib/x86_64-linux-gnu/gstreamer-1.0").string()) +
        " GST_PLUGIN_PATH_1_0= GST_REGISTRY_1_0=" +
        shell_quoted((work.path() / "registry.bin").string()) +
        " gst-inspect-1.0 orvanevcamsrc 2>&1");
    ASSERT_TRUE(inspected.ok()) << inspected.out;
    EXPECT_NE(inspected.out.find("Orvane Camera"), std::string::npos) << inspected.out;
  });
}
