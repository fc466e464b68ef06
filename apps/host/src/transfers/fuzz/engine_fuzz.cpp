// Two transfer engines joined by the tests' memory carriers, driven by a fuzzed script of
// steps: peer messages (fetches, credits, fetch ends, retractions, raw JSON) handed to
// either engine, raw and well-formed chunk frames handed to the fetching engine, own
// fetches of whole blobs and of ranges, cancellations, frames altered on the way, and
// pauses that let the serving tasks run. Beside the sanitizers' findings it checks that:
//   - a fetch that completes over a whole blob gave its sink exactly the blob's bytes;
//   - a sink never takes more than its range;
//   - the serving engine never sends more of a fetch than the credit granted for its id.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "runtime/runtime.hpp"
#include "transfers/engine.hpp"
#include "transfers/test_memory_link.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using transfers::testing::MemoryCarrier;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "engine fuzz: %s\n", what);
  std::abort();
}

// A blob of 1.25 MiB (larger than one credit window, so credits are topped up) in a
// folder of the process's own, offered from a file.
struct Blob {
  fs::path dir;
  std::string bytes;
  transfers::FileOffer offer;
  Blob() {
    char tmpl[] = "/tmp/orvane-engine-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) fault("no temporary folder");
    dir = tmpl;
    bytes.resize(1310720);
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    if (!base::write_file_atomic(dir / "blob.bin", bytes).ok()) fault("blob not written");
    auto made = transfers::make_file_offer("o1", "files", dir / "blob.bin");
    if (!made.ok()) fault("no file offer");
    offer = *made;
  }
  ~Blob() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Blob& blob() {
  static Blob b;
  return b;
}

std::shared_ptr<runtime::Runtime> rt() {
  static auto r = runtime::Runtime::start(2, "engine-fuzz");
  return r;
}

struct Got {
  std::mutex mu;
  std::string bytes;
  std::uint64_t from = 0, to = 0;
  bool finished = false;
  std::optional<transfers::FetchOutcome> outcome;
};

struct Sink final : transfers::FetchSink {
  std::shared_ptr<Got> got;
  explicit Sink(std::shared_ptr<Got> g) : got(std::move(g)) {}
  Status write(std::string_view b) override {
    std::lock_guard lock(got->mu);
    got->bytes += b;
    if (got->bytes.size() > got->to - got->from) fault("a sink took more than its range");
    return {};
  }
  void finish(transfers::FetchOutcome o) override {
    std::lock_guard lock(got->mu);
    if (got->finished) fault("a sink finished twice");
    got->finished = true;
    got->outcome = o;
  }
};

// Reads the script: every read past the end gives zeros.
struct Script {
  const std::uint8_t* p;
  std::size_t n;
  bool empty() const { return n == 0; }
  std::uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::uint64_t uint(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | u8();
    return v;
  }
  std::string take(std::size_t k) {
    k = std::min(k, n);
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

// What the serving side sent and was granted, per fetch id.
struct Ledger {
  std::mutex mu;
  std::map<std::uint32_t, std::uint64_t> sent, granted;
  void grant(const std::string& text) {
    auto v = json::parse(text);
    if (!v.ok() || !v->is_object()) return;
    const auto type = v->find("type");
    const auto id = v->find("fetchId");
    const auto bytes = v->find("bytes");
    if (type == v->end() || id == v->end() || bytes == v->end() || *type != "blob-credit" ||
        !id->is_number_unsigned() || !bytes->is_number_unsigned())
      return;
    std::lock_guard lock(mu);
    auto& g = granted[static_cast<std::uint32_t>(id->get<std::uint64_t>())];
    const std::uint64_t add = bytes->get<std::uint64_t>();
    g = add > UINT64_MAX - g ? UINT64_MAX : g + add;
  }
};

std::uint64_t read_be(const std::string& s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

void run(Script in) {
  Blob& b = blob();
  auto ca = std::make_shared<MemoryCarrier>();  // the serving engine's end
  auto cb = std::make_shared<MemoryCarrier>();  // the fetching engine's end
  auto ea = std::make_shared<base::Queue<session::TransferEvent>>();
  auto eb = std::make_shared<base::Queue<session::TransferEvent>>();
  transfers::ConsumerGate gate = [](const std::string&, const std::string& c) {
    return c != "off";
  };
  auto ledger = std::make_shared<Ledger>();
  std::mutex flip_mu;
  std::optional<std::pair<std::size_t, std::uint8_t>> flip;  // where and what to flip
  ca->tamper = [&, ledger](std::string& frame) {
    if (frame.size() >= transfers::kChunkHeader) {
      std::lock_guard lock(ledger->mu);
      ledger->sent[static_cast<std::uint32_t>(read_be(frame, 0, 4))] +=
          frame.size() - transfers::kChunkHeader;
    }
    std::lock_guard lock(flip_mu);
    if (flip && !frame.empty()) frame[flip->first % frame.size()] ^= flip->second;
  };
  auto a = transfers::Engine::create(ca, gate, ea, rt());
  auto e = transfers::Engine::create(cb, gate, eb, rt());
  ca->peer = e;
  cb->peer = a;
  a->set_peer_id("peer-b");
  e->set_peer_id("peer-a");
  (void)a->offer(b.offer.offer, b.offer.source);

  std::vector<std::shared_ptr<Got>> gots;
  std::vector<std::uint32_t> ids;
  auto some_id = [&](std::uint8_t pick) -> std::uint32_t {
    if (ids.empty() || pick >= 200) return pick;
    return ids[pick % ids.size()];
  };
  std::function<void(const std::string&)> to_fetching = [&](const std::string& text) {
    if (auto v = json::parse(text); v.ok()) e->handle_message(*v);
  };
  std::function<void(const std::string&)> to_serving = [&](const std::string& text) {
    ledger->grant(text);
    if (auto v = json::parse(text); v.ok()) a->handle_message(*v);
  };
  static constexpr const char* kReasons[] = {"done", "cancelled", "refused", "gone", "error", "?"};
  const std::string& hash = b.offer.offer.blobs.front().hash;
  const std::uint64_t size = b.bytes.size();

  int steps = 0;
  while (!in.empty() && ++steps <= 64) {
    switch (in.u8() % 12) {
      case 0: {  // an own fetch, of the whole blob or a range
        auto got = std::make_shared<Got>();
        const bool whole = in.u8() & 1;
        got->from = whole ? 0 : in.uint(3) % (size + 2);
        got->to = whole ? size : got->from + in.uint(3);
        auto id = e->fetch(hash, got->from, got->to, std::make_unique<Sink>(got));
        if (id.ok()) {
          ids.push_back(*id);
          gots.push_back(got);
        }
        break;
      }
      case 1: {  // a well-formed frame for a fetch, at an offset near its start
        std::string payload(in.uint(2) % 70000, '\0');
        for (std::size_t i = 0; i < payload.size(); i += 97) payload[i] = static_cast<char>(i);
        e->receive_frame(transfers::chunk_frame(some_id(in.u8()), in.uint(3), payload));
        break;
      }
      case 2:  // a raw binary message
        e->receive_frame(in.take(in.u8()));
        break;
      case 3:  // the peer asks this side for a range
        to_serving("{\"type\":\"blob-fetch\",\"fetchId\":" + std::to_string(in.u8()) +
                   ",\"hash\":\"" + (in.u8() & 1 ? hash : std::string(64, 'a')) + "\",\"from\":" +
                   std::to_string(in.uint(3)) + ",\"to\":" + std::to_string(in.uint(3)) + "}");
        break;
      case 4:  // a credit, to either side
        (in.u8() & 1 ? to_serving : to_fetching)(
            "{\"type\":\"blob-credit\",\"fetchId\":" + std::to_string(some_id(in.u8())) +
            ",\"bytes\":" + std::to_string(in.uint(in.u8() % 9)) + "}");
        break;
      case 5:  // a fetch end, to either side
        (in.u8() & 1 ? to_serving : to_fetching)(
            "{\"type\":\"blob-fetch-end\",\"fetchId\":" + std::to_string(some_id(in.u8())) +
            ",\"reason\":\"" + kReasons[in.u8() % 6] + "\"}");
        break;
      case 6:  // raw JSON, to either side
        (in.u8() & 1 ? to_serving : to_fetching)(in.take(in.u8()));
        break;
      case 7:
        e->cancel_fetch(some_id(in.u8()));
        break;
      case 8: {  // alter the frames sent from now on, or stop altering them
        std::lock_guard lock(flip_mu);
        const std::uint8_t bit = in.u8();
        if (bit == 0)
          flip.reset();
        else
          flip.emplace(in.uint(2), bit);
        break;
      }
      case 9: {  // let the serving tasks run until every own fetch has ended (or 20 ms)
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (std::chrono::steady_clock::now() < until && !e->running_transfers().empty())
          std::this_thread::yield();
        break;
      }
      case 10:
        if (in.u8() & 1)
          a->retract_offer("o1");
        else
          (void)a->offer(b.offer.offer, b.offer.source);
        break;
      case 11:
        if (in.u8() & 1)
          e->close();
        else
          a->close();
        break;
    }
  }
  a->shutdown();
  e->shutdown();
  {
    std::lock_guard lock(ca->mu);
    ca->open = false;
  }
  // Serving tasks still running send nothing more; wait for them to notice.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until && !a->running_transfers().empty())
    std::this_thread::yield();

  {
    std::lock_guard lock(cb->mu);
    for (const auto& t : cb->texts) ledger->grant(t);
  }
  {
    std::lock_guard lock(ledger->mu);
    for (const auto& [id, n] : ledger->sent)
      if (n > ledger->granted[id]) fault("a fetch was served past its credit");
  }
  for (const auto& got : gots) {
    std::lock_guard lock(got->mu);
    if (got->outcome == transfers::FetchOutcome::completed && got->from == 0 && got->to == size &&
        got->bytes != b.bytes)
      fault("a whole fetch completed with other bytes than the blob's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run(Script{data, size});
  return 0;
}

// The driver's last call, before its leak check: the runtime's workers and blocking
// threads are stopped and joined.
extern "C" void orvane_fuzz_end_threads() {
  rt()->stop();
}
