#include "platform/folders/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;

using testkit::EnvScope;

TEST(Folders, DefaultsBelowHome) {
  EnvScope env;
  env.set("HOME", "/tmp/h");
  env.unset("XDG_DATA_HOME");
  env.set("XDG_STATE_HOME", "relative/ignored");
  env.set("XDG_CONFIG_HOME", "/nonexistent-config");
  auto f = user_folders();
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->data, "/tmp/h/.local/share/orvane");
  EXPECT_EQ(f->logs, "/tmp/h/.local/state/orvane/logs");
  EXPECT_EQ(f->downloads, "/tmp/h/Downloads");
  EXPECT_EQ(f->pictures, "/tmp/h/Pictures");
}

TEST(Folders, XdgVariablesAndUserDirs) {
  const testkit::TempDir cfg_dir("orvane-cfg");
  const fs::path& cfg = cfg_dir.path();
  std::ofstream(cfg / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
                                           "XDG_PICTURES_DIR=\"/srv/pics\"\n";
  EnvScope env;
  env.set("HOME", "/tmp/h");
  env.set("XDG_DATA_HOME", "/d");
  env.set("XDG_STATE_HOME", "/s");
  env.set("XDG_CONFIG_HOME", cfg.c_str());
  auto f = user_folders();
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->data, "/d/orvane");
  EXPECT_EQ(f->logs, "/s/orvane/logs");
  EXPECT_EQ(f->downloads, "/tmp/h/Fetched");
  EXPECT_EQ(f->pictures, "/srv/pics");
}

TEST(Folders, TheDownloadsFolderIsMadeWhenMissing) {
  const testkit::TempDir home("orvane-home");
  EnvScope env;
  env.set("HOME", home.path().c_str());
  env.set("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
  // No user-dirs.dirs: "Downloads" at home.
  auto made = downloads_folder();
  ASSERT_TRUE(made.ok()) << made.error_text();
  EXPECT_EQ(*made, home.path() / "Downloads");
  EXPECT_TRUE(fs::is_directory(*made));
  // The desktop's own setting, with a folder not there yet.
  fs::create_directories(home.path() / ".config");
  std::ofstream(home.path() / ".config/user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched/Here\"\n";
  made = downloads_folder();
  ASSERT_TRUE(made.ok()) << made.error_text();
  EXPECT_EQ(*made, home.path() / "Fetched/Here");
  EXPECT_TRUE(fs::is_directory(*made));
  // A file in its place: no folder, said so.
  std::ofstream(home.path() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/plain\"\n";
  std::ofstream(home.path() / "plain") << "x";
  EXPECT_EQ(downloads_folder().error_text().rfind("no Downloads folder: ", 0), 0u);
}

}  // namespace
}  // namespace orvane::platform
