// tools/list round trips to the agent endpoint's stand-in: through orvane_cli's stdio bridge
// (one bridge process, one line in and one line out per call) beside the same post sent
// straight by libcurl with the same token, so the bridge's own cost shows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "orvane/base/fs.hpp"
#include "orvane/http/client.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"0"}}})";

// The stand-in, a home whose bridge cache holds a token it knows, and its address.
struct Stand {
  fs::path dir = fs::temp_directory_path() / ("orvane-bench-cli-" + std::to_string(::getpid()));
  pid_t server = -1;
  std::string url;
  Stand() {
    fs::create_directories(dir / "app");
    std::string a0 = "/usr/bin/python3", a1 = FAKE_APP, a2 = (dir / "app").string();
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    ::posix_spawn(&server, argv[0], nullptr, nullptr, argv, environ);
    while (!fs::exists(dir / "app" / "port"))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    url = "http://127.0.0.1:" + orvane::base::read_file(dir / "app" / "port").value_or("");
    const fs::path data = dir / "home/.local/share/orvane/mcp";
    fs::create_directories(data / "bridge");
    std::ofstream(data / "connection.json") << "{\"url\": \"" << url << "\"}";
    std::ofstream(data / "bridge/tokens-coding-agent.json")
        << R"({"access_token":"at-seed","refresh_token":null,"expires_at":99999999999})";
  }
  ~Stand() {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Stand& stand() {
  static Stand s;
  return s;
}

void BM_ToolsListThroughTheBridge(benchmark::State& state) {
  Stand& s = stand();
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string home = "HOME=" + (s.dir / "home").string();
  std::string a0 = ORVANE_CLI, a1 = "mcp-bridge";
  char* argv[] = {a0.data(), a1.data(), nullptr};
  char* envp[] = {home.data(), nullptr};
  pid_t pid = -1;
  ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  FILE* answers = ::fdopen(out[0], "r");
  char* line = nullptr;
  std::size_t room = 0;
  auto round = [&](const std::string& message) {
    const std::string text = message + "\n";
    (void)!::write(in[1], text.data(), text.size());
    return ::getline(&line, &room, answers) > 0;
  };
  if (!round(kInit)) state.SkipWithError("the bridge did not answer initialize");
  for (auto _ : state) {
    if (!round(kList)) {
      state.SkipWithError("the bridge did not answer");
      break;
    }
  }
  ::close(in[1]);
  ::waitpid(pid, nullptr, 0);
  std::free(line);
  std::fclose(answers);
}
BENCHMARK(BM_ToolsListThroughTheBridge)->Unit(benchmark::kMillisecond);

void BM_ToolsListByCurl(benchmark::State& state) {
  Stand& s = stand();
  auto post = [&](const std::string& body, const std::string& session) {
    orvane::http::Request r;
    r.method = "POST";
    r.url = s.url + "/mcp";
    r.protocols = "http";
    r.headers = {{"Authorization", "Bearer at-seed"},
                 {"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"}};
    if (!session.empty()) r.headers.emplace_back("Mcp-Session-Id", session);
    r.body = body;
    return orvane::http::perform(r);
  };
  auto init = post(kInit, "");
  if (!init.ok() || !init->header("Mcp-Session-Id")) {
    state.SkipWithError("initialize failed");
    return;
  }
  const std::string session = *init->header("Mcp-Session-Id");
  for (auto _ : state) {
    auto r = post(kList, session);
    if (!r.ok() || r->status != 200) {
      state.SkipWithError("tools/list failed");
      break;
    }
  }
}
BENCHMARK(BM_ToolsListByCurl)->Unit(benchmark::kMillisecond);

}  // namespace
