// 256 MiB moved into a blob store by two transfer engines over a WebSocket on 127.0.0.1,
// beside curl taking the same file from python3's http.server, one run each. The
// transfer's bytes_per_second is meant to be at least a quarter of curl's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "orvane/base/encoding.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"
#include "store/schema.hpp"
#include "transfers/engine.hpp"
#include "transfers/test_ws_link.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
constexpr std::uint64_t kSize = 256ull * 1024 * 1024;

struct Source {
  testkit::TempDir dir{"orvane-bench-transfer"};
  fs::path file = dir.path() / "big.bin";
  std::string hash;
  Source() {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string block(1 << 20, '\0');
    base::Sha256 digest;
    for (std::uint64_t at = 0; at < kSize; at += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t v = (at + i) * 0x9E3779B97F4A7C15ull;
        std::memcpy(block.data() + i, &v, 8);
      }
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
      digest.update(block);
    }
    ::close(fd);
    hash = digest.hex();
  }
};

// A shell command in a process group of its own, ended with it.
class Server {
 public:
  explicit Server(const std::string& command) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Server() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

 private:
  pid_t pid_ = -1;
};

Source& source() {
  static Source s;
  return s;
}

void BM_CurlFromHttpServer(benchmark::State& state) {
  Source& s = source();
  std::uint16_t port = 0;
  ::close(testkit::listen_on_loopback(port));  // a free port for the server
  const std::string serve = "cd '" + s.dir.path().string() + "' && exec python3 -m http.server " +
                            std::to_string(port) + " --bind 127.0.0.1 >/dev/null 2>&1";
  Server server(serve);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  testkit::wait_for(
      [&] { return std::system(("curl -sf -o /dev/null -r 0-0 " + url).c_str()) == 0; },
      std::chrono::seconds(20));
  for (auto _ : state) {
    const int rc = std::system(("curl -sf -o /dev/null " + url).c_str());
    if (rc != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_CurlFromHttpServer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TransferIntoBlobStore(benchmark::State& state) {
  Source& s = source();
  auto rt = runtime::Runtime::start(2, "bench-xfer");
  for (auto _ : state) {
    state.PauseTiming();
    testkit::TempDir store_dir{"orvane-bench-blobs"};
    std::mutex mu;
    store::Connection db = *store::open_store(store_dir.path() / "store.sqlite");
    auto blobs = *transfers::BlobStore::open(store_dir.path(), [&](const auto& step) {
      std::lock_guard lock(mu);
      step(db);
    });
    transfers::testing::WsLink link;
    transfers::ConsumerGate gate = [](const std::string&, const std::string&) { return true; };
    auto events = std::make_shared<base::Queue<session::TransferEvent>>();
    auto sender = transfers::Engine::create(link.server, gate, events, rt);
    auto receiver = transfers::Engine::create(link.client, gate, events, rt);
    sender->set_peer_name("r");
    receiver->set_peer_name("s");
    link.server->on_text = [w = std::weak_ptr(sender)](const std::string& t) {
      if (auto e = w.lock()) e->handle_message(*json::parse(t));
    };
    link.client->on_text = [w = std::weak_ptr(receiver)](const std::string& t) {
      if (auto e = w.lock()) e->handle_message(*json::parse(t));
    };
    link.start();
    auto offer = *transfers::make_file_offer("bench", "files", s.file);
    (void)sender->offer(offer.offer, offer.source);
    testkit::wait_for([&] { return !receiver->held_offers().empty(); });
    std::mutex done_mu;
    std::optional<transfers::FetchOutcome> outcome;
    auto sink = std::make_unique<transfers::StoreFetchSink>(*blobs->open_sink(s.hash, kSize, 0),
                                                            [&](transfers::FetchOutcome o) {
                                                              std::lock_guard lock(done_mu);
                                                              outcome = o;
                                                            });
    state.ResumeTiming();
    (void)receiver->fetch(s.hash, 0, kSize, std::move(sink));
    testkit::wait_for(
        [&] {
          std::lock_guard lock(done_mu);
          return outcome.has_value();
        },
        std::chrono::seconds(300), std::chrono::milliseconds(1));
    state.PauseTiming();
    if (outcome != transfers::FetchOutcome::completed || !blobs->has_blob(s.hash))
      state.SkipWithError("the blob did not arrive whole");
    sender->shutdown();
    receiver->shutdown();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_TransferIntoBlobStore)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
