// Runs the built desktop program against a private home folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "identity/identity.hpp"
#include "orvane/base/time.hpp"
#include "store/store.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DesktopProgram, FirstRunMakesFoldersLogAndStoreThenStopsOnSigterm) {
  fs::path home = fs::temp_directory_path() / ("orvane-app-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  fs::path data = home / ".local/share/orvane";
  fs::path logs = home / ".local/state/orvane/logs";
  fs::path log_file = logs / ("orvane." + orvane::base::utc_date(std::chrono::system_clock::now()) + ".log");

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("ORVANE_LOG");
    ::execl(ORVANE_EXE, ORVANE_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool ready = false;
  for (int i = 0; i < 200 && !ready; ++i) {
    ready = slurp(log_file).find("app directories ready") != std::string::npos &&
            fs::exists(data / "store.sqlite");
    if (!ready) std::this_thread::sleep_for(25ms);
  }
  std::this_thread::sleep_for(100ms);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  struct stat st {};
  ASSERT_EQ(::stat((data / "store.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto conn = orvane::store::Connection::open((data / "store.sqlite").string());
  ASSERT_TRUE(conn.ok());
  auto prepared = orvane::store::Statement::prepare(*conn, "PRAGMA journal_mode");
  ASSERT_TRUE(prepared.ok());
  ASSERT_TRUE(prepared->step().value_or(false));
  EXPECT_EQ(prepared->column_text(0).value_or(""), "wal");
  auto tables = orvane::store::Statement::prepare(
      *conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  ASSERT_TRUE(tables.ok());
  ASSERT_TRUE(tables->step().value_or(false));
  EXPECT_EQ(tables->column_int64(0).value_or(0), 13);
  EXPECT_NE(slurp(log_file).find("data_dir=" + data.string()), std::string::npos);

  // The host identity was created beside the store, readable by the owner only.
  ASSERT_EQ(::stat((data / "identity.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto id = orvane::identity::load_identity(data);
  ASSERT_TRUE(id.ok());
  EXPECT_NE(slurp(data / "identity.json").find(id->host_id), std::string::npos);
  fs::remove_all(home);
}

TEST(DesktopProgram, TheMachineNameComesFromTheUserName) {
  struct Case {
    const char* user;
    const char* username;
    const char* name;
  };
  const Case cases[] = {
      {"ada", "bob", "ada's computer"},
      {nullptr, "bob", "bob's computer"},
      {"", "bob", "Orvane Host"},
      {nullptr, nullptr, "Orvane Host"},
      {nullptr, "", "Orvane Host"},
  };
  const std::string saved_user = std::getenv("USER") ? std::getenv("USER") : "";
  for (const auto& c : cases) {
    c.user ? ::setenv("USER", c.user, 1) : ::unsetenv("USER");
    c.username ? ::setenv("USERNAME", c.username, 1) : ::unsetenv("USERNAME");
    EXPECT_EQ(orvane::app::default_machine_name(), c.name);
  }
  ::setenv("USER", saved_user.c_str(), 1);
  ::unsetenv("USERNAME");
}

}  // namespace
