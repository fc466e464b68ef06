#include "hub/network/tailscale.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "hub/test_support.hpp"

namespace orvane::hub {
namespace {

using namespace std::chrono_literals;
using Kind = TailscaleAnswer::Kind;

TEST(TailscaleOutputTest, OnlyAListOfAddressesIsAnAnswer) {
  struct Case {
    const char* text;
    Kind kind;
  };
  const Case cases[] = {
      {R"({"TailscaleIPs": ["100.64.0.1"]})", Kind::addresses},
      {R"({"TailscaleIPs": ["100.64.0.1", "fd7a::1"], "Self": {}})", Kind::addresses},
      {R"({"TailscaleIPs": []})", Kind::no_addresses},
      {R"({"TailscaleIPs": null, "BackendState": "Stopped"})", Kind::no_addresses},
      {R"({"BackendState": "NeedsLogin"})", Kind::no_addresses},
      {"", Kind::unusable},
      {"not json", Kind::unusable},
      {R"(["100.64.0.1"])", Kind::unusable},
      {R"({"TailscaleIPs": ["100.64.0.999"]})", Kind::unusable},
      {R"({"TailscaleIPs": [1]})", Kind::unusable},
      {R"({"TailscaleIPs": "100.64.0.1"})", Kind::unusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_tailscale_output(c.text).kind, c.kind);
  }
  auto a = read_tailscale_output(
      R"({"TailscaleIPs": ["100.64.0.1", "FD7A:0::1"], "CurrentTailnet": {"Name": "home"}})");
  EXPECT_EQ(a.status, (TailscaleStatus{{"100.64.0.1", "fd7a::1"}, "home"}));
  EXPECT_EQ(read_tailscale_output(R"({"TailscaleIPs": ["100.64.0.1"], "CurrentTailnet": 5})")
                .status.tailnet,
            std::nullopt);
}

class TailscaleProbeTest : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    auto path = bin_.path() / name;
    std::ofstream f(path);
    f << "#!/bin/sh\n" << body << "\n";
    f.close();
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  std::string file(const std::string& name) { return (bin_.path() / name).string(); }
  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  }
  static pid_t read_pid(const std::string& path) {
    std::ifstream f(path);
    pid_t pid = 0;
    f >> pid;
    return pid;
  }

  testing::TempDir bin_;
};

TEST_F(TailscaleProbeTest, AProgramThatHangsIsKilledAndTheNextOneAnswers) {
  const std::string hang = script(
      "hang", "echo $$ > '" + file("hang.pid") + "'\nsleep 30 &\necho $! > '" + file("child.pid") +
                  "'\nwait\necho '{\"TailscaleIPs\": [\"100.64.0.9\"]}'");
  const std::string good = script("good", R"(echo '{"TailscaleIPs": ["100.64.0.1"]}')");
  const auto start = std::chrono::steady_clock::now();
  auto status = tailscale_status({hang, good});  // 0.8 seconds each
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ips, std::vector<std::string>{"100.64.0.1"});
  EXPECT_LT(took, 10s);  // it did not wait for the 30-second sleep
  // The program and what it started are gone.
  const pid_t hang_pid = read_pid(file("hang.pid"));
  const pid_t child_pid = read_pid(file("child.pid"));
  ASSERT_GT(hang_pid, 0);
  ASSERT_GT(child_pid, 0);
  for (int i = 0; i < 100 && (alive(hang_pid) || alive(child_pid)); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(alive(hang_pid));
  EXPECT_FALSE(alive(child_pid));
}

TEST_F(TailscaleProbeTest, MissingAndUnusableProgramsAreSkippedButAnEmptyListEndsTheProbe) {
  const std::string garbage = script("garbage", "echo 'not json'");
  const std::string silent = script("silent", "exit 3");
  const std::string empty = script("empty", R"(echo '{"TailscaleIPs": []}')");
  const std::string good = script("good", R"(echo '{"TailscaleIPs": ["100.64.0.1"]}')");
  EXPECT_EQ(tailscale_status({bin_.path().string() + "/missing", garbage, silent, good})->ips,
            std::vector<std::string>{"100.64.0.1"});
  EXPECT_EQ(tailscale_status({empty, good}), std::nullopt);
  EXPECT_EQ(tailscale_status({garbage, silent}), std::nullopt);
  EXPECT_EQ(tailscale_status({}), std::nullopt);
}

TEST_F(TailscaleProbeTest, ABareNameIsLookedUpOnThePathAndGetsItsArguments) {
  script("tailscale",
         "[ \"$1 $2\" = 'status --json' ] || exit 1\n"
         "echo '{\"TailscaleIPs\": [\"100.64.0.2\"], \"CurrentTailnet\": {\"Name\": \"t\"}}'");
  std::optional<TailscaleStatus> status;
  {
    const char* path = std::getenv("PATH");
    testkit::EnvScope env;
    env.set("PATH", bin_.path().string() + ":" + (path != nullptr ? path : ""));
    status = tailscale_status({"tailscale"});
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->tailnet, "t");
  // Arguments are never read by a shell.
  EXPECT_EQ(tailscale_status({"tailscale; touch " + file("owned")}), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file("owned")));
}

}  // namespace
}  // namespace orvane::hub
