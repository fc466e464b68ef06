#include "app/app_folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

TEST(AppFolders, TheNewestEntryIsRevealedOrElseTheFolder) {
  testkit::TempDir dir("orvane-reveal");
  EXPECT_EQ(newest_entry(dir.path()), dir.path());
  EXPECT_EQ(newest_entry(dir.path() / "missing"), dir.path() / "missing");
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    int age_s;
    bool folder;
  } entries[] = {{"orvane.2026-01-01.log", 300, false},
                 {".hidden", 10, false},
                 {"capture-b", 100, true},
                 {"orvane.2026-01-02.log", 200, false}};
  for (const auto& e : entries) {
    const fs::path p = dir.path() / e.name;
    if (e.folder) {
      fs::create_directory(p);
    } else {
      ASSERT_TRUE(base::write_file_atomic(p, "x").ok());
    }
    fs::last_write_time(p, now - std::chrono::seconds(e.age_s));
  }
  // Hidden entries count too.
  EXPECT_EQ(newest_entry(dir.path()), dir.path() / ".hidden");
  fs::remove(dir.path() / ".hidden");
  EXPECT_EQ(newest_entry(dir.path()), dir.path() / "capture-b");
}

TEST(AppFolders, AFactoryResetErasesTheDataAndRestartsInOrder) {
  testkit::TempDir root("orvane-reset");
  const fs::path data = root.path() / "data";
  const fs::path logs = root.path() / "logs";
  fs::create_directories(data / "captures" / "capture-1");
  fs::create_directories(logs);
  ASSERT_TRUE(base::write_file_atomic(data / "identity.json", "{}").ok());
  ASSERT_TRUE(base::write_file_atomic(logs / "orvane.log", "kept").ok());

  std::vector<std::string> steps;
  FactoryResetSteps s;
  s.disable_autostart = [&]() -> Status {
    steps.push_back("autostart");
    return fail("no entry to remove");  // only logged
  };
  s.data_folder = [&]() -> Result<fs::path> { return data; };
  s.close_data = [&] {
    steps.push_back(fs::exists(data) ? "close before erase" : "close after erase");
  };
  s.restart = [&] { steps.push_back(fs::exists(data) ? "restart too early" : "restart"); };
  ASSERT_TRUE(factory_reset(s).ok());
  EXPECT_EQ(steps, (std::vector<std::string>{"autostart", "close before erase", "restart"}));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_TRUE(fs::exists(logs / "orvane.log"));

  // Nothing to erase: the restart follows all the same.
  steps.clear();
  ASSERT_TRUE(factory_reset(s).ok());
  EXPECT_EQ(steps, (std::vector<std::string>{"autostart", "restart"}));

  // A data folder that cannot be named: nothing is erased and nothing restarts.
  steps.clear();
  s.data_folder = []() -> Result<fs::path> { return fail("no home folder"); };
  EXPECT_EQ(factory_reset(s).error_text(), "no home folder");
  EXPECT_EQ(steps, (std::vector<std::string>{"autostart"}));
}

// An erase that meets a file it cannot remove: the system's text, no restart, and the store
// opened again at its place.
TEST(AppFolders, AFailedEraseAnswersItsTextReopensTheStoreAndDoesNotRestart) {
  testkit::TempDir root("orvane-reset");
  const fs::path data = root.path() / "data";
  fs::create_directories(data / "kept");
  ASSERT_TRUE(base::write_file_atomic(data / "kept" / "pinned", "x").ok());
  // Immutable for root too; a folder without write permission for anyone else.
  const std::string pinned = (data / "kept" / "pinned").string();
  const bool immutable = std::system(("chattr +i '" + pinned + "' 2>/dev/null").c_str()) == 0;
  if (!immutable) fs::permissions(data / "kept", fs::perms::owner_read | fs::perms::owner_exec);
  struct Unpin {
    std::string file;
    fs::path folder;
    bool immutable;
    ~Unpin() {
      if (immutable) (void)std::system(("chattr -i '" + file + "'").c_str());
      std::error_code ec;
      fs::permissions(folder, fs::perms::owner_all, ec);
    }
  } unpin{pinned, data / "kept", immutable};
  if (!immutable && ::geteuid() == 0) GTEST_SKIP() << "root without chattr can remove anything";

  std::vector<std::string> steps;
  FactoryResetSteps s;
  s.data_folder = [&]() -> Result<fs::path> { return data; };
  s.close_data = [&] { steps.push_back("close"); };
  s.reopen_data = [&] { steps.push_back("reopen"); };
  s.restart = [&] { steps.push_back("restart"); };
  const Status st = factory_reset(s);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error_text().find("ermi"), std::string::npos) << st.error_text();
  EXPECT_EQ(steps, (std::vector<std::string>{"close", "reopen"}));
  EXPECT_TRUE(fs::exists(data / "kept" / "pinned"));
}

}  // namespace
}  // namespace orvane::app
