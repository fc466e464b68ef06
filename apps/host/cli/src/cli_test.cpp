// orvane_cli as a user runs it: the built program against loopback stand-ins of the desktop
// program's agent endpoint and of the cloud service, each in a fresh home.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bridge.hpp"
#include "cli.hpp"
#include "cli_test_support.hpp"
#include "cloud.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "skills.hpp"
#include "version.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;
using run_support::Ran;
using run_support::run;
using Json = nlohmann::json;

const std::string kCli = ORVANE_CLI;

std::string slurp(const fs::path& p) {
  return base::read_file(p).value_or("");
}

void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A Python helper server started from a script with a folder of its own; ended with the test.
class Helper {
 public:
  explicit Helper(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  ~Helper() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void start(const fs::path& out) {
    std::vector<char*> args;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its standard input stays open while the test runs: the cloud stand-in ends with it.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
  }

 private:
  std::vector<std::string> argv_;
  pid_t pid_ = -1;
  int input_ = -1;
};

// The agent endpoint's stand-in (testdata/fake_app.py).
class FakeApp {
 public:
  FakeApp() : helper_({"/usr/bin/python3", FAKE_APP, dir_.path().string()}) {
    helper_.start(dir_ / "log");
    testkit::wait_for([&] { return fs::exists(dir_ / "port"); });
    url_ = "http://127.0.0.1:" + slurp(dir_ / "port");
  }
  const std::string& url() const { return url_; }
  void connect(const fs::path& home, const std::string& url = "") const {
    spit(home / ".local/share/orvane/mcp/connection.json",
         "{\n  \"url\": \"" + (url.empty() ? url_ : url) + "\"\n}");
  }
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::istringstream in(slurp(dir_ / "requests.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  std::size_t count(const std::string& method, const std::string& path_start) const {
    std::size_t n = 0;
    for (const auto& r : requests()) {
      if (r["method"] == method && r["path"].get<std::string>().rfind(path_start, 0) == 0) ++n;
    }
    return n;
  }
  void queue(const Json& items) const {
    testkit::shell_output("curl -s -X POST --data-binary " + testkit::shell_quoted(items.dump()) +
                          " " + url_ + "/__queue");
  }

 private:
  testkit::TempDir dir_{"orvane-fake-app"};
  Helper helper_;
  std::string url_;
};

std::string usage_text() {
  return std::string("orvane_cli ") + kVersion +
         ": command-line companion to the Orvane desktop app\n";
}

// ---- Entry, usage and app connection -----------------------------------------------------

TEST(CliEntry, UsageVersionAndUnknownWords) {
  testkit::TempDir home;
  const Ran version = run(kCli, {"-V"}, home.path());
  ASSERT_EQ(version.status, 0);
  // The companion names itself and carries the program's version.
  ASSERT_EQ(version.out, std::string("orvane_cli ") + kVersion + "\n");
  const std::string first_line = usage_text();
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  for (const Case& c :
       std::vector<Case>{{{}, 0, ""},
                         {{"-h"}, 0, ""},
                         {{"--help"}, 0, ""},
                         {{"help"}, 0, ""},
                         {{"-V", "x"}, 1, "orvane: unknown command: -V x\n\n"},
                         {{"help", "me"}, 1, "orvane: unknown command: help me\n\n"},
                         {{"Watch"}, 1, "orvane: unknown command: Watch\n\n"}}) {
    const Ran r = run(kCli, c.words, home.path());
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.rfind(first_line, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nExcept for `cloud`, `plugin` and `skill`, the Orvane desktop app must "
                         "be running;\nthis CLI is a client to it.\n"),
              std::string::npos);
  }
  for (const char* w : {"--version", "version"}) {
    EXPECT_EQ(run(kCli, {w}, home.path()).out, version.out);
  }
}

TEST(CliEntry, LoopbackTestAndQueryEncoding) {
  for (const char* yes : {"http://127.0.0.1:36401", "http://127.9.9.9/x", "http://localhost:1",
                          "http://[::1]:36401/mcp", "127.0.0.1:5", "http://[0:0:0:0:0:0:0:1]/",
                          "http://[::0001]:2"}) {
    EXPECT_TRUE(is_loopback_url(yes)) << yes;
  }
  for (const char* no : {"http://LOCALHOST:1", "http://10.0.0.5:1", "http://", "http://[::2]/",
                         "http://user@127.0.0.1/", "http://127.0.0.1.nip.io/", "http://127.1/",
                         "http://256.0.0.1/"}) {
    EXPECT_FALSE(is_loopback_url(no)) << no;
  }
  EXPECT_EQ(encode_query_value("a b/\xC3\xA4"), "a%20b%2F%C3%A4");
  EXPECT_EQ(encode_query_value("Claude-3.5_x~y"), "Claude-3.5_x~y");
  EXPECT_EQ(encode_query_value(""), "");
}

TEST(CliEntry, ConnectionFileMustNameALoopbackUrl) {
  testkit::TempDir home;
  spit(home / ".local/share/orvane/mcp/connection.json", R"({"url": "http://192.168.1.5:36401"})");
  const Ran r = run(kCli, {"watch"}, home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "orvane: ignoring non-loopback url \"http://192.168.1.5:36401\" in connection.json. "
            "The Orvane app only serves on 127.0.0.1.\n"
            "orvane watch: the Orvane app isn't running (no connection file found).\n"
            "Start Orvane, then run this again.\n");
}

// ---- Feeds -------------------------------------------------------------------------------

TEST(CliFeeds, WithoutTheAppEveryFeedSaysSo) {
  testkit::TempDir home;
  for (const char* command : {"watch", "poll", "send"}) {
    const Ran r = run(kCli, {command}, home.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "orvane " + std::string(command) +
                         ": the Orvane app isn't running (no connection file found).\nStart "
                         "Orvane, then run this again.\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(CliFeeds, WatchPollAndSendAgainstTheEndpoint) {
  FakeApp app;
  testkit::TempDir home;
  app.connect(home.path());
  const Ran watch = run(kCli, {"watch", "--name", "Claude Code"}, home.path());
  EXPECT_EQ(watch.status, 0);
  EXPECT_EQ(watch.out, "CAPTURE captures=1 dir=\"/tmp/a b\" ts=2026-01-02T03:04:05Z\n");
  EXPECT_EQ(watch.err,
            "orvane watch: connected as \"Claude Code\". Annotate and press \"Send to Claude "
            "Code\" in the Captures panel.\n"
            "orvane watch: the Orvane app closed the stream.\n");
  EXPECT_EQ(app.count("GET", "/watch?name=Claude%20Code"), 1u);

  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, err;
  };
  const std::string poll_usage =
      "usage: orvane poll [--name <name>] | <session-id> | stop [<session-id>]\n";
  for (const Case& c : std::vector<Case>{
           {{"poll"},
            0,
            "zapir-thelox\n",
            "orvane poll: session zapir-thelox open. Fetch queued captures with `orvane poll "
            "zapir-thelox`; stop with `orvane poll stop zapir-thelox`.\n"},
           {{"poll", "zapir-thelox"},
            0,
            "CAPTURE captures=1 dir=\"/tmp/a\" ts=2026-01-02T03:04:05Z\n",
            ""},
           {{"poll", "empty-one"}, 0, "", ""},
           {{"poll", "gone-away"},
            1,
            "",
            "orvane poll: session \"gone-away\" is unknown or expired. Open a new one with "
            "`orvane poll`.\n"},
           {{"poll", "stop"}, 0, "", "orvane poll: stopped 2 session(s)\n"},
           {{"poll", "stop", "zapir-thelox"}, 0, "", "orvane poll: stopped session zapir-thelox\n"},
           {{"poll", "-x"}, 1, "", "orvane poll: unexpected arguments: -x\n" + poll_usage},
           {{"poll", "stop", "-x"},
            1,
            "",
            "orvane poll: unexpected arguments: stop -x\n" + poll_usage},
           {{"watch", "--name"},
            1,
            "",
            "orvane watch: unexpected arguments: --name\nusage: orvane watch [--name <name>]\n"},
           {{"send"}, 0, "phone\nMy Tablet\n", ""},
           {{"send", "a.png", "--to"},
            1,
            "",
            "usage: orvane send <path> --to <device>   |   orvane send\n"},
           {{"send", "--x", "--to", "phone"},
            1,
            "",
            "usage: orvane send <path> --to <device>   |   orvane send\n"},
           {{"send", "missing.pdf", "--to", "phone"},
            1,
            "",
            "orvane send: missing.pdf: No such file or directory\n"}}) {
    const Ran r = run(kCli, c.words, home.path(), {}, "", home.path());
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.words);
  }
  EXPECT_EQ(app.count("POST", "/poll/stop"), 2u);
  EXPECT_EQ(app.count("POST", "/poll/stop?session="), 1u);

  spit(home / "report ä.pdf", "%PDF");
  const Ran offered =
      run(kCli, {"send", "--to", "phone", "report ä.pdf"}, home.path(), {}, "", home.path());
  EXPECT_EQ(offered.status, 0);
  EXPECT_EQ(offered.err, "orvane send: offered to phone; it moves when they accept.\n");
  const std::string path = fs::canonical(home / "report ä.pdf").string();
  EXPECT_EQ(app.count("POST", "/send?to=phone&path=" + encode_query_value(path)), 1u);
  const Ran refused =
      run(kCli, {"send", "report ä.pdf", "--to", "tablet"}, home.path(), {}, "", home.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "orvane send: no connected device by that name allows transfers\n");
}

TEST(CliFeeds, AnEndpointThatIsGoneIsNamed) {
  testkit::TempDir home;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  ::close(fd);  // nothing listens there
  spit(home / ".local/share/orvane/mcp/connection.json", "{\"url\": \"" + url + "\"}");
  const Ran watch = run(kCli, {"watch"}, home.path());
  EXPECT_EQ(watch.status, 1);
  EXPECT_EQ(watch.err.rfind("orvane watch: can't reach the Orvane app at " + url + " (", 0), 0u);
  EXPECT_NE(watch.err.find(").\nIs the app running?\n"), std::string::npos);
  const Ran poll = run(kCli, {"poll"}, home.path());
  EXPECT_NE(poll.err.find("). Is the app running?\n"), std::string::npos) << poll.err;
}

// ---- Skills and plugins ------------------------------------------------------------------

TEST(CliSkills, ListInstallReadAndRemove) {
  testkit::TempDir home;
  const std::string folder = (home / ".claude/skills").string();
  const Ran fresh = run(kCli, {"skill", "list"}, home.path());
  EXPECT_EQ(fresh.out,
            "orvane         ships 1.4.1    not installed\n"
            "               capture file formats, the MCP capture tools, the live capture watch\n"
            "orvane-plugin  ships 1.0.0    not installed\n"
            "               writing a plugin: the manifest, the five kinds, the shader tier, the "
            "check loop\n"
            "into " +
                folder + "\n");
  const Ran installed = run(kCli, {"skill", "install"}, home.path());
  EXPECT_EQ(installed.out, "installed orvane 1.4.1 \u2192 " + folder + "/orvane\n" +
                               "installed orvane-plugin 1.0.0 \u2192 " + folder +
                               "/orvane-plugin\n");
  EXPECT_NE(run(kCli, {"skill", "list"}, home.path()).out.find("ships 1.4.1    installed 1.4.1\n"),
            std::string::npos);
  // Every page is written byte for byte, with CR LF line ends.
  for (const char* page :
       {"orvane/SKILL.md", "orvane/FORMATS.md", "orvane-plugin/SKILL.md",
        "orvane-plugin/MANIFEST.md", "orvane-plugin/LAYERS.md", "orvane-plugin/SHADERS.md"}) {
    const std::string text = slurp(home / ".claude/skills" / page);
    ASSERT_FALSE(text.empty()) << page;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << page;
      }
    }
    const auto slash = std::string(page).find('/');
    EXPECT_EQ(run(kCli,
                  {"skill", "read", std::string(page).substr(0, slash),
                   std::string(page).substr(slash + 1)},
                  home.path())
                  .out,
              text);
  }
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, err;
  };
  const std::string ships = "This build ships: orvane, orvane-plugin";
  for (const Case& c : std::vector<Case>{
           {{"skill", "install", "--dir"}, 1, "", "orvane skill install: --dir needs a path\n"},
           {{"skill", "remove", "orvane", "nope"},
            1,
            "",
            "orvane skill remove: no skill called \"nope\". " + ships + "\n"},
           {{"skill", "remove", "orvane"}, 0, "removed orvane\n", ""},
           {{"skill", "remove", "orvane"}, 0, "orvane was not installed\n", ""},
           {{"skill", "read", "Orvane"},
            1,
            "",
            "orvane skill read: no skill called \"Orvane\". " + ships + "\n"},
           {{"skill", "read", "orvane-plugin", "x.md"},
            1,
            "",
            "orvane skill read: orvane-plugin has no \"x.md\". It carries: SKILL.md, MANIFEST.md, "
            "LAYERS.md, SHADERS.md\n"},
           {{"skill", "files", "-x"}, 1, "", "orvane skill files: unknown option -x\n"},
           {{"skill", "list", "x"}, 1, "", "usage: orvane skill list [--dir <path>]\n"},
           {{"skill", "read"}, 1, "", "usage: orvane skill read <name> [<file>]\n"},
           {{"skill", "remove"}, 1, "", "usage: orvane skill remove <name>\n"}}) {
    const Ran r = run(kCli, c.words, home.path());
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.words);
  }
  EXPECT_TRUE(fs::exists(home / ".claude/skills/orvane-plugin/SKILL.md"));
  EXPECT_EQ(run(kCli, {"skill", "read", "orvane-plugin/manifest.md"}, home.path()).out,
            slurp(home / ".claude/skills/orvane-plugin/MANIFEST.md"));
  const Ran files = run(kCli, {"skill", "files", "orvane"}, home.path());
  EXPECT_EQ(files.out.rfind("orvane/SKILL.md              ", 0), 0u) << files.out;
  EXPECT_NE(files.out.find("\norvane/FORMATS.md            "), std::string::npos);

  const Ran into =
      run(kCli, {"skill", "install", "--dir=out", "orvane"}, home.path(), {}, "", home.path());
  EXPECT_EQ(into.out, "installed orvane 1.4.1 \u2192 out/orvane\n");
  EXPECT_TRUE(fs::exists(home / "out/orvane/FORMATS.md"));
  const Ran help = run(kCli, {"skill", "help", "x"}, home.path());
  EXPECT_EQ(help.status, 1);
  EXPECT_EQ(help.err, "orvane skill: unknown command: help x\n\n");
  EXPECT_EQ(help.out, kSkillHelp);
}

TEST(CliSkills, VersionMarker) {
  EXPECT_EQ(read_skill_version(
                "---\r\nname: x\r\nmetadata:\r\n  orvane-skill-version: \"1.4.1\"\r\n---\r\n"),
            std::optional<std::string_view>("1.4.1"));
  EXPECT_EQ(read_skill_version("---\nmetadata:\n  orvane-skill-version: 1.2\n---\n"),
            std::optional<std::string_view>("1.2"));
  EXPECT_EQ(read_skill_version("---\nmetadata:\n  orvane-skill-version:   \n---\n"),
            std::optional<std::string_view>(""));
  EXPECT_EQ(read_skill_version("---\nother:\n  orvane-skill-version: 1.2\n---\n"), std::nullopt);
  EXPECT_EQ(read_skill_version("# no front matter\n"), std::nullopt);
}

TEST(CliPlugins, PathCheckAndHelp) {
  testkit::TempDir home;
  const std::string folder = (home / ".local/share/orvane/plugins").string();
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string out, err;
  };
  const std::string sunset = (home.path() / "sunset").string();
  const std::string check_usage =
      "usage: orvane plugin check <dir> [--frames [dir]] [--loop] [--extremes] [--all]\n";
  for (const Case& c : std::vector<Case>{
           {{"plugin", "path", "x"}, 1, "", "usage: orvane plugin path\n"},
           {{"plugin", "path"}, 0, folder + "\n", ""},
           {{"plugin", "path"}, 0, folder + "\n", ""},
           {{"plugin"}, 0, std::string(kPluginHelp), ""},
           {{"plugin", "help"}, 0, std::string(kPluginHelp), ""},
           {{"plugin", "list"},
            1,
            std::string(kPluginHelp),
            "orvane plugin: unknown command: list\n\n"},
           {{"plugin", "check"}, 1, "", check_usage},
           {{"plugin", "check", "--all", "--loop"}, 1, "", check_usage},
           {{"plugin", "check", sunset, "--all"},
            1,
            "{\"level\":\"error\",\"subject\":\"manifest\",\"message\":\"no manifest.json "
            "here\",\"detail\":{\"dir\":\"" +
                sunset + "\"}}\n",
            ""}}) {
    if (c.words == std::vector<std::string>{"plugin", "path", "x"}) {
      const Ran r = run(kCli, c.words, home.path());
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(r.err, c.err);
      continue;
    }
    const Ran r = run(kCli, c.words, home.path());
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.words);
  }
  EXPECT_TRUE(fs::is_directory(folder));
}

// ---- The MCP bridge ----------------------------------------------------------------------

TEST(CliBridge, PiecesOfTheCache) {
  EXPECT_EQ(cache_key("Coding agent"), "coding-agent");
  EXPECT_EQ(cache_key(""), "default");
  EXPECT_EQ(cache_key("!!"), "default");
  EXPECT_EQ(cache_key("\xC3\xA9t\xC3\xA9 Bot\xC3\xA9"), "t--bot");
  EXPECT_EQ(origin_of("http://127.0.0.1:5/mcp"), "http://127.0.0.1:5");
  EXPECT_EQ(origin_of("http://127.0.0.1:5"), "http://127.0.0.1:5");
  EXPECT_EQ(html_escape("<b>\"a\" & 'b'</b>"),
            "&lt;b&gt;&quot;a&quot; &amp; &#39;b&#39;&lt;/b&gt;");
  EXPECT_EQ(parse_callback_ports("36402,36403"), (std::vector<std::uint16_t>{36402, 36403}));
  EXPECT_EQ(parse_callback_ports("1"), (std::vector<std::uint16_t>{1}));
  for (std::string_view bad : {"", ",", "36402,", "0", "65536", "36402 ", "x", "-1"})
    EXPECT_FALSE(parse_callback_ports(bad)) << bad;
  for (const Json& v : {Json::parse(R"({"access_token":"a"})"),
                        Json::parse(R"({"access_token":"a","expires_in":-5})"),
                        Json::parse(R"({"access_token":"a","expires_in":1.5})")}) {
    auto t = parse_token_response(json::Value::parse(v.dump()));
    ASSERT_TRUE(t);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_GE(t->expires_at, now + 3599);
    EXPECT_LE(t->expires_at, now + 3601);
    EXPECT_FALSE(t->refresh_token);
  }
  EXPECT_FALSE(parse_token_response(json::Value::parse(R"({"access_token":5})")));
}

// Three loopback ports free now, for the bridges' callbacks: the usual three are shared by
// every copy of these tests on the machine, and one of them holds all three.
std::vector<std::uint16_t> free_callback_ports() {
  std::vector<int> fds;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      ports.push_back(ntohs(a.sin_port));
    fds.push_back(fd);
  }
  for (int fd : fds) ::close(fd);
  return ports;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ports_.size(), 3u);
    std::string list;
    for (auto p : ports_) list += (list.empty() ? "" : ",") + std::to_string(p);
    ::setenv("ORVANE_BRIDGE_CALLBACK_PORTS", list.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("ORVANE_BRIDGE_CALLBACK_PORTS"); }
  std::string callback_uri(std::size_t i) const {
    return "http://127.0.0.1:" + std::to_string(ports_.at(i)) + "/callback";
  }
  fs::path cache() const { return home_ / ".local/share/orvane/mcp/bridge"; }
  // A cache that holds a fresh token and a refresh token the stand-in knows.
  void seed(const std::string& key = "coding-agent") {
    fs::create_directories(cache());
    const auto later = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
    spit(cache() / ("tokens-" + key + ".json"),
         R"({"access_token":"at-seed","refresh_token":"rt-seed","expires_at":)" +
             std::to_string(later) + "}");
    spit(cache() / ("client-" + key + ".json"),
         R"({"client_id":"client-seed","redirect_uris":[")" + callback_uri(0) + R"(",")" +
             callback_uri(1) + R"(",")" + callback_uri(2) + R"("]})");
  }
  Ran bridge(const std::string& input, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"mcp-bridge"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(kCli, args, home_.path(), {{"ORVANE_BRIDGE_NO_BROWSER", "1"}}, input);
  }
  // Acts as the browser once the consent URL is in the lock file: follows it to the
  // callback and answers the page the callback served.
  std::string approve(const std::string& key = "coding-agent") {
    std::string url;
    testkit::wait_for(
        [&] {
          url = slurp(cache() / ("auth-" + key + ".lock"));
          return url.rfind("http", 0) == 0;
        },
        std::chrono::seconds(30));
    return testkit::shell_output("curl -sL " + testkit::shell_quoted(url));
  }
  // The port of the callback a consent URL sends the browser to.
  static std::string callback_port(const std::string& consent) {
    const std::string at = "redirect_uri=http%3A%2F%2F127.0.0.1%3A";
    const std::size_t from = consent.find(at);
    if (from == std::string::npos) return {};
    const std::size_t start = from + at.size();
    return consent.substr(start, consent.find_first_not_of("0123456789", start) - start);
  }
  std::vector<std::uint16_t> ports_ = free_callback_ports();
  FakeApp app_;
  testkit::TempDir home_;
};

const std::string kInit = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
const std::string kList = R"({"jsonrpc":"2.0","id":"two","method":"tools/list"})";

TEST_F(Bridge, ArgumentsAndTheAssumedAddress) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string usage = "usage: orvane mcp-bridge [--name <label>] [<endpoint-url>]\n";
  for (const Case& c : std::vector<Case>{
           {{"--name"}, 1, "orvane mcp-bridge: --name needs a value\n" + usage},
           {{"-h"}, 1, "orvane mcp-bridge: unexpected argument: -h\n" + usage},
           {{"http://127.0.0.1:1/mcp", "http://[::1]:2/mcp"},
            1,
            "orvane mcp-bridge: unexpected extra argument: http://[::1]:2/mcp\n" + usage},
           {{"http://192.168.1.5:36401/mcp"},
            1,
            "orvane mcp-bridge: only loopback endpoints (127.0.0.1 / localhost) are supported, got "
            "http://192.168.1.5:36401/mcp\n"},
           {{},
            0,
            "orvane mcp-bridge: the Orvane app hasn't written a connection file. Assuming "
            "http://127.0.0.1:36401/mcp. Start the app if tool calls fail.\n"
            "orvane mcp-bridge: proxying stdio \u2194 http://127.0.0.1:36401/mcp (as Coding "
            "agent)\n"},
           {{"--name=My agent", "http://localhost:9/mcp"},
            0,
            "orvane mcp-bridge: proxying stdio \u2194 http://localhost:9/mcp (as My agent)\n"}}) {
    const Ran r = bridge("\n   \n", c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Bridge, ConsentThenProxyThenOneDelete) {
  app_.connect(home_.path());
  run_support::Run agent(kCli, {"mcp-bridge", "--name", "Test agent"}, home_.path(),
                         {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
  agent.send(kInit + "\r\n");
  const std::string page = approve("test-agent");
  EXPECT_NE(page.find("<h1>You're connected</h1>"), std::string::npos) << page;
  ASSERT_TRUE(agent.out_lines(1));
  agent.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
             "\n" +
             kList + "\n");
  ASSERT_TRUE(agent.out_lines(2));
  const Ran r = agent.finish();
  EXPECT_EQ(r.status, 0);
  const auto lines = r.out.substr(r.out.find('\n') + 1);
  EXPECT_EQ(
      lines,
      R"({"jsonrpc":"2.0","id":"two","result":{"tools":[{"name":"ping","description":"Answers pong.","inputSchema":{"type":"object","properties":{}}}]}})"
      "\n");
  EXPECT_EQ(r.out.rfind(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18")", 0),
            0u);
  EXPECT_NE(r.err.find("orvane mcp-bridge: authorization needed. Approve in the browser.\n"),
            std::string::npos);
  // The helper announced the consent address in its log (the bridge shows it too when it
  // reads the lock before the flow ends).
  EXPECT_NE(slurp(cache() / "auth-test-agent.log")
                .find("orvane mcp-bridge: if no tab opened, visit: " + app_.url() +
                      "/oauth/authorize?response_type=code&client_id=client-"),
            std::string::npos);
  EXPECT_EQ(app_.count("DELETE", "/mcp"), 1u);
  for (const auto& q : app_.requests()) {
    if (q["method"] == "DELETE") {
      EXPECT_TRUE(q["headers"].contains("Mcp-Session-Id"));
      EXPECT_EQ(q["headers"]["Authorization"].get<std::string>().rfind("Bearer at-", 0), 0u);
    }
  }
  // Secrets: 0700 folder, 0600 files, no token in any log or message.
  struct stat st {};
  ASSERT_EQ(::stat(cache().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* file :
       {"tokens-test-agent.json", "client-test-agent.json", "auth-test-agent.log"}) {
    ASSERT_EQ(::stat((cache() / file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_FALSE(fs::exists(cache() / "auth-test-agent.lock"));
  const std::string tokens = slurp(cache() / "tokens-test-agent.json");
  const auto access = Json::parse(tokens)["access_token"].get<std::string>();
  for (const std::string& text : {r.err, slurp(cache() / "auth-test-agent.log")}) {
    EXPECT_EQ(text.find(access), std::string::npos);
    EXPECT_EQ(text.find("rt-"), std::string::npos);
  }
}

TEST_F(Bridge, PostFailuresBecomeErrorAnswers) {
  app_.connect(home_.path());
  seed();
  struct Case {
    Json queue;
    std::string input;
    std::string out;  // the line expected on standard output
    std::string err;  // a line expected on standard error
  };
  auto error = [](const std::string& id, const std::string& text) {
    return R"({"jsonrpc":"2.0","id":)" + id +
           R"(,"error":{"code":-32000,"message":"orvane bridge: )" + text + "\"}}\n";
  };
  for (
      const Case& c : std::vector<Case>{
          {Json::parse(R"([{"status":401},{"status":401}])"), kList,
           error("\"two\"", "authorization failed"), "orvane mcp-bridge: authorization failed\n"},
          {Json::parse(R"([{"status":404}])"), kList, error("\"two\"", "the MCP session ended"),
           "orvane mcp-bridge: the MCP session ended\n"},
          {Json::parse(R"([{"status":200,"body":"<html>"}])"), kList,
           error("\"two\"", "server sent non-JSON response (expected value at line 1 column 1)"),
           ""},
          {Json::parse(R"([{"status":500,"body":"boom"}])"), kList,
           error("\"two\"", "server rejected the request (500: boom)"), ""},
          {Json::parse(R"([{"method":"notifications/initialized","status":202}])"),
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", ""},
          {Json::parse(
               R"([{"status":200,"body":"{\n  \"jsonrpc\": \"2.0\",\n  \"id\": 7,\n  \"result\": {}\n}"}])"),
           R"({"jsonrpc":"2.0","id":7,"method":"x"})",
           R"({"jsonrpc":"2.0","id":7,"result":{}})"
           "\n",
           ""},
          {Json::parse(R"([{"size":67108865}])"), kList,
           error("\"two\"",
                 "the response exceeded 64 MB; try a smaller capture (crop a region, or capture "
                 "a single window)"),
           ""},
          {Json::array(), "not json", "",
           "orvane mcp-bridge: skipping non-JSON input line (expected ident at line 1 column "
           "2).\n"}}) {
    app_.queue(c.queue);
    const Ran r = bridge(c.input);
    EXPECT_EQ(r.status, 0) << c.input;
    EXPECT_EQ(r.out, c.out) << c.queue.dump();
    if (!c.err.empty()) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
  // An answer of exactly 64 MiB passes.
  app_.queue(Json::parse(R"([{"size":67108864}])"));
  const Ran big = bridge(kList);
  EXPECT_EQ(big.out.size(), 67108865u);
}

TEST_F(Bridge, ALostSessionReplaysTheRememberedInitialize) {
  app_.connect(home_.path());
  seed();
  app_.queue(Json::parse(R"([{"method":"tools/list","status":404}])"));
  const Ran r = bridge(kInit + "\n" + kList + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out << r.err;
  EXPECT_NE(r.out.find(R"({"jsonrpc":"2.0","id":"two","result":{"tools")"), std::string::npos);
  std::size_t inits = 0;
  for (const auto& q : app_.requests()) {
    if (q["path"] == "/mcp" &&
        q["body"].get<std::string>().find("initialize") != std::string::npos) {
      ++inits;
    }
  }
  EXPECT_EQ(inits, 2u);
}

TEST_F(Bridge, FollowsTheAppToItsNewAddress) {
  seed();
  app_.connect(home_.path(), "http://127.0.0.1:9");  // nothing listens on the discard port
  run_support::Run agent(kCli, {"mcp-bridge"}, home_.path(), {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
  ASSERT_TRUE(agent.err_has("proxying stdio"));
  app_.connect(home_.path());
  agent.send(kInit + "\n");
  const Ran r = agent.finish();
  EXPECT_NE(r.err.find("orvane mcp-bridge: the Orvane app moved to " + app_.url() +
                       "/mcp. Reconnecting there.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.rfind(R"({"jsonrpc":"2.0","id":1,"result")", 0), 0u) << r.out;
}

// A bridge stopped while a call waits (on the operator's prompt, say) ends its session before
// it goes, so that the app drops the agent at once: for Ctrl-C, the SDK's or a kill's SIGTERM
// and a closing terminal's SIGHUP it sends the DELETE and then dies of the signal. An agent
// that closes the input first still gets the answers of what it sent, and its SDK's SIGTERM
// then ends the session. An app that never answers the DELETE holds the bridge 2 s at most.
TEST_F(Bridge, AStoppedBridgeEndsItsSessionAndDiesOfTheSignal) {
  app_.connect(home_.path());
  seed();
  struct Case {
    std::string name;
    int sig;
    bool input_ends = false;
    bool app_stuck = false;
  };
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{}})";
  std::size_t calls = 0;
  for (const Case& c :
       std::vector<Case>{{"SIGINT", SIGINT},
                         {"SIGTERM", SIGTERM},
                         {"SIGHUP", SIGHUP},
                         {"input ends during the call, then SIGTERM", SIGTERM, true},
                         {"SIGTERM, the app never answers", SIGTERM, false, true}}) {
    SCOPED_TRACE(c.name);
    app_.queue(Json::parse(R"([{"method":"tools/call","hold":120,"status":200,"body":"{}"}])"));
    if (c.app_stuck) app_.queue(Json::parse(R"([{"method":"DELETE","hold":120,"status":204}])"));
    const std::size_t deletes = app_.count("DELETE", "/mcp");
    run_support::Run agent(kCli, {"mcp-bridge"}, home_.path(), {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
    agent.send(kInit + "\n");
    ASSERT_TRUE(agent.out_lines(1)) << agent.err();
    agent.send(call + "\n");
    ++calls;
    ASSERT_TRUE(testkit::wait_for([&] {
      std::size_t n = 0;
      for (const auto& q : app_.requests()) n += q["body"] == call ? 1 : 0;
      return n == calls;
    }));
    if (c.input_ends) {
      agent.close_input();
      // The call still waits, and the bridge with it.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(app_.count("DELETE", "/mcp"), deletes);
    }
    const auto sent = std::chrono::steady_clock::now();
    agent.signal(c.sig);
    const Ran r = agent.finish(std::chrono::seconds(20));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(4));
    EXPECT_EQ(r.status, 128 + c.sig) << r.err;
    EXPECT_EQ(app_.count("DELETE", "/mcp"), deletes + 1);
    const auto q = app_.requests();
    const auto last =
        std::find_if(q.rbegin(), q.rend(), [](const Json& x) { return x["method"] == "DELETE"; });
    ASSERT_NE(last, q.rend());
    EXPECT_EQ((*last)["headers"]["Mcp-Session-Id"].get<std::string>().rfind("session-", 0), 0u);
    EXPECT_EQ((*last)["headers"]["Authorization"], "Bearer at-seed");
    // Only the answer of initialize came out: the call's never did.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

// An agent that has gone while its call waits leaves the bridge an answer it cannot write: the
// write fails (no SIGPIPE kills it), and the bridge ends its session and exits.
TEST_F(Bridge, ABridgeWhoseAgentHasGoneEndsItsSessionWhenAnAnswerCannotBeWritten) {
  app_.connect(home_.path());
  seed();
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{}})";
  app_.queue(Json::parse(R"([{"method":"tools/call","hold":1,"status":200,"body":"{}"}])"));
  const std::size_t deletes = app_.count("DELETE", "/mcp");
  run_support::Run agent(kCli, {"mcp-bridge"}, home_.path(), {{"ORVANE_BRIDGE_NO_BROWSER", "1"}},
                         {}, /*out_piped=*/true);
  agent.send(kInit + "\n" + call + "\n");
  ASSERT_TRUE(testkit::wait_for([&] {
    for (const auto& q : app_.requests()) {
      if (q["body"] == call) return true;
    }
    return false;
  })) << agent.err();
  agent.close_output();
  // The input stays open until then: only the failed write ends the bridge.
  ASSERT_TRUE(testkit::wait_for([&] { return app_.count("DELETE", "/mcp") == deletes + 1; },
                                std::chrono::seconds(10)))
      << agent.err();
  const Ran r = agent.finish(std::chrono::seconds(20));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("orvane mcp-bridge: stdout failed (Broken pipe).\n"), std::string::npos)
      << r.err;
  const auto q = app_.requests();
  const auto last =
      std::find_if(q.rbegin(), q.rend(), [](const Json& x) { return x["method"] == "DELETE"; });
  ASSERT_NE(last, q.rend());
  EXPECT_EQ((*last)["headers"]["Mcp-Session-Id"].get<std::string>().rfind("session-", 0), 0u);
}

TEST_F(Bridge, ARequestWhileTheAppIsDownGetsAnErrorWithItsId) {
  seed();
  const Ran r = bridge(kList, {"http://127.0.0.1:9/mcp"});
  const std::string prefix = "orvane mcp-bridge: ";
  const std::string line = r.err.substr(r.err.find('\n') + 1);
  ASSERT_EQ(line.rfind(prefix + "can't reach the Orvane app at http://127.0.0.1:9/mcp (", 0), 0u)
      << r.err;
  ASSERT_EQ(line.substr(line.size() - 23), "). Is the app running?\n");
  const std::string why = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  EXPECT_EQ(r.out,
            R"({"jsonrpc":"2.0","id":"two","error":{"code":-32000,"message":"orvane bridge: )" +
                why + "\"}}\n");
}

TEST_F(Bridge, TwoBridgesOfALabelShareOneFlow) {
  app_.connect(home_.path());
  run_support::Run first(kCli, {"mcp-bridge"}, home_.path(), {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
  run_support::Run second(kCli, {"mcp-bridge"}, home_.path(), {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
  first.send(kInit + "\n");
  second.send(kInit + "\n");
  approve();
  ASSERT_TRUE(first.out_lines(1));
  ASSERT_TRUE(second.out_lines(1));
  first.finish();
  second.finish();
  EXPECT_EQ(app_.count("POST", "/oauth/register"), 1u);
  EXPECT_EQ(app_.count("GET", "/oauth/authorize?response_type"), 1u);
}

TEST_F(Bridge, ALockIsLiveForTwelveSecondsAndTakenOverAfter) {
  app_.connect(home_.path());
  fs::create_directories(cache());
  const fs::path lock = cache() / "auth-coding-agent.lock";
  auto aged = [&](int seconds) {
    spit(lock, "");
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2] = {{now.tv_sec - seconds, now.tv_nsec},
                                {now.tv_sec - seconds, now.tv_nsec}};
    ::utimensat(AT_FDCWD, lock.c_str(), times, 0);
  };
  aged(11);
  const Ran held = run(kCli, {"mcp-bridge", "--authorize", app_.url() + "/mcp"}, home_.path(),
                       {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
  EXPECT_EQ(held.status, 0);
  EXPECT_EQ(held.err,
            "orvane mcp-bridge: authorizing Coding agent. Approve in the browser.\n"
            "orvane mcp-bridge: another flow holds the lock; leaving it to that one.\n");
  aged(13);
  run_support::Run helper(kCli, {"mcp-bridge", "--authorize", app_.url() + "/mcp"}, home_.path(),
                          {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
  approve();
  const Ran taken = helper.finish();
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_NE(taken.err.find("orvane mcp-bridge: authorized.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(Bridge, TheCallbackListener) {
  app_.connect(home_.path());
  auto consent = [&] {
    std::string url;
    testkit::wait_for([&] {
      url = slurp(cache() / "auth-coding-agent.lock");
      return url.rfind("http", 0) == 0;
    });
    return url;
  };
  auto get = [](const std::string& url) {
    return testkit::shell_output("curl -s -w ' %{http_code}' " + testkit::shell_quoted(url));
  };
  {
    run_support::Run helper(kCli, {"mcp-bridge", "--authorize", app_.url() + "/mcp"}, home_.path(),
                            {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
    const std::string port = callback_port(consent());
    ASSERT_EQ(port, std::to_string(ports_[0])) << consent();
    const std::string base = "http://127.0.0.1:" + port;
    EXPECT_EQ(get(base + "/favicon.ico"), "not found 404");
    EXPECT_EQ(get(base + "/callback"), "missing code 400");
    const std::string denied = get(base + "/callback?error=%3Cb%3Eaccess_denied%3C%2Fb%3E");
    EXPECT_NE(denied.find("<strong>&lt;b&gt;access_denied&lt;/b&gt;</strong>"), std::string::npos)
        << denied;
    const Ran r = helper.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("orvane mcp-bridge: authorization was not granted (<b>access_denied</b>)\n"),
        std::string::npos);
  }
  {
    run_support::Run helper(kCli, {"mcp-bridge", "--authorize", app_.url() + "/mcp"}, home_.path(),
                            {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
    const std::string port = callback_port(consent());
    ASSERT_FALSE(port.empty()) << consent();
    const std::string page = get("http://127.0.0.1:" + port + "/callback?code=c&state=wrong");
    EXPECT_NE(page.find("<strong>state mismatch</strong>"), std::string::npos);
    const Ran r = helper.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("orvane mcp-bridge: authorization callback failed the state check\n"),
              std::string::npos);
    EXPECT_EQ(app_.count("POST", "/oauth/token"), 0u);
  }
  {
    std::vector<int> held;
    for (int port : ports_) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::listen(fd, 1);
      held.push_back(fd);
    }
    const Ran r = run(kCli, {"mcp-bridge", "--authorize", app_.url() + "/mcp"}, home_.path(),
                      {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("orvane mcp-bridge: no callback port free. Is another authorization "
                         "already running?\n"),
              std::string::npos);
    for (int fd : held) ::close(fd);
  }
}

TEST_F(Bridge, ASlowDiscoveryKeepsTheLockLive) {
  app_.connect(home_.path());
  testkit::shell_output("curl -s --data 14 " + app_.url() + "/__slow");
  const auto started = std::chrono::steady_clock::now();
  run_support::Run first(kCli, {"mcp-bridge", "--authorize", app_.url() + "/mcp"}, home_.path(),
                         {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
  ASSERT_TRUE(testkit::wait_for([&] { return fs::exists(cache() / "auth-coding-agent.lock"); }));
  // Past the 12 s a lock lives unwritten, while the first helper still waits on discovery.
  testkit::wait_for(
      [&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(13); },
      std::chrono::seconds(20), std::chrono::milliseconds(250));
  const Ran second = run(kCli, {"mcp-bridge", "--authorize", app_.url() + "/mcp"}, home_.path(),
                         {{"ORVANE_BRIDGE_NO_BROWSER", "1"}});
  EXPECT_EQ(second.status, 0);
  EXPECT_NE(second.err.find("another flow holds the lock; leaving it to that one.\n"),
            std::string::npos)
      << second.err;
  testkit::shell_output("curl -s --data 0 " + app_.url() + "/__slow");
  approve();
  const Ran r = first.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(app_.count("GET", "/oauth/authorize?response_type"), 1u);
}

// ---- The browser ------------------------------------------------------------------------

TEST(CliBrowser, TheUrlIsOneArgumentAndNothingElseRuns) {
  testkit::TempDir home;
  const fs::path bin = home / "bin";
  spit(bin / "xdg-open",
       "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$HOME/argv.tmp\"\n"
       "mv \"$HOME/argv.tmp\" \"$HOME/argv\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The cloud sign-in opens the verification address the service names.
  testkit::TempDir cloud;
  Helper standin({"/usr/bin/python3", CLOUD_STANDIN, cloud.path().string()});
  standin.start(cloud / "out");
  ASSERT_TRUE(
      testkit::wait_for([&] { return slurp(cloud / "out").find("port") != std::string::npos; }));
  const std::string origin =
      "https://127.0.0.1:" + std::to_string(Json::parse(slurp(cloud / "out"))["port"].get<int>());
  const std::string nasty = origin + "/device?a=1&b=2;c=$(touch x)";
  testkit::shell_output("curl -s --cacert " + (cloud / "ca.pem").string() + " -X POST --data " +
                        testkit::shell_quoted(R"({"verification_uri_complete":")" + nasty + "\"}") +
                        " " + origin + "/_control/config");
  const Ran r = run(kCli, {"cloud", "login", "--api", origin}, home.path(),
                    {{"PATH", bin.string() + ":" + std::getenv("PATH")},
                     {"SSL_CERT_FILE", (cloud / "ca.pem").string()}},
                    "", home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(testkit::wait_for([&] { return fs::exists(home / "argv"); }));
  EXPECT_EQ(slurp(home / "argv"), "[" + nasty + "]\n");
  EXPECT_FALSE(fs::exists(home / "x"));
}

// ---- Cloud -------------------------------------------------------------------------------

class Cloud : public ::testing::Test {
 protected:
  void SetUp() override {
    standin_.start(dir_ / "out");
    ASSERT_TRUE(
        testkit::wait_for([&] { return slurp(dir_ / "out").find("port") != std::string::npos; }));
    origin_ =
        "https://127.0.0.1:" + std::to_string(Json::parse(slurp(dir_ / "out"))["port"].get<int>());
    spit(bin_ / "xdg-open", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  }
  void config(const std::string& json) {
    testkit::shell_output("curl -s --cacert " + (dir_ / "ca.pem").string() + " -X POST --data " +
                          testkit::shell_quoted(json) + " " + origin_ + "/_control/config");
  }
  Ran cloud(std::vector<std::string> words, std::map<std::string, std::string> env = {}) {
    words.insert(words.begin(), "cloud");
    env["PATH"] = bin_.string() + ":" + std::getenv("PATH");
    env["SSL_CERT_FILE"] = (dir_ / "ca.pem").string();
    return run(kCli, words, home_.path(), env, "", home_.path());
  }
  fs::path credentials() const { return home_ / ".local/share/orvane/cloud/credentials.json"; }
  testkit::TempDir dir_{"orvane-cloud"};
  Helper standin_{{"/usr/bin/python3", CLOUD_STANDIN, dir_.path().string()}};
  testkit::TempDir home_;
  fs::path bin_ = home_ / "bin";
  std::string origin_;
};

TEST_F(Cloud, SignInStatusFilesUploadAndSignOut) {
  config(R"({"token_script":["pending","slow_down","approve"],"plan":"team"})");
  const Ran login = cloud({"login", "--api=" + origin_ + "//"}, {{"USER", "ann"}});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.err, "Confirm this code in your browser: WXYZ-2345\n  " + origin_ +
                           "/device?user_code=WXYZ-2345\nWaiting for approval...\nSigned in as "
                           "ada@example.org. Credentials stored at " +
                           credentials().string() + ".\n");
  const Json stored = Json::parse(slurp(credentials()));
  EXPECT_EQ(stored["origin"], origin_);
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  struct stat st {};
  ASSERT_EQ(::stat(credentials().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(credentials().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(login.err.find(stored["apiKey"].get<std::string>()), std::string::npos);
  EXPECT_NE(slurp(credentials()).find("{\n  \"origin\": "), std::string::npos);

  const Ran status = cloud({"status"});
  EXPECT_EQ(status.out, "ada@example.org \u00b7 " + origin_ + " \u00b7 plan: team\n");
  spit(home_ / "shots" / "Shot 1.PNG", std::string(1536, 'x'));
  const Ran up = cloud({"upload", "shots/Shot 1.PNG"});
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.err, "Uploaded Shot 1.PNG (1.5 KB).\n");
  EXPECT_EQ(up.out.rfind(origin_ + "/f/file-", 0), 0u);
  const Ran files = cloud({"files"});
  EXPECT_EQ(files.out.substr(files.out.find('\t')),
            "\t1.5 KB\timage/png\tShot 1.PNG\t" + up.out.substr(0, up.out.size() - 1) + "\n");
  EXPECT_EQ(files.err, "1 file(s) \u00b7 1.5 KB of 1.0 GB used\n");
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  const std::string usage =
      "usage: orvane cloud <login [--api <origin>] | logout | status | upload <file> | files>\n";
  for (const Case& c : std::vector<Case>{
           {{}, 1, usage},
           {{"status", "x"}, 1, usage},
           {{"upload"}, 1, "usage: orvane cloud upload <file>\n"},
           {{"upload", "-x"}, 1, "usage: orvane cloud upload <file>\n"},
           {{"upload", "nope.txt"},
            1,
            "orvane cloud upload: can't read nope.txt (No such file or directory).\n"},
           {{"login", "--api"},
            1,
            "orvane cloud login: unexpected arguments: --api\nusage: orvane cloud login [--api "
            "<origin>]\n"},
           {{"login", "--api="},
            1,
            "orvane cloud login: --api must be an http(s) origin, got \nusage: orvane cloud login "
            "[--api <origin>]\n"},
           {{"login", "--api", "http://"},
            1,
            "orvane cloud login: --api must be an http(s) origin, got http:\nusage: orvane cloud "
            "login [--api <origin>]\n"},
           {{"login", "--api", "http://example.org"},
            1,
            "orvane cloud login: --api may use plain http only on this computer (127.0.0.1, "
            "localhost or [::1]), got http://example.org\nusage: orvane cloud login [--api "
            "<origin>]\n"},
           {{"logout"}, 0, "Signed out.\n"},
           {{"logout"}, 0, "orvane cloud: not signed in.\n"},
           {{"status"}, 1, "orvane cloud: not signed in. Run `orvane cloud login`.\n"},
           {{"files"}, 1, "orvane cloud: not signed in. Run `orvane cloud login`.\n"}}) {
    const Ran r = cloud(c.words);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.words);
  }
  EXPECT_FALSE(fs::exists(credentials()));
}

TEST_F(Cloud, SignInEndsOnRefusalOrExpiry) {
  config(R"({"token_script":["pending","denied"]})");
  const Ran denied = cloud({"login", "--api", origin_});
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err.substr(denied.err.find("Waiting")),
            "Waiting for approval..\norvane cloud login: the request was denied in the browser.\n");
  config(R"({"token_script":["pending"],"expires_in":2})");
  const Ran expired = cloud({"login", "--api", origin_});
  EXPECT_EQ(expired.status, 1);
  EXPECT_EQ(expired.err.substr(expired.err.find("Waiting")),
            "Waiting for approval.\norvane cloud login: the sign-in code expired. Run `orvane "
            "cloud login` again.\n");
  config(R"({"token_script":["expired_token"],"expires_in":600})");
  const Ran code = cloud({"login", "--api", origin_});
  EXPECT_EQ(code.err.substr(code.err.find("Waiting")),
            "Waiting for approval.\norvane cloud login: expired_token. Run `orvane cloud login` "
            "again.\n");
  EXPECT_FALSE(fs::exists(credentials()));
}

TEST(CliCloudPieces, SizesAndContentTypes) {
  EXPECT_EQ(human_size(0), "0 B");
  EXPECT_EQ(human_size(1023), "1023 B");
  EXPECT_EQ(human_size(1024), "1.0 KB");
  EXPECT_EQ(human_size(1536), "1.5 KB");
  EXPECT_EQ(human_size(1024 * 1024), "1.0 MB");
  EXPECT_EQ(human_size(std::uint64_t(1) << 52), "4096.0 TB");
  EXPECT_EQ(content_type_for_upload("a.JPEG"), "image/jpeg");
  EXPECT_EQ(content_type_for_upload("a.log"), "text/plain");
  EXPECT_EQ(content_type_for_upload("noext"), "application/octet-stream");
  EXPECT_EQ(
      json::write(upload_request_for_file("dir\\sub/ a.txt ", 5)),
      R"({"tier":"public","contentType":"application/octet-stream","size":5,"filename":"a.txt"})");
  EXPECT_EQ(json::write(upload_request_for_file("x.txt", 5)),
            R"({"tier":"public","contentType":"text/plain","size":5,"filename":"x.txt"})");
}

}  // namespace
}  // namespace orvane::cli
