// The "orvane" command under a temporary HOME: installing, the status, the script running a
// stand-in companion, the session environment's PATH entry and a foreign file left alone.
#include "mcp/command_shim.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "commands/test_support.hpp"
#include "mcp/agent_setup.hpp"
#include "mcp/commands.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::mcp {
namespace {

class CommandShim : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    bin_ = home_.path() / ".local" / "bin";
    shim_ = bin_ / "orvane";
    env_ = home_.path() / ".config" / "environment.d" / "60-orvane.conf";
    // A stand-in companion in a folder whose name sh would otherwise split and expand.
    const fs::path dir = home_.path() / "app's $(dir) `x`";
    fs::create_directories(dir);
    sidecar_ = dir / "orvane_cli";
    ASSERT_TRUE(base::write_file_atomic(
                    sidecar_, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n")
                    .ok());
    fs::permissions(sidecar_, static_cast<fs::perms>(0755));
  }
  void TearDown() override {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::string read(const fs::path& p) { return base::read_file(p).value_or("<missing>"); }

  // Runs the shim with `args` and answers what it printed.
  std::string run_shim(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      std::vector<char*> argv{const_cast<char*>(shim_.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(shim_.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
  }

  testkit::TempDir home_;
  fs::path bin_, shim_, env_, sidecar_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(CommandShim, InstallWritesTheScriptThatRunsTheCompanion) {
  const auto answer = install_command(sidecar_);
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->dump(), nlohmann::ordered_json({{"supported", true},
                                                     {"available", true},
                                                     {"installed", true},
                                                     {"stale", false},
                                                     {"path", shim_.string()},
                                                     {"onPath", true},
                                                     {"needsNewShell", true},
                                                     {"inApplications", true},
                                                     {"sidecar", sidecar_.string()}})
                                .dump());
  EXPECT_EQ(read(shim_), "#!/bin/sh\n"
                         "# orvane-cli shim v1 \u2014 managed by Orvane, safe to delete\n"
                         "# orvane-cli target: " + sidecar_.string() + "\n"
                         "exec '" + (home_.path() / "app'\\''s $(dir) `x`/orvane_cli").string() +
                         "' \"$@\"\n");
  struct stat st{};
  ASSERT_EQ(::stat(shim_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The session's PATH keeps what it had and gains the folder.
  EXPECT_EQ(read(env_), "# The orvane command's folder, added by Orvane.\nPATH=${PATH}:" +
                            bin_.string() + "\n");

  EXPECT_EQ(run_shim({"two words", "it's \"quoted\"", "$HOME", "*"}),
            "[two words]\n[it's \"quoted\"]\n[$HOME]\n[*]\n");

  // Once the folder is on this process's PATH no new terminal is needed.
  ::setenv("PATH", ("/usr/bin:" + bin_.string() + "/").c_str(), 1);
  const json::Value now = command_install(sidecar_);
  EXPECT_EQ(now["onPath"], true);
  EXPECT_EQ(now["needsNewShell"], false);
}

TEST_F(CommandShim, StatusReportsAMissingTargetAsStale) {
  ASSERT_TRUE(install_cli_shim(home_.path() / "gone" / "orvane_cli").ok());
  EXPECT_TRUE(shim_status()->stale);
  // A shim without its target line names nothing: stale too.
  ASSERT_TRUE(base::write_file_atomic(shim_, "#!/bin/sh\n" + std::string(kShimHeader) + "\n").ok());
  ASSERT_TRUE(read_shim().has_value());
  EXPECT_FALSE(read_shim()->target.has_value());
  EXPECT_TRUE(shim_status()->stale);
  // Installing again rewrites it with the current target.
  ASSERT_TRUE(install_command(sidecar_).ok());
  EXPECT_EQ(read_shim()->target, sidecar_);
  EXPECT_FALSE(shim_status()->stale);
}

TEST_F(CommandShim, EnvironmentFileEditingKeepsEveryOtherLine) {
  const std::string before = "# mine\nLANG=C\nPATH=/opt/x:$PATH";
  ASSERT_TRUE(base::ensure_dir(env_.parent_path()).ok());
  ASSERT_TRUE(base::write_file_atomic(env_, before).ok());
  fs::permissions(env_, static_cast<fs::perms>(0600));
  ASSERT_TRUE(install_command(sidecar_).ok());
  const std::string added = "# mine\nLANG=C\nPATH=/opt/x:$PATH:" + bin_.string() + "\n";
  EXPECT_EQ(read(env_), added);
  EXPECT_EQ(fs::status(env_).permissions() & fs::perms::mask, static_cast<fs::perms>(0600));
  // A second install adds nothing.
  ASSERT_TRUE(install_command(sidecar_).ok());
  EXPECT_EQ(read(env_), added);

  const auto gone = uninstall_command(sidecar_);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ((*gone)["installed"], false);
  EXPECT_EQ((*gone)["path"], "");
  EXPECT_FALSE(fs::exists(shim_));
  EXPECT_TRUE(fs::is_directory(bin_));
  EXPECT_EQ(read(env_), "# mine\nLANG=C\nPATH=/opt/x:$PATH\n");
  // Nothing left to remove: the status, no error.
  EXPECT_TRUE(uninstall_command(std::nullopt).ok());

  // Removal drops every entry naming the folder and keeps the others, blank ones too.
  ASSERT_TRUE(install_cli_shim(sidecar_).ok());
  ASSERT_TRUE(write_user_path("/a::$HOME/.local/bin:/b:" + bin_.string() + "/"));
  ASSERT_TRUE(remove_cli_shim().ok());
  EXPECT_EQ(read_user_path().text, "/a::/b");

  // XDG_CONFIG_HOME moves the file.
  ::setenv("XDG_CONFIG_HOME", (home_.path() / "cfg").c_str(), 1);
  ASSERT_TRUE(install_command(sidecar_).ok());
  EXPECT_EQ(
      read(home_.path() / "cfg/environment.d/60-orvane.conf"),
      "# The orvane command's folder, added by Orvane.\nPATH=${PATH}:" + bin_.string() + "\n");
}

TEST_F(CommandShim, RecognisesTheEntriesThatNameTheFolder) {
  const fs::path home = home_.path();
  struct Case {
    std::string value;
    bool names;
  } cases[] = {
      {"$HOME/.local/bin:${PATH}", true},
      {"${PATH}:${HOME}/.local/bin/", true},
      {"~/.local/bin", true},
      {"/usr/bin:" + (home / ".local/bin").string(), true},
      {"$HOME/.local/BIN:$PATH", false},
      {"$HOME/.local/bin2", false},
      {"$HOMEX/.local/bin", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user_path_has_folder(c.value, home / ".local" / "bin"), c.names) << c.value;
  }
  // With the folder named already, install leaves the file alone.
  ASSERT_TRUE(base::ensure_dir(env_.parent_path()).ok());
  ASSERT_TRUE(base::write_file_atomic(env_, "PATH=" + cases[0].value + "\n").ok());
  ASSERT_TRUE(install_command(sidecar_).ok());
  EXPECT_EQ(read(env_), "PATH=" + cases[0].value + "\n");
  EXPECT_TRUE(command_install(sidecar_)["onPath"]);
}

TEST_F(CommandShim, AForeignFileIsNeverTouched) {
  fs::create_directories(bin_);
  ASSERT_TRUE(base::write_file_atomic(shim_, "#!/bin/sh\necho someone else's\n").ok());
  const auto answer = install_command(sidecar_);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().text(),
            "Couldn't install the orvane command: " + shim_.string() + " already exists and isn't ours.");
  EXPECT_TRUE(uninstall_command(sidecar_).ok());
  EXPECT_EQ(read(shim_), "#!/bin/sh\necho someone else's\n");
  EXPECT_EQ(command_install(sidecar_)["installed"], false);
  EXPECT_FALSE(fs::exists(env_));
}

TEST_F(CommandShim, RefusalsWithTheirTexts) {
  EXPECT_EQ(install_command(std::nullopt).error().text(),
            "The orvane CLI isn't bundled in this build of the app.");
  EXPECT_EQ(command_install(std::nullopt)["available"], false);
  // A line break would end the comment line and run the rest of the path.
  const auto broken = install_command(home_.path() / "x\nrm -rf y");
  ASSERT_FALSE(broken.ok());
  EXPECT_FALSE(fs::exists(shim_));
  ::setenv("HOME", "", 1);
  EXPECT_EQ(install_command(sidecar_).error().text(),
            "Couldn't install the orvane command: no HOME on this machine.");
  EXPECT_FALSE(shim_dir().has_value());
}

TEST_F(CommandShim, TheCompanionIsARegularExecutableOnly) {
  const fs::path dir = home_.path() / "app";
  fs::create_directories(dir / "orvane-cli");                      // a folder
  fs::create_symlink(dir / "nowhere", dir / "orvane-cli-linux");   // a dead link
  ASSERT_TRUE(base::write_file_atomic(dir / "orvane_cli", "#!/bin/sh\n").ok());  // not runnable
  EXPECT_FALSE(find_cli_sidecar_in(dir).has_value());
  fs::permissions(dir / "orvane_cli", static_cast<fs::perms>(0755));
  EXPECT_EQ(find_cli_sidecar_in(dir), dir / "orvane_cli");
}

// The page's commands, run the way the program runs them: this test program has no companion
// beside it, so nothing can be installed, while a shim already there is still removed.
TEST_F(CommandShim, PageCommandsWithoutABundledCompanion) {
  auto bodies = std::make_shared<commands::Bodies>();
  install_mcp_commands(*bodies);
  ASSERT_TRUE(bodies->problems().empty());
  commands::testing::Calls calls(bodies);
  const auto status = json::parse(calls.call("get_command_install", "{}").body).value();
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(commands::testing::error_of(calls.call("install_command", "{}")),
            "The orvane CLI isn't bundled in this build of the app.");
  ASSERT_TRUE(install_cli_shim(sidecar_).ok());
  const auto removed = json::parse(calls.call("uninstall_command", "{}").body).value();
  EXPECT_EQ(removed["installed"], false);
  EXPECT_FALSE(fs::exists(shim_));
}

}  // namespace
}  // namespace orvane::mcp
