#include "terminals/tmux.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"
#include "terminals/terminal.hpp"
#include "terminals/test_support.hpp"
#include "terminals/tmux_awaited.hpp"

namespace orvane::terminals {
namespace {

using namespace testing;

TEST(TmuxText, VersionsSessionListsNamesAndQuoting) {
  using V = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const std::pair<const char*, V> versions[] = {
      {"tmux 3.2a", V({3, 2})}, {"tmux 3.1c", V({3, 1})}, {"tmux next-3.6", V({3, 6})},
      {"tmux 4", V({4, 0})},    {"tmux master", V()},     {"tmux 3.3a\n", V({3, 3})}};
  for (const auto& [text, want] : versions) EXPECT_EQ(parse_tmux_version(text), want) << text;
  TmuxHost host;
  host.version = V({3, 1});
  EXPECT_FALSE(host.ignore_size_capable());
  host.version = V({3, 2});
  EXPECT_TRUE(host.ignore_size_capable());

  EXPECT_EQ(parse_session_list("work|1|3\nwork2|0|x\nsolo\n|1|2\r\nplus|0|+7\n"),
            (std::vector<TmuxSession>{{"work", true, 3}, {"work2", false, 1}, {"solo", false, 1}, {"plus", false, 7}}));

  const std::vector<std::string> none;
  std::vector<std::string> x_taken{"orvane-x", "orvane-x-2"};
  std::vector<std::string> all_taken{"orvane-x"};
  for (int i = 2; i <= 64; ++i) all_taken.push_back("orvane-x-" + std::to_string(i));
  const struct {
    const char* label;
    const std::vector<std::string>* taken;
    std::string want;
  } names[] = {
      {"", &none, "orvane-device"},
      {"---", &none, "orvane-device"},
      {"!!", &none, "orvane-device"},
      {"abcdefghijklmnopqrstuvwxyzABCD", &none, "orvane-abcdefghijklmnopqrstuvwx"},
      {"Büro PC", &none, "orvane-b-ro-pc"},
      {"Front Desk's PC", &none, "orvane-front-desk-s-pc"},
      {"x", &x_taken, "orvane-x-3"},
  };
  for (const auto& n : names) EXPECT_EQ(choose_session_name_among(n.label, *n.taken), n.want) << n.label;
  const auto random = choose_session_name_among("x", all_taken);
  EXPECT_EQ(random.size(), std::string("orvane-x-").size() + 32);
  EXPECT_EQ(random.rfind("orvane-x-", 0), 0u);

  EXPECT_EQ(shell_quote("a'b"), "'a'\\''b'");
  EXPECT_EQ(busy_command("  bash "), std::nullopt);
  EXPECT_EQ(busy_command(""), std::nullopt);
  EXPECT_EQ(busy_command(" vim\n"), std::optional<std::string>("vim"));
}

TEST(TmuxText, SnapshotOutputIsSplitByTheMarker) {
  const std::vector<std::string> names{"a", "b"};
  const std::string out =
      "before\nM|0|a| bash \nline a\n\n  \x1b[0m \nM|1|b|vim\nline b\nM|9|x\n  \nM|0||\ndropped\n";
  const auto snaps = parse_snapshot(out, "M", names);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps.at("a").command, "bash");
  EXPECT_EQ(snaps.at("a").lines, std::vector<std::string>{"line a"});
  EXPECT_EQ(snaps.at("b").command, "vim");
  EXPECT_EQ(snaps.at("b").lines, (std::vector<std::string>{"line b", "M|9|x"}));
}

struct TmuxTest : ::testing::Test {
  PrivateTmux t;
};

TEST_F(TmuxTest, ProbesCreatesListsSnapshotsAndKillsSessions) {
  const auto host = probe_tmux();
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(host->tmpdir, (t.dir.path() / "tmux").string());
  EXPECT_EQ(host->home, t.dir.path().string());
  EXPECT_TRUE(host->ignore_size_capable());
  EXPECT_TRUE(tmux_available());

  ASSERT_TRUE(tmux_new_session("orvane-one", t.dir.path().string(), {"/bin/sh"}).ok());
  EXPECT_TRUE(t.has("orvane-one"));
  EXPECT_EQ(choose_tmux_session_name("one"), "orvane-one-2");
  const auto again = tmux_new_session("orvane-one", t.dir.path().string());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error_text().rfind("tmux could not create a session: ", 0), 0u) << again.error_text();

  ASSERT_TRUE(t.tmux({"send-keys", "-t", "=orvane-one:", "printf '\\033[31mred\\033[0m plain\\n'", "Enter"}));
  ASSERT_TRUE(testkit::wait_for([&] {
    auto s = snapshot_tmux_sessions({"orvane-one"});
    return s.count("orvane-one") != 0 &&
           std::any_of(s["orvane-one"].lines.begin(), s["orvane-one"].lines.end(),
                       [](const std::string& l) { return l.rfind("\x1b[31mred", 0) == 0; });
  }));
  const auto snap = snapshot_tmux_sessions({"orvane-one", "orvane-none"});
  ASSERT_EQ(snap.count("orvane-one"), 1u);
  EXPECT_EQ(snap.count("orvane-none"), 0u);
  EXPECT_EQ(snap.at("orvane-one").command, "sh");
  auto captured = output_lines(t.tmux({"capture-pane", "-pe", "-t", "=orvane-one:"}).value_or(""));
  while (!captured.empty() && captured.back().find_first_not_of(' ') == std::string::npos) captured.pop_back();
  EXPECT_EQ(snap.at("orvane-one").lines, captured);

  kill_tmux_session("orvane-one");
  EXPECT_FALSE(t.has("orvane-one"));
}

TEST_F(TmuxTest, KillingAnEndedSessionNeverEndsOneWhoseNameItBegins) {
  ASSERT_TRUE(tmux_new_session("orvane-wide", t.dir.path().string()).ok());
  kill_tmux_session("orvane-w");  // ended long ago
  EXPECT_TRUE(t.has("orvane-wide"));
  EXPECT_EQ(snapshot_tmux_sessions({"orvane-w"}).count("orvane-w"), 0u);
}

// A server that lets its client go as its last session ends: the session asked of it is
// made on a server of its own. Here a listener on the server's place takes the first
// client and closes at once.
TEST_F(TmuxTest, ASessionAskedOfAServerOnItsWayOutIsMadeOnANewOne) {
  const auto place = t.dir.path() / "tmux" / ("tmux-" + std::to_string(::getuid()));
  std::filesystem::create_directories(place);
  std::filesystem::permissions(place, std::filesystem::perms::owner_all);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (place / "default").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::thread going([listener] {
    pollfd waiting{listener, POLLIN, 0};
    const int client = ::poll(&waiting, 1, 20'000) == 1 ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    if (client >= 0) ::close(client);
  });
  const Status made = tmux_new_session("orvane-after", t.dir.path().string());
  going.join();
  ASSERT_TRUE(made.ok()) << made.error_text();
  EXPECT_TRUE(t.has("orvane-after"));
}

TEST_F(TmuxTest, EndingASessionOnTheRuntimeOrWithoutOne) {
  // A running runtime awaits tmux on its reactor; one that takes no more jobs, or none at
  // all, leaves the caller to end the session itself, at once.
  auto running = runtime::Runtime::start(1, "tmux-end");
  auto stopped = runtime::Runtime::start(1, "tmux-end-stopped");
  stopped->stop();
  const struct {
    const char* name;
    std::shared_ptr<runtime::Runtime> runtime;
    bool at_once;
  } cases[] = {{"orvane-end-running", running, false},
               {"orvane-end-stopped", stopped, true},
               {"orvane-end-none", nullptr, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(tmux_new_session(c.name, t.dir.path().string()).ok()) << c.name;
    end_tmux_session(c.runtime, c.name);
    if (c.at_once) {
      EXPECT_FALSE(t.has(c.name)) << c.name;
    } else {
      EXPECT_TRUE(testkit::wait_for([&] { return !t.has(c.name); })) << c.name;
    }
  }
  // An ended session's name is refused quietly, as by kill_tmux_session.
  end_tmux_session(running, "orvane-end-running");
  running->stop();
}

TEST_F(TmuxTest, ATabAttachesToASessionAndIsFoundByItsTerminal) {
  ASSERT_TRUE(tmux_new_session("orvane-att", t.dir.path().string()).ok());
  const auto attach = tmux_pty_attach_command("orvane-att");
  ASSERT_TRUE(attach.has_value());
  EXPECT_FALSE(attach->tty_file.has_value());
  auto s = spawn_pty_shell(80, 24, attach->command);
  ASSERT_TRUE(s.ok()) << s.error_text();
  const auto tty = s->terminal->tty_name();
  ASSERT_TRUE(tty.has_value());
  ASSERT_TRUE(testkit::wait_for([&] { return tmux_session_of_tty(*tty) == std::optional<std::string>("orvane-att"); }));
  EXPECT_EQ(tmux_session_of_tty(*tty + "/"), std::optional<std::string>("orvane-att"));
  EXPECT_EQ(tmux_attach_command_line("orvane-att"), "tmux attach -t '=orvane-att' -f ignore-size");
  ASSERT_TRUE(write_pty(*s->terminal, "\x02" "d").ok());  // detach: the session stays
  Reader out{&s->output};
  EXPECT_TRUE(out.until_exit());
  EXPECT_TRUE(t.has("orvane-att"));
}

}  // namespace
}  // namespace orvane::terminals
