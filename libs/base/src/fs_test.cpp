#include "orvane/base/fs.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>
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

TEST_F(FsTest, KeptModesAndWritesThroughLinks) {
  const WriteOptions kept{.keep_mode = true, .through_links = true};
  struct stat st {};
  // The replaced file's own mode stays, whatever the umask would give a new one.
  auto secret = dir_ / "keys.json";
  ASSERT_TRUE(write_file_atomic(secret, "{}").ok());
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomic(secret, "{\"a\":1}", kept).ok());
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A link (relative, through a second link) stays a link; its final file gets the text.
  fs::create_directories(dir_ / "real");
  auto real = dir_ / "real" / "settings.json";
  ASSERT_TRUE(write_file_atomic(real, "old").ok());
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real/settings.json", dir_ / "middle.json");
  fs::create_symlink(dir_ / "middle.json", dir_ / "link.json");
  ASSERT_TRUE(write_file_atomic(dir_ / "link.json", "new", kept).ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "middle.json"));
  EXPECT_EQ(*read_file(real), "new");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A link to a file not made yet makes that file; a loop is refused.
  fs::create_symlink("real/later.json", dir_ / "later.json");
  ASSERT_TRUE(write_file_atomic(dir_ / "later.json", "x", kept).ok());
  EXPECT_EQ(*read_file(dir_ / "real" / "later.json"), "x");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  EXPECT_FALSE(write_file_atomic(dir_ / "loop-a", "x", kept).ok());
  // Without the option the link itself is replaced by a file.
  ASSERT_TRUE(write_file_atomic(dir_ / "link.json", "plain").ok());
  EXPECT_FALSE(fs::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(*read_file(real), "new");
  // No temporary file is left anywhere.
  for (auto& e : fs::recursive_directory_iterator(dir_)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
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

TEST_F(FsTest, TemporaryNamesAndFailureTexts) {
  const std::string name = temporary_name_for(dir_ / "manifest.json");
  ASSERT_EQ(name.size(), std::string(".manifest.json.tmp-").size() + 8);
  EXPECT_EQ(name.rfind(".manifest.json.tmp-", 0), 0u);
  for (char c : name.substr(19)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_NE(temporary_name_for(dir_ / "a"), temporary_name_for(dir_ / "a"));

  struct Case {
    fs::path target;
    std::string prefix;  // the failure text starts with it
  };
  const Case cases[] = {
      {fs::path("/"), "path has no parent"},
      {fs::path(), "path has no parent"},
      {dir_ / "missing" / "f.json", "writing " + (dir_ / "missing").string() + "/.f.json.tmp-"},
  };
  for (const auto& c : cases) {
    auto st = write_file_atomic(c.target, "x");
    ASSERT_FALSE(st.ok()) << c.target;
    EXPECT_EQ(st.error_text().rfind(c.prefix, 0), 0u) << st.error_text();
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  // A folder in the target's place cannot be renamed over: the target keeps what it was and
  // no temporary file stays behind.
  fs::create_directories(dir_ / "taken" / "inside");
  auto taken = write_file_atomic(dir_ / "taken", "x");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error_text().rfind("renaming into " + (dir_ / "taken").string() + ": ", 0), 0u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(FsTest, BareNamesAreWrittenInTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  auto st = write_file_atomic("bare.txt", "b");
  fs::current_path(before);
  ASSERT_TRUE(st.ok()) << st.error_text();
  EXPECT_EQ(*read_file(dir_ / "bare.txt"), "b");
}

TEST_F(FsTest, ContextsNameTheFile) {
  auto read = with_reading_context(Result<std::string>(fail("No such file or directory")),
                                   dir_ / "x");
  EXPECT_EQ(read.error_text(), "reading " + (dir_ / "x").string() + ": No such file or directory");
  EXPECT_EQ(with_writing_context(fail("Disk full"), "a/b").error_text(), "writing a/b: Disk full");
  EXPECT_EQ(with_parsing_context(Result<int>(fail("expected value at line 1 column 1")), "c")
                .error_text(),
            "parsing c: expected value at line 1 column 1");
  EXPECT_TRUE(with_writing_context(Status{}, "a").ok());
}

TEST_F(FsTest, NewestFolderEntry) {
  EXPECT_FALSE(newest_folder_entry(dir_).has_value());
  EXPECT_FALSE(newest_folder_entry(dir_ / "missing").has_value());
  fs::create_directories(dir_ / "old");
  fs::create_directories(dir_ / "new");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir_ / "old", now - std::chrono::hours(1));
  fs::last_write_time(dir_ / "new", now);
  EXPECT_EQ(newest_folder_entry(dir_), dir_ / "new");
}

// A descriptor opened without close-on-exec no longer goes on into a program exec starts;
// the standard streams still do.
TEST(Descriptors, EveryOneFromThreeOnIsMarkedCloseOnExec) {
  const int open_one = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open_one, 3);
  ASSERT_EQ(::fcntl(open_one, F_GETFD) & FD_CLOEXEC, 0);
  close_on_exec_from_3();
  EXPECT_NE(::fcntl(open_one, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(2, F_GETFD) & FD_CLOEXEC, 0);
  ::close(open_one);
}

// A program about to start itself again leaves no child behind: one that ended and was never
// waited for, one that still runs, and one that will not end when asked are all gone, none
// of them defunct. Played out in a process of its own, whose children these are.
TEST(Children, EveryChildIsReapedBeforeTheProgramStartsAgain) {
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    const auto child = [](auto body) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        body();
        ::_exit(0);
      }
      return pid;
    };
    child([] {});                                        // ends at once
    child([] { ::pause(); });                            // runs until asked
    child([] {                                           // will not end when asked
      ::signal(SIGTERM, SIG_IGN);
      ::pause();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (child_processes().size() != 3) ::_exit(2);
    end_child_processes(std::chrono::milliseconds(300));
    if (!child_processes().empty()) ::_exit(3);
    ::_exit(::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvane::base
