// The session server under load: "/api/health" and a 1 MiB file fetched by 64 keep-alive
// clients, beside Python's http.server serving the same files, and the time from a "/ws"
// upgrade request to the greeting.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench_hub.hpp"
#include "bench_ws_client.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "server/http/session_server.hpp"

namespace {

using namespace orvane;
using orvane::bench::send_all;

// Connects from 127.0.<1 + source / 250>.<1 + source % 250>: the server admits at most 32
// open connections per peer address, so many clients come from many addresses.
int connect_to(std::uint16_t port, unsigned source = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | ((1 + source / 250 % 250) << 8) | (1 + source % 250));
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads one response with a Content-Length body; false when the connection broke.
bool read_response(int fd, std::string& buffer) {
  static thread_local char chunk[65536];
  std::size_t head_end = std::string::npos;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  std::size_t length = 0;
  for (const char* key : {"Content-Length: ", "content-length: "}) {
    const auto at = buffer.find(key);
    if (at != std::string::npos && at < head_end)
      length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
  }
  const std::size_t total = head_end + 4 + length;
  while (buffer.size() < total) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  buffer.erase(0, total);
  return true;
}

int listen_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1024);
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Both servers, serving the same folder: ours and `python3 -m http.server`.
class Servers {
 public:
  Servers() : hub_("orvane-bench-server"), web_("orvane-bench-web") {
    const auto root = web_.path();
    std::filesystem::create_directories(root / "api");
    std::ofstream(root / "index.html") << "<!doctype html>";
    std::ofstream(root / "big.bin", std::ios::binary) << std::string(1 << 20, 'b');
    // Python has no health route: the same answer as a file.
    std::ofstream(root / "api" / "health") << R"({"status":"ok"})";
    ::setenv("ORVANE_CLIENT_DIR", root.c_str(), 1);
    hub_.interfaces->set({{"lo", {127, 0, 0, 1}}});
    const int fd = listen_loopback();
    ours = port_of(fd);
    if (!server::start_session_server(hub_.hub, fd).ok()) throw std::runtime_error("no server");

    const int probe = listen_loopback();
    python = port_of(probe);
    ::close(probe);
    python_pid_ = ::fork();
    if (python_pid_ == 0) {
      const std::string port = std::to_string(python);
      const int null = ::open("/dev/null", O_WRONLY);  // its request log
      ::dup2(null, 2);
      ::execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1",
              "--protocol", "HTTP/1.1", "--directory", root.c_str(), port.c_str(), nullptr);
      ::_exit(127);
    }
    // Wait until Python accepts connections.
    for (int i = 0; i < 200; ++i) {
      const int c = connect_to(python);
      if (c >= 0) {
        ::close(c);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Servers() {
    if (python_pid_ > 0) {
      ::kill(python_pid_, SIGTERM);
      ::waitpid(python_pid_, nullptr, 0);
    }
  }

  std::uint16_t ours = 0;
  std::uint16_t python = 0;

 private:
  bench::BenchHub hub_;
  testkit::TempDir web_;
  pid_t python_pid_ = -1;
};

// Made on first use; stopped (Python ended, folders removed) when the program exits.
Servers& servers() {
  static Servers s;
  return s;
}

// Each of the benchmark's threads is one client on a keep-alive connection of its own.
void fetch(benchmark::State& state, bool python, const std::string& path) {
  const std::uint16_t port = python ? servers().python : servers().ours;
  const int fd = connect_to(port, static_cast<unsigned>(state.thread_index()));
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string buffer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (fd < 0 || !send_all(fd, request) || !read_response(fd, buffer)) {
      state.SkipWithError("the connection broke");
      break;
    }
    bytes += 1;
  }
  if (fd >= 0) ::close(fd);
  state.SetItemsProcessed(static_cast<std::int64_t>(bytes));
}

void BM_HealthOurs(benchmark::State& s) {
  fetch(s, false, "/api/health");
}
void BM_HealthPython(benchmark::State& s) {
  fetch(s, true, "/api/health");
}
void BM_MiBFileOurs(benchmark::State& s) {
  fetch(s, false, "/big.bin");
}
void BM_MiBFilePython(benchmark::State& s) {
  fetch(s, true, "/big.bin");
}
BENCHMARK(BM_HealthOurs)->Threads(64)->UseRealTime();
BENCHMARK(BM_HealthPython)->Threads(64)->UseRealTime();
BENCHMARK(BM_MiBFileOurs)->Threads(64)->UseRealTime();
BENCHMARK(BM_MiBFilePython)->Threads(64)->UseRealTime();

// From sending the upgrade request to reading the greeting's frame.
void BM_UpgradeToWelcome(benchmark::State& state) {
  const std::uint16_t port = servers().ours;
  const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  char chunk[4096];
  unsigned source = 0;
  for (auto _ : state) {
    const int fd = connect_to(port, ++source);
    std::string got;
    bool ok = fd >= 0 && send_all(fd, request);
    // The 101 head, then one frame: two header bytes and a payload under 126 bytes.
    while (ok) {
      const auto head_end = got.find("\r\n\r\n");
      if (head_end != std::string::npos && got.size() >= head_end + 6 &&
          got.size() >= head_end + 6 + (static_cast<unsigned char>(got[head_end + 5]) & 0x7F)) {
        break;
      }
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0)
        ok = false;
      else
        got.append(chunk, static_cast<std::size_t>(n));
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
      state.SkipWithError("no greeting");
      break;
    }
  }
}
BENCHMARK(BM_UpgradeToWelcome)->UseRealTime();

}  // namespace
