// Revealing a folder and waiting to know whether anything showed it: without a file manager
// on the session bus, xdg-open's end on the folder decides.
#include "platform/shell/linux/opener_linux.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::platform::shell {
namespace {

namespace fs = std::filesystem;

// A stand-in xdg-open that notes its argument and ends with `status`, first on PATH, with no
// session bus to ask.
class RevealAndWait : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "no-bus").string()).c_str(), 1);
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
    fs::create_directories(dir_.path() / "data" / "logs");
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
  void opener_ends_with(int status) {
    const fs::path script = dir_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << (dir_.path() / "asked").string()
                          << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string asked() {
    std::ifstream in(dir_.path() / "asked");
    std::string line;
    std::getline(in, line);
    return line;
  }
  testkit::TempDir dir_{"orvane-reveal"};
  std::string saved_path_;
};

TEST_F(RevealAndWait, AFolderNobodyOpenedSaysSoAndOneOpenedAnswersNothing) {
  const fs::path item = dir_.path() / "data" / "logs";
  opener_ends_with(3);
  const Status none = reveal_in_file_manager_and_wait(item);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error_text(), "No file manager opened " + item.string());
  EXPECT_EQ(asked(), (dir_.path() / "data").string());

  opener_ends_with(0);
  EXPECT_TRUE(reveal_in_file_manager_and_wait(item).ok());

  EXPECT_EQ(reveal_in_file_manager_and_wait(dir_.path() / "gone").error_text(),
            "cannot reveal " + (dir_.path() / "gone").string() + ": no such file");
}

// An address goes to xdg-open, which runs on its own; an argument xdg-open would take as an
// option of its own is refused.
TEST_F(RevealAndWait, AnAddressIsHandedToXdgOpenAndAnOptionIsNot) {
  opener_ends_with(0);
  ASSERT_TRUE(open_with_desktop("https://example.invalid/page").ok());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (asked().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(asked(), "https://example.invalid/page");
  EXPECT_EQ(open_with_desktop("--manual").error_text(), "not a URL: --manual");
}

}  // namespace
}  // namespace orvane::platform::shell
