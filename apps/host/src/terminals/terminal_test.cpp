#include "terminals/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "orvane/json/messages.hpp"
#include "terminals/shells.hpp"
#include "terminals/test_support.hpp"

namespace orvane::terminals {
namespace {

using namespace testing;

struct TerminalTest : ::testing::Test {
  PrivateHome home;
};

TEST_F(TerminalTest, RunsAShellThatTakesInputResizesAndReportsItsExit) {
  auto s = spawn_pty_shell(80, 24, plain_bash());
  ASSERT_TRUE(s.ok()) << s.error_text();
  Reader out{&s->output};
  ASSERT_TRUE(write_pty(*s->terminal, "stty size; echo AT-$PWD; echo MARK-$((40+2))\n").ok());
  ASSERT_TRUE(out.until("MARK-42")) << out.text;
  EXPECT_NE(out.text.find("24 80"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("AT-" + home.dir.path().string()), std::string::npos) << out.text;

  // Each resize waits for the shell's next prompt: as readline sets the terminal up for a
  // line it reads the window size and writes it back, and a resize that comes between the
  // two is undone (as in any terminal resized at that moment).
  ASSERT_TRUE(out.until_after("MARK-42", "$ ")) << out.text;
  ASSERT_TRUE(resize_pty(*s->terminal, 100, 30).ok());
  EXPECT_EQ(s->terminal->size(), (std::pair<std::uint16_t, std::uint16_t>{100, 30}));
  ASSERT_TRUE(write_pty(*s->terminal, "stty size; echo SIZE-$((5*5))\n").ok());
  ASSERT_TRUE(out.until("SIZE-25")) << out.text;
  EXPECT_NE(out.text.find("30 100"), std::string::npos) << out.text;
  ASSERT_TRUE(out.until_after("SIZE-25", "$ ")) << out.text;
  ASSERT_TRUE(resize_pty(*s->terminal, 0, 0).ok());
  EXPECT_EQ(s->terminal->size(), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
  ASSERT_TRUE(write_pty(*s->terminal, "stty size; echo TINY-$((6*6))\n").ok());
  ASSERT_TRUE(out.until("TINY-36")) << out.text;
  // "1 1" on a line of its own (a redraw of the prompt may put more carriage returns before
  // the line's end).
  EXPECT_TRUE(std::regex_search(out.text, std::regex("(^|[\r\n])1 1\r*\n"))) << json::debug_quoted(out.text);

  // The cursor position request goes to the client, which answers it.
  ASSERT_TRUE(write_pty(*s->terminal, "printf '\\033[6n'; echo; echo CPR-$((7*7))\n").ok());
  ASSERT_TRUE(out.until("CPR-49"));
  EXPECT_NE(out.text.find("\x1b[6n"), std::string::npos);

  ASSERT_TRUE(write_pty(*s->terminal, "exit 7\n").ok());
  ASSERT_TRUE(out.until_exit());
  EXPECT_TRUE(out.exited);
  EXPECT_EQ(out.code, 7);
  EXPECT_TRUE(s->terminal->exited());
  EXPECT_FALSE(s->terminal->subscribe().has_value());
  EXPECT_NE(s->terminal->scrollback().find("MARK-42"), std::string::npos);
}

TEST_F(TerminalTest, ExitCodesOfTheShell) {
  const std::pair<const char*, int> cases[] = {{"exit 0\n", 0}, {"exit 3\n", 3}, {"kill -9 $$\n", 137}};
  for (const auto& [line, code] : cases) {
    auto s = spawn_pty_shell(80, 24, plain_bash());
    ASSERT_TRUE(s.ok());
    Reader out{&s->output};
    ASSERT_TRUE(write_pty(*s->terminal, line).ok());
    ASSERT_TRUE(out.until_exit()) << line;
    EXPECT_EQ(out.code, code) << line;
  }
}

TEST_F(TerminalTest, KeepsTheLast256KiBWithoutASubscriber) {
  auto s = spawn_pty_shell(80, 24, plain_bash());
  ASSERT_TRUE(s.ok());
  s->terminal->unsubscribe();
  ASSERT_TRUE(write_pty(*s->terminal, "head -c 300000 /dev/zero | tr '\\0' x; echo; echo END-$((1+1))\n").ok());
  ASSERT_TRUE(testkit::wait_for([&] { return s->terminal->scrollback().find("END-2") != std::string::npos; }));
  EXPECT_EQ(s->terminal->scrollback().size(), kScrollbackBytes);
}

TEST_F(TerminalTest, ANewSubscriberEndsThePreviousOneWithoutAnExit) {
  auto s = spawn_pty_shell(80, 24, plain_bash());
  ASSERT_TRUE(s.ok());
  auto second = s->terminal->subscribe();
  ASSERT_TRUE(second.has_value());
  Reader first{&s->output};
  EXPECT_TRUE(first.until_exit());
  EXPECT_FALSE(first.exited);
  Reader now{&*second};
  ASSERT_TRUE(write_pty(*s->terminal, "echo TO-$((2*3))\n").ok());
  EXPECT_TRUE(now.until("TO-6"));
}

TEST_F(TerminalTest, NamesTheForegroundProgramAndRendersTheScreenTail) {
  auto s = spawn_pty_shell(80, 24, plain_bash());
  ASSERT_TRUE(s.ok());
  Reader out{&s->output};
  EXPECT_EQ(s->terminal->foreground_process(), std::nullopt);
  ASSERT_TRUE(write_pty(*s->terminal, "printf '\\033[32mgreen\\033[0m\\n'; sleep 30\n").ok());
  ASSERT_TRUE(testkit::wait_for([&] { return s->terminal->foreground_process() == std::optional<std::string>("sleep"); }));
  const auto tail = s->terminal->screen_tail(8);
  EXPECT_NE(std::find(tail.begin(), tail.end(), "\x1b[;32mgreen\x1b[0m"), tail.end()) << ::testing::PrintToString(tail);
  ASSERT_TRUE(write_pty(*s->terminal, "\x03").ok());
  EXPECT_TRUE(testkit::wait_for([&] { return !s->terminal->foreground_process().has_value(); }));
  EXPECT_TRUE(s->terminal->tty_name().has_value());
}

TEST_F(TerminalTest, ABackgroundChildEndsWithItsTab) {
  for (bool by_kill : {true, false}) {
    auto s = spawn_pty_shell(80, 24, plain_bash());
    ASSERT_TRUE(s.ok());
    Reader out{&s->output};
    ASSERT_TRUE(write_pty(*s->terminal, "sleep 1000 & echo BG=$!=\n").ok());
    std::smatch m;
    const std::regex pid("BG=([0-9]+)=");
    ASSERT_TRUE(testkit::wait_for([&] {
      out.step();
      return std::regex_search(out.text, m, pid);
    })) << out.text;
    const int bg = std::stoi(m[1]);
    ASSERT_TRUE(running(bg));
    if (by_kill) {
      ASSERT_TRUE(kill_shell(*s->terminal).ok());
      EXPECT_TRUE(out.until_exit());
    } else {
      s->terminal.reset();  // the last holder lets go
    }
    EXPECT_TRUE(testkit::wait_for([&] { return !running(bg); })) << (by_kill ? "kill_shell" : "drop");
  }
}

TEST_F(TerminalTest, AShellHoldsNoDescriptorButItsTerminal) {
  // A descriptor of ours without close-on-exec, and another tab open meanwhile.
  const int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  auto other = spawn_pty_shell(80, 24, plain_bash());
  ASSERT_TRUE(other.ok());
  auto s = spawn_pty_shell(80, 24, plain_bash());
  ASSERT_TRUE(s.ok());
  Reader out{&s->output};
  ASSERT_TRUE(write_pty(*s->terminal, "echo READY-$((7*6))\n").ok());
  ASSERT_TRUE(out.until("READY-42"));
  const auto tty = s->terminal->tty_name();
  ASSERT_TRUE(tty.has_value());
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(s->terminal->shell_pid()) + "/fd")) {
    EXPECT_EQ(std::filesystem::read_symlink(e.path()).string(), *tty) << e.path();
    ++seen;
  }
  EXPECT_GE(seen, 3);
  ::close(leak);
}

TEST_F(TerminalTest, StartFailuresNameTheStep) {
  platform::pty::Command c;
  c.program = "/nonexistent/shell";
  auto s = spawn_pty_shell(80, 24, c);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error_text().rfind("spawn shell: ", 0), 0u) << s.error_text();
}

TEST_F(TerminalTest, ShellChoiceDefaultsToTheLoginShellOfTheUser) {
  EXPECT_EQ(shell_command(std::nullopt).program, "/bin/bash");
  EXPECT_EQ(shell_command(std::nullopt).args, std::vector<std::string>{"-l"});
  EXPECT_EQ(shell_command(std::string("/bin/sh")).program, "/bin/sh");
  home.env.unset("SHELL");
  EXPECT_EQ(shell_command(std::nullopt).program, "/bin/bash");
  home.env.set("SHELL", "/bin/sh");
  EXPECT_EQ(shell_command(std::nullopt).program, "/bin/sh");
  auto s = open_shell(80, 24, std::string("/bin/bash"));
  ASSERT_TRUE(s.ok());
  Reader out{&s->output};
  ASSERT_TRUE(write_pty(*s->terminal, "shopt -q login_shell && echo LOGIN-YES\n").ok());
  EXPECT_TRUE(out.until("LOGIN-YES\r\n"));
}

}  // namespace
}  // namespace orvane::terminals
