#include "orvane/base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace orvane::base {
namespace {
namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orvane-fs-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FsTest, WritesWholeReplacesAndLeavesNoTemporaryFiles) {
  auto p = dir_ / "a.json";
  ASSERT_TRUE(write_file_atomic(p, "one").ok());
  ASSERT_TRUE(write_file_atomic(p, "two").ok());
  EXPECT_EQ(*read_file(p), "two");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(FsTest, PrivateFilesAreOwnerOnly) {
  auto p = dir_ / "secret";
  ASSERT_TRUE(write_file_atomic(p, "k", {.private_mode = true}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(ensure_dir(dir_ / "x" / "y", true).ok());
  ASSERT_EQ(::stat((dir_ / "x" / "y").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FsTest, FailedWriteLeavesTargetUntouched) {
  auto p = dir_ / "missing-folder" / "f";
  auto st = write_file_atomic(p, "x");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error_text().find("missing-folder"), std::string::npos);
  EXPECT_FALSE(read_file(dir_ / "nope").ok());
}

TEST_F(FsTest, AFolderIsNotReadAsAnEmptyFile) {
  auto read = read_file(dir_);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error_text(), "reading " + dir_.string() + ": Is a directory");
  ASSERT_TRUE(write_file_atomic(dir_ / "empty", "").ok());
  EXPECT_EQ(read_file(dir_ / "empty").value_or("x"), "");
}

TEST_F(FsTest, WideModesAreNarrowedAndNarrowOnesKept) {
  struct Case {
    unsigned before, after;
  } cases[] = {{0644, 0600}, {0777, 0600}, {0666, 0600}, {0600, 0600}, {0400, 0400}};
  const auto p = dir_ / "f";
  ASSERT_TRUE(write_file_atomic(p, "x").ok());
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(p.c_str(), c.before), 0);
    ASSERT_TRUE(restrict_file_mode(p, 0600).ok());
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
  }
  EXPECT_FALSE(restrict_file_mode(dir_ / "missing", 0600).ok());
  // A folder made private, and one that already is, are both fine; a file in the way is not.
  ASSERT_TRUE(ensure_dir(dir_ / "d", true).ok());
  ASSERT_TRUE(ensure_dir(dir_ / "d", true).ok());
  auto blocked = ensure_dir(p, true);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error_text(), "creating " + p.string() + ": Not a directory");
}

}  // namespace
}  // namespace orvane::base
