#include "platform/folders/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace orvane::platform {
namespace {
namespace fs = std::filesystem;

// Sets environment variables for one test and puts them back afterwards.
class EnvScope {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first, it->second->c_str(), 1); else ::unsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(Folders, DefaultsBelowHome) {
  EnvScope env;
  env.set("HOME", "/tmp/h");
  env.set("XDG_DATA_HOME", nullptr);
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
  fs::path cfg = fs::temp_directory_path() / ("orvane-cfg-" + std::to_string(::getpid()));
  fs::create_directories(cfg);
  std::ofstream(cfg / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
                                           "XDG_PICTURES_DIR=\"/srv/pics\"\n";
  EnvScope env;
  env.set("HOME", "/tmp/h");
  env.set("XDG_DATA_HOME", "/d");
  env.set("XDG_STATE_HOME", "/s");
  env.set("XDG_CONFIG_HOME", cfg.c_str());
  auto f = user_folders();
  fs::remove_all(cfg);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->data, "/d/orvane");
  EXPECT_EQ(f->logs, "/s/orvane/logs");
  EXPECT_EQ(f->downloads, "/tmp/h/Fetched");
  EXPECT_EQ(f->pictures, "/srv/pics");
}

}  // namespace
}  // namespace orvane::platform
