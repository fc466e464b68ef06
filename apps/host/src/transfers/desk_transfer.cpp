#include "transfers/desk_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>

#include "access/access.hpp"
#include "access/gates.hpp"
#include "desk_layout/desk_peers.hpp"
#include "hub/hub.hpp"
#include "hub/input/input.hpp"
#include "hub/settings/settings.hpp"
#include "local_input/drag.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "server/dispatch/arms.hpp"
#include "server/dispatch/roam.hpp"
#include "transfers/book.hpp"
#include "transfers/engine.hpp"

namespace orvane::transfers {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kDeskLog = "orvane::hub::desk_transfer";
constexpr std::size_t kHashMemory = 512;
constexpr std::uint64_t kDragBytesPerSecond = 52'428'800;
constexpr auto kDropPoll = std::chrono::milliseconds(25);

void desk_debug(std::string_view text, std::vector<log::Field> fields = {}) {
  log::emit(log::Level::debug, kDeskLog, text, std::move(fields));
}
void desk_warn(std::string_view text, std::vector<log::Field> fields = {}) {
  log::emit(log::Level::warn, kDeskLog, text, std::move(fields));
}

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// ---- the file hash memory ----

struct FileKey {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::int64_t> written;
  bool operator<(const FileKey& o) const {
    return std::tie(path, size, written) < std::tie(o.path, o.size, o.written);
  }
};

struct HashMemory {
  std::mutex mu;
  std::map<FileKey, std::string> hashes;
};

HashMemory& hash_memory() {
  static HashMemory m;
  return m;
}

std::optional<FileKey> file_key(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileKey key{path.lexically_normal().string(), static_cast<std::uint64_t>(st.st_size), {}};
  key.written = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return key;
}

// ---- guarded folders ----

struct Guarded {
  std::mutex mu;
  std::vector<fs::path> folders;
};

bool path_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// ---- the drag retraction threads ----

struct Retractions {
  base::JobThreads threads;
};

bool roam_permitted(hub::Hub& hub, const std::string& peer) {
  switch (access::client_permission_state(hub, peer, access::PermissionResource::roam)) {
    case access::PermissionState::allowed:
      return true;
    case access::PermissionState::ask:
      return access::remembered_permission_answer(hub, peer, access::PermissionResource::roam)
          .value_or(false);
    default:
      return false;
  }
}

std::optional<net::Offer> held_offer(Engine& link, std::string_view id) {
  for (auto& o : link.held_offers()) {
    if (o.id == id) return o;
  }
  return std::nullopt;
}

bool owns_offer(Engine& link, std::string_view id) {
  const auto own = link.own_offers();
  return std::any_of(own.begin(), own.end(), [&](const net::Offer& o) { return o.id == id; });
}

// A fetch's bytes into the store's part, each arrival reported; its end to `ended`.
std::unique_ptr<FetchSink> arrival_sink(std::unique_ptr<BlobSink> sink,
                                        std::function<void(std::uint64_t)> arrived,
                                        std::function<void(FetchOutcome)> ended) {
  return std::make_unique<StoreFetchSink>(std::move(sink), std::move(ended), std::move(arrived));
}

// The shared state of one fetch waited for: the furthest byte arrived and the outcome.
struct FetchWait {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t reached = 0;
  Clock::time_point last_progress = Clock::now();
  std::optional<FetchOutcome> outcome;
};

}  // namespace

// ---- offers from this machine ----

Result<std::string> PasteboardSource::read_range(std::string_view hash, std::uint64_t from,
                                                 std::uint64_t to) {
  if (auto it = bytes.find(std::string(hash)); it != bytes.end()) {
    const std::string& b = *it->second;
    if (to < from) return fail(ErrorKind::invalid_input, "bad range");
    if (to > b.size()) return fail(ErrorKind::invalid_input, "past the end of the blob");
    return b.substr(from, to - from);
  }
  return file_source().read_range(hash, from, to);
}

Status PasteboardSource::read_into(std::string_view hash, std::uint64_t from, char* out,
                                   std::size_t length) {
  if (auto it = bytes.find(std::string(hash)); it != bytes.end()) {
    const std::string& b = *it->second;
    if (from > b.size() || length > b.size() - from)
      return fail(ErrorKind::invalid_input, "past the end of the blob");
    std::copy_n(b.data() + from, length, out);
    return {};
  }
  return file_source().read_into(hash, from, out, length);
}

FileBlobSource& PasteboardSource::file_source() {
  std::call_once(file_source_made_,
                 [this] { file_source_ = std::make_unique<FileBlobSource>(files); });
  return *file_source_;
}

std::optional<std::string> hash_pasteboard_file(const fs::path& path) {
  const auto key = file_key(path);
  auto& memory = hash_memory();
  if (key) {
    std::lock_guard lock(memory.mu);
    if (auto it = memory.hashes.find(*key); it != memory.hashes.end()) return it->second;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    desk_warn(std::string("roam: a file on the pasteboard would not open (") +
              std::strerror(errno) + ")");
    return std::nullopt;
  }
  base::Sha256 digest;
  std::string buf(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      desk_warn(std::string("roam: a file on the pasteboard stopped reading (") + std::strerror(e) +
                ")");
      return std::nullopt;
    }
    if (n == 0) break;
    digest.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  std::string hex = digest.hex();
  if (key) {
    std::lock_guard lock(memory.mu);
    if (memory.hashes.size() >= kHashMemory) memory.hashes.clear();
    memory.hashes[*key] = hex;
  }
  return hex;
}

std::size_t pasteboard_hashes_held() {
  auto& memory = hash_memory();
  std::lock_guard lock(memory.mu);
  return memory.hashes.size();
}

std::string clipboard_offer_id(const net::Offer& offer) {
  std::string joined;
  for (const auto& b : offer.blobs) joined += b.hash + "\n";
  return "desk-clipboard/" + base::sha256_hex(joined).substr(0, 16);
}

std::optional<PasteboardOffer> build_pasteboard_offer(std::string id, std::string consumer,
                                                      const std::vector<PasteboardItem>& items) {
  if (items.empty()) return std::nullopt;
  auto source = std::make_shared<PasteboardSource>();
  net::Offer offer;
  offer.id = std::move(id);
  offer.consumer = std::move(consumer);
  for (const auto& item : items) {
    std::string hash;
    if (item.source_path) {
      auto h = hash_pasteboard_file(*item.source_path);
      if (!h) return std::nullopt;  // one unreadable file withholds the whole pasteboard
      hash = std::move(*h);
      source->files[hash] = *item.source_path;
    } else if (item.bytes) {
      hash = base::sha256_hex(*item.bytes);
      source->bytes[hash] = std::make_shared<const std::string>(*item.bytes);
    } else {
      continue;
    }
    offer.blobs.push_back({hash, item.size, item.name, item.type});
    offer.size += item.size;
  }
  if (offer.blobs.empty()) return std::nullopt;
  offer.name =
      offer.blobs.size() == 1 ? offer.blobs[0].path : std::to_string(offer.blobs.size()) + " items";
  if (auto refusal = net::validate_blob_offer(offer)) {
    desk_warn(
        "roam: the offer this pasteboard made is not one that may be sent (" + *refusal + ")",
        {{"blobs", std::to_string(offer.blobs.size())}, {"bytes", std::to_string(offer.size)}});
    return std::nullopt;
  }
  return PasteboardOffer{std::move(offer), std::move(source)};
}

bool offer_clipboard_on_link(Engine& link, std::optional<PasteboardOffer> offer) {
  if (offer) offer->offer.id = clipboard_offer_id(offer->offer);
  for (const auto& own : link.own_offers()) {
    if (own.consumer != "desk-clipboard" || (offer && own.id == offer->offer.id)) continue;
    if (link.is_serving(own.id)) {
      desk_debug("roam: an earlier clipboard is still being fetched; it stands");
    } else {
      link.retract_offer(own.id);
    }
  }
  if (!offer) {
    desk_debug("roam: nothing on this pasteboard beyond text; retracted");
    return false;
  }
  if (link.is_serving(offer->offer.id)) {
    desk_debug("roam: this clipboard is already being fetched over there; not said again");
    return true;
  }
  const std::string blobs = std::to_string(offer->offer.blobs.size());
  const std::string bytes = std::to_string(offer->offer.size);
  if (Status s = link.offer(std::move(offer->offer), std::move(offer->source)); !s.ok()) {
    desk_warn("roam: the clipboard offer did not go out (" + s.error().text() + ")");
    return false;
  }
  desk_debug("roam: this pasteboard is on offer to the machine being entered",
             {{"blobs", blobs}, {"bytes", bytes}});
  return true;
}

bool offer_pasteboard(hub::Hub& hub, const std::string& peer) {
  const auto start = Clock::now();
  auto link = engine_for_peer(hub, peer);
  if (!link) {
    desk_debug("roam: no transfer link to that machine; the pasteboard stays");
    return false;
  }
  std::vector<PasteboardItem> items;
  if (auto clipboard = dispatch::clipboard_of(hub)) {
    items = local_input::local_clipboard_offer_items(*clipboard);
  }
  const bool said = offer_clipboard_on_link(
      *link, build_pasteboard_offer("desk-clipboard", "desk-clipboard", items));
  desk_debug("roam: this pasteboard was said to the machine being entered",
             {{"said", said ? "true" : "false"}, {"took_ms", std::to_string(ms_since(start))}});
  return said;
}

bool offer_drag(hub::Hub& hub, const std::string& peer, const std::string& drag_id,
                const std::vector<PasteboardItem>& items) {
  const auto start = Clock::now();
  auto link = engine_for_peer(hub, peer);
  if (!link) return false;
  auto built = build_pasteboard_offer(drag_id, "desk-drag", items);
  if (!built) return false;
  const std::string blobs = std::to_string(built->offer.blobs.size());
  const std::string bytes = std::to_string(built->offer.size);
  if (Status s = link->offer(std::move(built->offer), std::move(built->source)); !s.ok()) {
    desk_debug("roam: the drag offer did not go out (" + s.error().text() + ")");
    return false;
  }
  desk_debug("roam: the drag is on offer to the machine being entered",
             {{"blobs", blobs}, {"bytes", bytes}, {"hashed_ms", std::to_string(ms_since(start))}});
  return true;
}

void retract_drag_offer_when_idle(hub::Hub& hub, const std::string& peer,
                                  const std::string& drag_id, std::uint64_t total_size,
                                  RetractTimes times) {
  const auto deadline = Clock::now() + std::chrono::seconds(60 + total_size / kDragBytesPerSecond);
  std::optional<Clock::time_point> idle_since;
  for (;; std::this_thread::sleep_for(times.poll)) {
    auto link = engine_for_peer(hub, peer);
    if (!link) return;
    if (!owns_offer(*link, drag_id)) {
      if (Clock::now() >= deadline) {
        desk_debug("roam: the drag offer never went out, so there is nothing to take back");
        return;
      }
      idle_since.reset();
      continue;
    }
    if (link->is_serving(drag_id)) {
      idle_since.reset();
      continue;
    }
    if (!idle_since) idle_since = Clock::now();
    if (Clock::now() - *idle_since >= times.idle) {
      link->retract_offer(drag_id);
      desk_debug("roam: the drag offer was taken back");
      return;
    }
  }
}

void start_drag_retraction(hub::Hub& hub, const std::string& peer, const std::string& drag_id,
                           std::uint64_t total_size) {
  try {
    hub.area<Retractions>().threads.start(
        "orvane-desk-drag-retract", [&hub, peer, drag_id, total_size] {
          retract_drag_offer_when_idle(hub, peer, drag_id, total_size);
        });
  } catch (const std::exception&) {
    if (auto link = engine_for_peer(hub, peer)) link->retract_offer(drag_id);
  }
}

// ---- a peer's blobs on this machine ----

std::optional<fs::path> fetch_blob_to_store(hub::Hub& hub, const std::string& peer,
                                            const std::string& hash, std::uint64_t size,
                                            std::chrono::milliseconds quiet) {
  auto store = blob_store_of(hub);
  if (!store) return std::nullopt;
  if (store->has_blob(hash)) return store->blob_path(hash);
  auto wait = std::make_shared<FetchWait>();
  for (;;) {
    {
      std::lock_guard lock(wait->mu);
      // The limit counts time without progress: every arrival restarts it.
      if (Clock::now() - wait->last_progress >= quiet) return std::nullopt;
    }
    if (store->has_blob(hash)) return store->blob_path(hash);
    auto link = engine_for_peer(hub, peer);
    if (!link) return std::nullopt;
    const auto gaps = store->missing(hash, size);
    if (gaps.empty()) return std::nullopt;
    const auto [from, to] = gaps.front();
    auto sink = store->open_sink(hash, size, from);
    if (!sink.ok()) return std::nullopt;
    {
      std::lock_guard lock(wait->mu);
      wait->outcome.reset();
    }
    auto target = arrival_sink(
        std::move(*sink),
        [wait](std::uint64_t reached) {
          std::lock_guard lock(wait->mu);
          wait->reached = reached;
          wait->last_progress = Clock::now();
        },
        [wait](FetchOutcome o) {
          {
            std::lock_guard lock(wait->mu);
            wait->outcome = o;
          }
          wait->cv.notify_all();
        });
    auto fetch_id = link->fetch(hash, from, to, std::move(target));
    if (!fetch_id.ok()) return std::nullopt;
    std::unique_lock lock(wait->mu);
    while (!wait->outcome) {
      if (Clock::now() - wait->last_progress >= quiet) {
        lock.unlock();
        link->cancel_fetch(*fetch_id);
        return std::nullopt;
      }
      wait->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (*wait->outcome != FetchOutcome::completed) return std::nullopt;
    lock.unlock();
    std::this_thread::sleep_for(kDropPoll);
  }
}

namespace {

// A blob read while it arrives: its worker fetches the gaps from the first missing byte
// on, and reads wait for the bytes they need.
class PasteStream final : public local_input::PositionalReader,
                          public std::enable_shared_from_this<PasteStream> {
 public:
  PasteStream(hub::Hub& hub, std::string peer, net::OfferedBlob blob,
              std::chrono::milliseconds quiet)
      : hub_(hub.shared_from_this()),
        peer_(std::move(peer)),
        blob_(std::move(blob)),
        quiet_(quiet) {}
  ~PasteStream() override {
    {
      std::lock_guard lock(state_->mu);
      state_->dropped = true;
    }
    state_->cv.notify_all();
    std::optional<std::uint32_t> active;
    {
      std::lock_guard lock(state_->fetch_mu);
      active = state_->fetch_id;
    }
    if (active) {
      if (auto link = engine_for_peer(*hub_, peer_)) link->cancel_fetch(*active);
    }
    if (worker_.joinable()) worker_.join();
  }
  std::uint64_t size() override { return blob_.size; }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    if (length == 0 || offset >= blob_.size) return std::size_t{0};
    std::call_once(started_, [this] {
      try {
        worker_ = base::spawn_named("orvane-paste-stream", [this] { work(); });
      } catch (const std::exception&) {
        fail_fetch();
      }
    });
    const std::uint64_t want = std::min<std::uint64_t>(blob_.size - offset, length);
    {
      std::unique_lock lock(state_->mu);
      auto last = state_->ready;
      auto last_at = Clock::now();
      while (state_->ready < offset + want && !state_->failed && !state_->dropped) {
        state_->cv.wait_for(lock, quiet_);
        if (state_->ready != last) {
          last = state_->ready;
          last_at = Clock::now();
        } else if (Clock::now() - last_at >= quiet_) {
          break;
        }
      }
      if (state_->ready < offset + want) {
        return fail(ErrorKind::failed, state_->failed || state_->dropped
                                           ? "the machine offering this stopped serving it"
                                           : "the machine offering this went quiet");
      }
    }
    auto store = blob_store_of(*hub_);
    if (!store) return fail("no blob store");
    return store->read_at(blob_.hash, offset, buffer, static_cast<std::size_t>(want));
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t ready = 0;
    bool failed = false;
    bool dropped = false;
    std::mutex fetch_mu;
    std::optional<std::uint32_t> fetch_id;
  };

  void raise(std::uint64_t to) {
    {
      std::lock_guard lock(state_->mu);
      state_->ready = std::max(state_->ready, to);
    }
    state_->cv.notify_all();
  }
  void fail_fetch() {
    {
      std::lock_guard lock(state_->mu);
      state_->failed = true;
    }
    state_->cv.notify_all();
  }
  bool dropped() {
    std::lock_guard lock(state_->mu);
    return state_->dropped;
  }

  void work() {
    for (;;) {
      if (dropped()) return;
      auto store = blob_store_of(*hub_);
      if (!store) return fail_fetch();
      if (store->has_blob(blob_.hash)) return raise(blob_.size);
      const auto gaps = store->missing(blob_.hash, blob_.size);
      if (gaps.empty()) {
        std::this_thread::sleep_for(kDropPoll);
        continue;
      }
      const std::uint64_t from = gaps.front().first;
      raise(from);
      auto link = engine_for_peer(*hub_, peer_);
      if (!link) return fail_fetch();
      auto sink = store->open_sink(blob_.hash, blob_.size, from);
      if (!sink.ok()) {
        std::this_thread::sleep_for(kDropPoll);
        continue;
      }
      auto done = std::make_shared<FetchWait>();
      auto state = state_;
      auto target = arrival_sink(
          std::move(*sink),
          [state](std::uint64_t reached) {
            {
              std::lock_guard lock(state->mu);
              state->ready = std::max(state->ready, reached);
            }
            state->cv.notify_all();
          },
          [done](FetchOutcome o) {
            {
              std::lock_guard lock(done->mu);
              done->outcome = o;
            }
            done->cv.notify_all();
          });
      auto id = link->fetch(blob_.hash, from, blob_.size, std::move(target));
      if (!id.ok()) return fail_fetch();
      {
        std::lock_guard lock(state_->fetch_mu);
        state_->fetch_id = *id;
      }
      if (dropped()) link->cancel_fetch(*id);  // dropped before the id was known
      FetchOutcome outcome;
      {
        std::unique_lock lock(done->mu);
        done->cv.wait(lock, [&] { return done->outcome.has_value(); });
        outcome = *done->outcome;
      }
      {
        std::lock_guard lock(state_->fetch_mu);
        state_->fetch_id.reset();
      }
      if (outcome != FetchOutcome::completed) return fail_fetch();
    }
  }

  const std::shared_ptr<hub::Hub> hub_;  // kept while a paste reads
  const std::string peer_;
  const net::OfferedBlob blob_;
  const std::chrono::milliseconds quiet_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::once_flag started_;
  std::thread worker_;
};

}  // namespace

std::shared_ptr<local_input::PositionalReader> open_paste_stream(hub::Hub& hub,
                                                                 const std::string& peer,
                                                                 const net::OfferedBlob& blob,
                                                                 std::chrono::milliseconds quiet) {
  return std::make_shared<PasteStream>(hub, peer, blob, quiet);
}

// ---- a peer's drag dropped here ----

std::optional<std::string> await_dropped_blob(const DropRequest& request,
                                              const net::OfferedBlob& item, DropWait wait) {
  const auto deadline =
      Clock::now() + wait.least + std::chrono::seconds(request.total_size / kDragBytesPerSecond);
  for (;; std::this_thread::sleep_for(wait.poll)) {
    std::shared_ptr<Engine> link;
    if (auto hub = request.hub.lock()) link = engine_for_peer(*hub, request.peer);
    if (!link) return std::nullopt;
    if (auto offer = held_offer(*link, request.offer_id)) {
      for (const auto& blob : offer->blobs) {
        if (blob.path == item.path && blob.size == item.size) return blob.hash;
      }
      desk_debug("roam: the drag offer arrived without the item dropped");
      return std::nullopt;
    }
    if (Clock::now() >= deadline) {
      desk_debug("roam: the drag offer never arrived; the drop has nothing");
      return std::nullopt;
    }
  }
}

std::optional<fs::path> dropped_item_path(const DropRequest& request,
                                          const net::OfferedBlob& item) {
  auto hash = await_dropped_blob(request, item);
  if (!hash) return std::nullopt;
  auto hub = request.hub.lock();
  if (!hub) return std::nullopt;
  return fetch_blob_to_store(*hub, request.peer, *hash, item.size);
}

namespace {

// A dropped item's stream: the drag offer is waited for on the first read, then the blob
// it names is read as it arrives.
class DropStream final : public local_input::PositionalReader {
 public:
  DropStream(DropRequest request, net::OfferedBlob item, std::chrono::milliseconds quiet)
      : request_(std::move(request)), item_(std::move(item)), quiet_(quiet) {}
  std::uint64_t size() override { return item_.size; }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    if (length == 0 || offset >= item_.size) return std::size_t{0};
    std::call_once(resolved_, [this] {
      auto hash = await_dropped_blob(request_, item_);
      if (!hash) return;
      auto hub = request_.hub.lock();
      if (!hub) return;
      net::OfferedBlob blob = item_;
      blob.hash = *hash;
      stream_ = open_paste_stream(*hub, request_.peer, blob, quiet_);
    });
    if (!stream_) {
      return fail(ErrorKind::not_found, "the offer this drop was waiting for never came");
    }
    return stream_->read_at(offset, buffer, length);
  }

 private:
  const DropRequest request_;
  const net::OfferedBlob item_;
  const std::chrono::milliseconds quiet_;
  std::once_flag resolved_;
  std::shared_ptr<local_input::PositionalReader> stream_;
};

}  // namespace

std::shared_ptr<local_input::PositionalReader> open_drop_stream(DropRequest request,
                                                                net::OfferedBlob item,
                                                                std::chrono::milliseconds quiet) {
  return std::make_shared<DropStream>(std::move(request), std::move(item), quiet);
}

std::optional<std::string> open_peer_drag_proxy(hub::Hub& hub, const std::string& peer,
                                                const std::string& offer_id,
                                                const std::vector<net::DraggedItem>& items) {
  if (!hub.input().input_slot_empty()) {
    return std::string("this build's input does not reach a window server");
  }
  // The names become paths under the staging folder.
  if (auto refused = net::validate_drag_items(items)) return refused;
  auto store = blob_store_of(hub);
  if (!store) return std::string("this machine has nowhere to keep a dropped file");
  DropRequest request{hub.weak_from_this(), peer, offer_id, 0};
  std::vector<net::OfferedBlob> blobs;
  for (const auto& item : items) {
    request.total_size += item.size;
    // The hash comes with the offer; the item is known by its name and size until then.
    blobs.push_back(net::OfferedBlob{"", item.size, item.name, item.type});
  }
  local_input::FetchFile fetch = [request](const net::OfferedBlob& b) {
    return dropped_item_path(request, b);
  };
  local_input::OpenReader open = [request](const net::OfferedBlob& b) {
    return open_drop_stream(request, b);
  };
  // The offer id is the peer's text: the folder is named after its digest, not after it.
  const fs::path staging =
      store->dir() / "drops" / base::sha256_hex(peer + "\n" + offer_id).substr(0, 16);
  return local_input::open_drag_proxy(std::move(blobs), std::move(fetch), std::move(open),
                                      staging);
}

bool desk_consumer_allowed(hub::Hub& hub, const std::string& peer, const std::string& consumer) {
  if (consumer == "desk-drag" || consumer == "desk-clipboard")
    return hub.settings().roam_crossing();
  if (consumer == "desk-files") return hub.settings().host_switch(hub::HostSwitch::transfer);
  if (consumer == "plugins") {
    const auto topics = desk_layout::asked_topics(hub, peer);
    return std::find(topics.begin(), topics.end(), consumer) != topics.end();
  }
  return false;
}

void take_clipboard_offer(hub::Hub& hub, const std::string& peer,
                          const std::vector<net::OfferedBlob>& blobs) {
  auto clipboard = dispatch::clipboard_of(hub);
  auto store = blob_store_of(hub);
  if (!clipboard || !store) return;
  // The promise can outlive the Hub: it reaches it weakly.
  std::weak_ptr<hub::Hub> weak = hub.shared_from_this();
  local_input::FetchFile fetch = [weak,
                                  peer](const net::OfferedBlob& b) -> std::optional<fs::path> {
    auto h = weak.lock();
    if (!h) return std::nullopt;
    return fetch_blob_to_store(*h, peer, b.hash, b.size);
  };
  local_input::OpenReader open =
      [weak, peer](const net::OfferedBlob& b) -> std::shared_ptr<local_input::PositionalReader> {
    auto h = weak.lock();
    if (!h) return nullptr;
    return open_paste_stream(*h, peer, b);
  };
  if (Status s = local_input::promise_remote_clipboard(*clipboard, store->dir() / "pasteboard",
                                                       blobs, std::move(fetch), std::move(open));
      !s.ok()) {
    desk_debug("roam: a peer's clipboard could not be promised here (" + s.error().text() + ")");
  }
}

// ---- files a roam peer asked for ----

void set_guarded_folders(hub::Hub& hub, std::vector<fs::path> folders) {
  auto& g = hub.area<Guarded>();
  std::lock_guard lock(g.mu);
  g.folders.clear();
  for (auto& f : folders) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(f, ec);
    g.folders.push_back(ec ? f.lexically_normal() : canonical);
  }
}

Result<std::vector<std::string>> send_desk_files(hub::Hub& hub, const std::string& peer,
                                                 const std::vector<fs::path>& paths) {
  if (!access::is_roam_peer(hub, peer) || !roam_permitted(hub, peer)) {
    return fail(ErrorKind::denied, "that machine may not take files from this one");
  }
  std::vector<fs::path> guarded;
  {
    auto& g = hub.area<Guarded>();
    std::lock_guard lock(g.mu);
    guarded = g.folders;
  }
  std::vector<fs::path> checked;
  for (const auto& path : paths) {
    std::error_code ec;
    // The file itself, not a link to one.
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() != fs::file_type::regular) {
      return fail(ErrorKind::invalid_input, "not a file");
    }
    const fs::path real = fs::canonical(path, ec);
    if (ec) return fail(ErrorKind::invalid_input, "not a file");
    for (const auto& folder : guarded) {
      if (path_inside(real, folder)) {
        return fail(ErrorKind::denied, "that file belongs to this program");
      }
    }
    checked.push_back(real);
  }
  std::vector<std::string> keys;
  for (const auto& path : checked) {
    ORVANE_ASSIGN(auto key, send_transfer(hub, peer, path, "desk-files", std::nullopt));
    keys.push_back(std::move(key));
  }
  return keys;
}

// ---- the roam engine ----

namespace {

// The items of `held` by the names (and sizes) a client was shown.
std::vector<PasteboardItem> items_named(const std::vector<net::DraggedItem>& wanted,
                                        const std::vector<PasteboardItem>& held) {
  std::vector<PasteboardItem> out;
  for (const auto& w : wanted) {
    for (const auto& item : held) {
      if (item.name == w.name && item.size == w.size) {
        out.push_back(item);
        break;
      }
    }
  }
  return out;
}

// The roam engine of this program: the drag proxy and own-hand watch stay those of the
// engine it replaces; the transfer calls go over the transfer links.
class DeskRoamEngine final : public dispatch::RoamEngine {
 public:
  explicit DeskRoamEngine(std::shared_ptr<dispatch::RoamEngine> local) : local_(std::move(local)) {}
  // The files of the last peek are kept: by the time a client takes the items, the local
  // drag has been called off and a new peek finds nothing.
  std::vector<net::DraggedItem> peek_local_drag() override {
    auto held = local_input::run_drag_peek();
    std::vector<net::DraggedItem> out;
    for (const auto& item : held) out.push_back(net::DraggedItem{item.name, item.size, item.type});
    std::lock_guard lock(mu_);
    last_peek_ = std::move(held);
    return out;
  }
  void cancel_held_drag() override { local_->cancel_held_drag(); }
  void close_drag_proxy() override { local_->close_drag_proxy(); }
  bool drag_proxy_open() override { return local_->drag_proxy_open(); }
  // The drag goes on here from the pointer's place: the proxy takes the press, and the
  // peer's release (the button coming up in its pointer samples) drops the items.
  std::optional<std::string> host_roam_drag(hub::Hub& hub, const std::string& client_id,
                                            const std::string& offer_id,
                                            const std::vector<net::DraggedItem>& items) override {
    if (auto error = open_peer_drag_proxy(hub, client_id, offer_id, items)) return error;
    const auto at = local_input::pointer_position_now();
    if (!at) {
      local_input::close_drag_proxy();
      return std::string("this machine's pointer could not be found");
    }
    if (auto error = local_input::press_into_drag_proxy(at->first, at->second)) return error;
    desk_debug("roam: the drag from the other machine goes on here",
               {{"items", std::to_string(items.size())}});
    return std::nullopt;
  }
  void offer_returned_items(hub::Hub& hub, const std::string& client_id,
                            const std::string& request_id,
                            const std::vector<net::DraggedItem>& items) override {
    if (!offer_drag(hub, client_id, request_id, local_items_named(items))) {
      desk_debug("roam: the drag did not cross");
    }
  }
  void retract_desk_drag(hub::Hub& hub, const std::string& client_id, const std::string& request_id,
                         std::uint64_t total_size) override {
    start_drag_retraction(hub, client_id, request_id, total_size);
  }
  void offer_desk_clipboard(hub::Hub& hub, const std::string& client_id) override {
    (void)offer_pasteboard(hub, client_id);
  }
  void send_dragged_items(hub::Hub& hub, const std::string& client_id,
                          const std::vector<net::DraggedItem>& items) override {
    std::vector<fs::path> paths;
    for (const auto& item : local_items_named(items)) {
      if (item.source_path) paths.push_back(*item.source_path);
    }
    if (paths.empty()) {
      local_->send_dragged_items(hub, client_id, items);
      return;
    }
    if (auto sent = send_desk_files(hub, client_id, paths); !sent.ok()) {
      desk_debug("drag-take: the items did not go out (" + sent.error().text() + ")");
    }
  }
  std::shared_ptr<void> subscribe_own_hand(std::string_view label,
                                           std::shared_ptr<dispatch::OwnHandWatch::State> state,
                                           std::shared_ptr<base::Queue<bool>> signal) override {
    return local_->subscribe_own_hand(label, std::move(state), std::move(signal));
  }

 private:
  // The peeked files by the names a client was shown; a fresh peek when they are not all
  // among the last one's.
  std::vector<PasteboardItem> local_items_named(const std::vector<net::DraggedItem>& wanted) {
    std::vector<PasteboardItem> held;
    {
      std::lock_guard lock(mu_);
      held = last_peek_;
    }
    auto out = items_named(wanted, held);
    if (out.size() < wanted.size()) out = items_named(wanted, local_input::run_drag_peek());
    return out;
  }

  std::shared_ptr<dispatch::RoamEngine> local_;
  std::mutex mu_;
  std::vector<PasteboardItem> last_peek_;
};

}  // namespace

void install_desk_transfers(const std::shared_ptr<hub::Hub>& hub) {
  dispatch::set_roam_engine(*hub, std::make_shared<DeskRoamEngine>(dispatch::roam_engine(*hub)));
}

}  // namespace orvane::transfers
