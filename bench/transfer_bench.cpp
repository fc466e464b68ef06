// 64 MiB, 256 MiB and 1 GiB (the argument, in MiB) moved into a blob store by two transfer
// engines over a WebSocket on 127.0.0.1, beside the tools a user would move the same file
// with, in the same run: curl taking it from lighttpd into /dev/null (the peer: the transfer
// is meant to reach 0.6 of its bytes_per_second) and into a file, and socat carrying it over
// TCP into a file; and the SHA-256 of the bytes in memory on one core, which bounds any
// fetch that checks a whole blob (the transfer into the blob store is meant to take at most
// 1.3 times as long: its x_sha256; the stored blob is checked byte for byte against the file
// sent). The same transfer over a sealed lane (every message and chunk an AES-256-GCM frame,
// as between two paired computers) is meant to keep three quarters of the plain socket's.
// Every case runs at one size, then at the next. Run the binary a few times to interleave
// the cases; each run takes every case once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desk_seal/desk_seal.hpp"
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
constexpr std::uint64_t kMiB = 1024ull * 1024;
// The sizes every case runs at, in MiB (the benchmark's argument).
constexpr std::int64_t kSizesMiB[] = {64, 256, 1024};

// A file of `size` bytes of a fixed pattern, and its digest.
struct Source {
  testkit::TempDir dir{"orvane-bench-transfer"};
  fs::path file = dir.path() / "big.bin";
  std::uint64_t size;
  std::string hash;
  explicit Source(std::uint64_t bytes) : size(bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string block(1 << 20, '\0');
    base::Sha256 digest;
    for (std::uint64_t at = 0; at < size; at += block.size()) {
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

// One source at a time (the size of the case that runs), made when first asked for.
Source& source(std::uint64_t size) {
  static std::unique_ptr<Source> s;
  if (!s || s->size != size) {
    s.reset();
    s = std::make_unique<Source>(size);
  }
  return *s;
}

std::uint64_t size_of(const benchmark::State& state) {
  return static_cast<std::uint64_t>(state.range(0)) * kMiB;
}

// lighttpd serving the source's folder on a free loopback port, in the foreground.
struct HttpServer {
  std::uint16_t port = 0;
  std::unique_ptr<Server> server;
  std::string url;
  explicit HttpServer(Source& s) {
    ::close(testkit::listen_on_loopback(port));  // a free port for the server
    const fs::path conf = s.dir.path() / "lighttpd.conf";
    std::FILE* f = std::fopen(conf.c_str(), "w");
    std::fprintf(f,
                 "server.document-root = \"%s\"\nserver.port = %u\nserver.bind = \"127.0.0.1\"\n"
                 "server.errorlog = \"/dev/null\"\n",
                 s.dir.path().c_str(), unsigned(port));
    std::fclose(f);
    server =
        std::make_unique<Server>("exec lighttpd -D -f '" + conf.string() + "' >/dev/null 2>&1");
    url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
    testkit::wait_for(
        [&] { return std::system(("curl -sf -o /dev/null -r 0-0 " + url).c_str()) == 0; },
        std::chrono::seconds(20));
  }
};

void curl_into(benchmark::State& state, const std::string& target) {
  if (std::system("command -v lighttpd >/dev/null") != 0) {
    state.SkipWithError("needs lighttpd (scripts/setup installs it)");
    return;
  }
  HttpServer http(source(size_of(state)));
  for (auto _ : state) {
    const int rc = std::system(("curl -sf -o '" + target + "' " + http.url).c_str());
    if (rc != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_of(state)));
}

void BM_CurlFromLighttpdToDevNull(benchmark::State& state) {
  curl_into(state, "/dev/null");
}

void BM_CurlFromLighttpdToFile(benchmark::State& state) {
  testkit::TempDir out{"orvane-bench-curl"};
  curl_into(state, (out.path() / "big.bin").string());
}

// socat sending the file over TCP on 127.0.0.1 to a second socat that writes it to a file.
void BM_SocatToFile(benchmark::State& state) {
  if (std::system("command -v socat >/dev/null") != 0) {
    state.SkipWithError("needs socat (scripts/setup installs it)");
    return;
  }
  Source& s = source(size_of(state));
  testkit::TempDir out{"orvane-bench-socat"};
  for (auto _ : state) {
    state.PauseTiming();
    std::uint16_t port = 0;
    ::close(testkit::listen_on_loopback(port));
    const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    Server sender("exec socat -u 'OPEN:" + s.file.string() + "' " + listen + " 2>/dev/null");
    testkit::wait_for([&] {
      return std::system(("ss -ltn | grep -q ':" + std::to_string(port) + " '").c_str()) == 0;
    });
    state.ResumeTiming();
    const int rc = std::system(("socat -u TCP:127.0.0.1:" + std::to_string(port) +
                                " 'CREATE:" + (out.path() / "big.bin").string() + "'")
                                   .c_str());
    if (rc != 0) state.SkipWithError("socat failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_of(state)));
}

// The last SHA-256 time of each size in this run, in seconds, for the transfers' ratios.
std::map<std::uint64_t, double>& sha256_seconds() {
  static std::map<std::uint64_t, double> seconds;
  return seconds;
}

// The SHA-256 of the same bytes already in memory, on one thread: a fetch of a whole blob
// checks this digest of every byte it receives, so no such transfer is faster than this.
void BM_Sha256OfTheBytesInMemory(benchmark::State& state) {
  Source& s = source(size_of(state));
  std::string bytes(s.size, '\0');
  const int fd = ::open(s.file.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  if (done != bytes.size()) {
    state.SkipWithError("could not read the source");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    base::Sha256 digest;
    digest.update(bytes);
    if (digest.hex() != s.hash) state.SkipWithError("a different digest");
    sha256_seconds()[s.size] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_of(state)));
}

// A carrier whose every message and chunk travels as a sealed frame over the socket.
class SealedCarrier final : public session::TransferCarrier {
 public:
  SealedCarrier(std::shared_ptr<transfers::testing::WsCarrier> under,
                std::shared_ptr<desk_seal::DeskSeal> seal)
      : under_(std::move(under)), seal_(std::move(seal)) {}
  std::function<void(const std::string&)> on_text;
  bool send_text(const std::string& text) override { return send(desk_seal::kMessageFrame, text); }
  bool send_binary(const std::string& bytes) override {
    return send(desk_seal::kChunkFrame, bytes);
  }
  // The frame is sealed into one of its own: the plain one goes back to the sender at once.
  bool send_binary_owned(std::string bytes) override {
    const bool sent = send(desk_seal::kChunkFrame, bytes);
    if (frame_return_) frame_return_(std::move(bytes));
    return sent;
  }
  void set_frame_return(std::function<void(std::string&&)> taker) override {
    frame_return_ = std::move(taker);
  }
  std::uint64_t buffered_amount() const override { return under_->buffered_amount(); }
  void on_drained(std::function<void()> callback) override {
    under_->on_drained(std::move(callback));
  }
  void set_frame_listener(std::function<void(const std::string&)> listener) override {
    set_owned_frame_listener(
        [listener = std::move(listener)](std::string&& frame) { listener(frame); });
  }
  // An opened frame is a string of its own, which the listener is given.
  void set_owned_frame_listener(std::function<void(std::string&&)> listener) override {
    under_->set_frame_listener([this, listener](const std::string& frame) {
      auto opened = seal_->open(frame);
      if (!opened) return;
      if (opened->first == desk_seal::kChunkFrame) {
        listener(std::move(opened->second));
      } else if (opened->first == desk_seal::kMessageFrame && on_text) {
        on_text(opened->second);
      }
    });
  }
  std::optional<std::uint64_t> max_message_size() const override { return std::nullopt; }

 private:
  // Sealed and queued under one lock, so frames leave in the order of their numbers.
  bool send(std::uint8_t kind, std::string_view bytes) {
    std::lock_guard lock(mu_);
    auto frame = seal_->seal(kind, bytes);
    return frame && under_->send_binary_owned(std::move(*frame));
  }
  std::shared_ptr<transfers::testing::WsCarrier> under_;
  std::shared_ptr<desk_seal::DeskSeal> seal_;
  std::mutex mu_;
  std::function<void(std::string&&)> frame_return_;  // set before the engine sends
};

// Whether the two files hold the same bytes.
bool stored_bytes_are(const fs::path& stored, const fs::path& sent) {
  const int a = ::open(stored.c_str(), O_RDONLY | O_CLOEXEC);
  const int b = ::open(sent.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = a >= 0 && b >= 0;
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  while (same) {
    const ssize_t n = ::read(a, x.data(), x.size());
    const ssize_t m = ::read(b, y.data(), y.size());
    if (n != m || n < 0)
      same = false;
    else if (n == 0)
      break;
    else
      same = std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) == 0;
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return same;
}

void run_transfer(benchmark::State& state, bool sealed) {
  Source& s = source(size_of(state));
  auto rt = runtime::Runtime::start(2, "bench-xfer");
  for (auto _ : state) {
    state.PauseTiming();
    // Everything a transfer needs lives in this scope, made and removed untimed: the
    // removal of the store's folder (the 256 MiB blob's pages) is no part of a transfer.
    {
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
      std::shared_ptr<session::TransferCarrier> server_end = link.server, client_end = link.client;
      std::shared_ptr<SealedCarrier> sealed_server, sealed_client;
      if (sealed) {
        auto a = desk_seal::new_ephemeral_keypair(), b = desk_seal::new_ephemeral_keypair();
        auto at_server = std::make_shared<desk_seal::DeskSeal>();
        auto at_client = std::make_shared<desk_seal::DeskSeal>();
        at_server->install(
            *desk_seal::derive_lane_keys(a, desk_seal::Role::answerer, b.public_key, "n", "c"));
        at_client->install(
            *desk_seal::derive_lane_keys(b, desk_seal::Role::initiator, a.public_key, "n", "c"));
        sealed_server = std::make_shared<SealedCarrier>(link.server, at_server);
        sealed_client = std::make_shared<SealedCarrier>(link.client, at_client);
        server_end = sealed_server;
        client_end = sealed_client;
      }
      auto sender = transfers::Engine::create(server_end, gate, events, rt);
      auto receiver = transfers::Engine::create(client_end, gate, events, rt);
      // The consumer gate is asked about a known peer only.
      sender->set_peer_id("r");
      receiver->set_peer_id("s");
      sender->set_peer_name("r");
      receiver->set_peer_name("s");
      auto to_sender = [w = std::weak_ptr(sender)](const std::string& t) {
        if (auto e = w.lock()) e->handle_message(*json::parse(t));
      };
      auto to_receiver = [w = std::weak_ptr(receiver)](const std::string& t) {
        if (auto e = w.lock()) e->handle_message(*json::parse(t));
      };
      link.server->on_text = to_sender;
      link.client->on_text = to_receiver;
      if (sealed) {
        sealed_server->on_text = to_sender;
        sealed_client->on_text = to_receiver;
      }
      link.start();
      auto offer = *transfers::make_file_offer("bench", "files", s.file);
      (void)sender->offer(offer.offer, offer.source);
      testkit::wait_for([&] { return !receiver->held_offers().empty(); });
      std::mutex done_mu;
      std::optional<transfers::FetchOutcome> outcome;
      auto sink = std::make_unique<transfers::StoreFetchSink>(*blobs->open_sink(s.hash, s.size, 0),
                                                              [&](transfers::FetchOutcome o) {
                                                                std::lock_guard lock(done_mu);
                                                                outcome = o;
                                                              });
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      (void)receiver->fetch(s.hash, 0, s.size, std::move(sink));
      testkit::wait_for(
          [&] {
            std::lock_guard lock(done_mu);
            return outcome.has_value();
          },
          std::chrono::seconds(300), std::chrono::milliseconds(1));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.PauseTiming();
      if (outcome != transfers::FetchOutcome::completed || !blobs->has_blob(s.hash))
        state.SkipWithError("the blob did not arrive whole");
      else if (!stored_bytes_are(blobs->blob_path(s.hash), s.file))
        state.SkipWithError("the stored blob differs from the bytes sent");
      // The time over the SHA-256 of the same bytes in this run (the bound is 1.3).
      if (auto sha = sha256_seconds().find(s.size); sha != sha256_seconds().end())
        state.counters["x_sha256"] = seconds / sha->second;
      sender->shutdown();
      receiver->shutdown();
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_of(state)));
}

void BM_TransferIntoBlobStore(benchmark::State& state) {
  run_transfer(state, false);
}

void BM_TransferOverSealedLane(benchmark::State& state) {
  run_transfer(state, true);
}

// Every case at one size, then every case at the next: one source file at a time.
const bool registered = [] {
  using Case = void (*)(benchmark::State&);
  const std::pair<const char*, Case> cases[] = {
      {"BM_CurlFromLighttpdToDevNull", BM_CurlFromLighttpdToDevNull},
      {"BM_CurlFromLighttpdToFile", BM_CurlFromLighttpdToFile},
      {"BM_SocatToFile", BM_SocatToFile},
      {"BM_Sha256OfTheBytesInMemory", BM_Sha256OfTheBytesInMemory},
      {"BM_TransferIntoBlobStore", BM_TransferIntoBlobStore},
      {"BM_TransferOverSealedLane", BM_TransferOverSealedLane},
  };
  for (std::int64_t mib : kSizesMiB) {
    for (const auto& [name, run] : cases) {
      benchmark::RegisterBenchmark(name, run)->Arg(mib)->Iterations(1)->UseRealTime()->Unit(
          benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
