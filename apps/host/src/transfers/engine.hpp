// The transfer engine of one connection to a peer: the whole protocol state of offering,
// fetching and serving content-addressed blobs over that connection's carrier.
//
// It keeps this side's offers (each with the source that serves it), the peer's offers
// (at most 256), the peer's fetches it serves (at most 64, each sent within the credit the
// peer grants, from the call that grants it) and this side's fetches (at most 64, each
// written into its sink as chunks arrive in order and hashed on the way). Offers,
// withdrawals and progress go to the connection's owner as events. One mutex guards the
// state; nothing is sent, and no event is queued, while it is held (a sink's write is the
// one call out under it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/backends.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "runtime/reused_strings.hpp"
#include "server/net/transfer_message.hpp"
#include "server/session/transfers.hpp"
#include "transfers/blob_store.hpp"
#include "transfers/receive_pipe.hpp"

namespace orvane::runtime {
class Runtime;
}

namespace orvane::transfers {

inline constexpr std::size_t kHeldOfferLimit = 256;
inline constexpr std::size_t kFetchLimit = 64;
inline constexpr std::uint64_t kCreditWindow = 1048576;
inline constexpr std::uint64_t kCreditTopUpBelow = 524288;
inline constexpr std::size_t kChunkHeader = 12;
inline constexpr std::uint64_t kServeBufferCeiling = 1048576;

// The largest chunk payload for a carrier with that largest message.
std::uint64_t chunk_payload_limit(std::optional<std::uint64_t> max_message_size);
// A chunk frame: big-endian fetch id, big-endian offset, the bytes.
std::string chunk_frame(std::uint32_t fetch_id, std::uint64_t offset, std::string_view payload);

// Where the bytes of one own fetch go; finished exactly once.
class FetchSink {
 public:
  virtual ~FetchSink() = default;
  virtual Status write(std::string_view bytes) = 0;
  // Chunks that follow one another, in their order: by default one write each, stopping at
  // the first that fails; a sink that can take them in one go does.
  virtual Status write_chunks(std::span<const std::string_view> chunks) {
    for (std::string_view c : chunks) {
      if (Status s = write(c); !s.ok()) return s;
    }
    return {};
  }
  virtual void finish(FetchOutcome outcome) = 0;
  // The engine hashes the bytes of a fetch of a whole blob on a thread of its own, exactly
  // the bytes it hands to `write` and in their order. It says so once before the first
  // write, and gives the digest's hex once every write is done, before `finish`, so that a
  // sink which would hash the bytes itself can leave that to it.
  virtual void leave_hashing() {}
  virtual void take_digest(std::string hex) { (void)hex; }
};

// A fetch into the blob store: the sink's bytes go to the store, its position after each
// write to `arrived` and its end to `then`.
class StoreFetchSink final : public FetchSink {
 public:
  StoreFetchSink(std::unique_ptr<BlobSink> sink, std::function<void(FetchOutcome)> then = {},
                 std::function<void(std::uint64_t)> arrived = {})
      : sink_(std::move(sink)), then_(std::move(then)), arrived_(std::move(arrived)) {}
  Status write(std::string_view bytes) override;
  Status write_chunks(std::span<const std::string_view> chunks) override;
  void finish(FetchOutcome outcome) override;
  void leave_hashing() override { sink_->hash_elsewhere(); }
  void take_digest(std::string hex) override { digest_ = std::move(hex); }

 private:
  std::unique_ptr<BlobSink> sink_;
  std::function<void(FetchOutcome)> then_;
  std::function<void(std::uint64_t)> arrived_;
  std::optional<std::string> digest_;
};

using ConsumerGate = std::function<bool(const std::string& peer, const std::string& consumer)>;
using PreviewHook = std::function<std::unique_ptr<FetchSink>(
    const std::string& peer, const net::Offer& offer, const net::Preview& preview)>;

enum class Direction : std::uint8_t { in, out };
enum class ProgressState : std::uint8_t { fetching, done, cancelled, failed };
std::string_view wire_name(Direction d);
std::string_view wire_name(ProgressState s);

struct Progress {
  std::string offer_id;
  std::string consumer;
  std::string peer;
  Direction direction = Direction::in;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t size = 0;
  ProgressState state = ProgressState::fetching;
  bool operator==(const Progress&) const = default;
};
json::Value progress_json(const Progress& p);

class Engine final : public session::TransferEngine,
                     public hub::TransferEngine,
                     public std::enable_shared_from_this<Engine> {
 public:
  // Registers with the carrier (holding the engine weakly). `events` receives offers,
  // withdrawals and progress; serving tasks run on `runtime`. `standing` gives the offers
  // to post for a peer (for post_standing_offers).
  using StandingFor =
      std::function<std::vector<std::pair<net::Offer, std::shared_ptr<hub::BlobSource>>>(
          const std::string& peer)>;
  static std::shared_ptr<Engine> create(std::shared_ptr<session::TransferCarrier> carrier,
                                        ConsumerGate gate,
                                        std::shared_ptr<base::Queue<session::TransferEvent>> events,
                                        std::shared_ptr<runtime::Runtime> runtime,
                                        StandingFor standing = {});
  ~Engine() override;

  // The peer's id, by which the hub finds the engine and keys its records: the client id of
  // a session's admitted client, the host id of a roam peer. Empty until known.
  void set_peer_id(std::string id);
  std::string peer_id() const;
  // The peer's display name as the connection knows it (a roam peer's host name); empty
  // when the connection knows none.
  std::string peer_name() const;
  void set_preview_hook(PreviewHook hook);

  // Validates, holds and announces; the refusal's text otherwise.
  Status offer(net::Offer offer, std::shared_ptr<hub::BlobSource> source);
  void retract_offer(std::string_view offer_id) override;
  Result<std::uint32_t> fetch(std::string_view hash, std::uint64_t from, std::uint64_t to,
                              std::unique_ptr<FetchSink> sink, bool silent = false);
  void cancel_fetch(std::uint32_t fetch_id);
  void cancel_fetches_of_offer(std::string_view offer_id);
  void end_served_fetch(std::uint32_t fetch_id, net::FetchEndReason reason);
  std::vector<net::Offer> held_offers() const;
  // A copy of this side's offers to the peer.
  std::vector<net::Offer> own_offers() const;
  bool is_serving(std::string_view offer_id) const;
  std::vector<Progress> running_transfers() const;
  // Every transfer of this connection, running (fetching) or ended with its outcome.
  std::vector<Progress> transfer_records() const;

  void handle(net::TransferMessage message);
  // A binary frame from the carrier; the owned form keeps the chunk's bytes without a copy.
  void receive_frame(std::string&& frame);
  void receive_frame(std::string_view frame) { receive_frame(std::string(frame)); }
  void shutdown();

  // ---- the session's interface ----
  void handle_message(const json::Value& message) override;
  void close() override;
  void shut_down() override { shutdown(); }
  bool post_standing_offers(const std::optional<std::string>& client_id) override;
  void set_peer(const std::string& client_id) override { set_peer_id(client_id); }
  void set_peer_name(const std::string& name) override;
  void handle_transfer(const net::TransferMessage& message) override { handle(message); }

  // ---- the Hub's interface ----
  Status offer(const hub::TransferOffer& offer, std::shared_ptr<hub::BlobSource> source) override;
  Result<std::uint64_t> fetch(std::string_view hash, std::uint64_t from, std::uint64_t to,
                              std::shared_ptr<hub::FetchTarget> target) override;

  struct ServeState;

 private:
  Engine(std::shared_ptr<session::TransferCarrier> carrier, ConsumerGate gate,
         std::shared_ptr<base::Queue<session::TransferEvent>> events,
         std::shared_ptr<runtime::Runtime> runtime, StandingFor standing);

  struct OwnOffer {
    net::Offer offer;
    std::shared_ptr<hub::BlobSource> source;
  };
  struct FetchState {
    std::string offer_id;
    std::string hash;
    std::unique_ptr<FetchSink> sink;
    std::uint64_t to = 0;
    std::uint64_t next = 0;
    std::uint64_t credit_limit = kCreditWindow;
    std::uint64_t received = 0;
    // Writes the chunks to the sink and hashes them (with `verify`) off the socket's thread.
    std::shared_ptr<ReceivePipe> pipe;
    bool whole = false;  // the range is the whole blob: its digest is checked at the end
    bool silent = false;
  };
  struct ProgressEntry {
    std::string consumer, name;
    std::uint64_t size = 0;
    std::map<std::uint32_t, std::uint64_t> running;
    std::uint64_t finished = 0;
    std::optional<ProgressState> state;  // none: running
    std::chrono::steady_clock::time_point last_report{};
    std::optional<Progress> last;
  };
  // A report to send after the lock is released.
  using Reports = std::vector<Progress>;

  bool send(const net::TransferMessage& message);
  void emit(session::TransferEvent event);
  void flush(Reports& reports);
  // Progress bookkeeping, under the lock.
  void start_locked(Reports& out, Direction d, const std::string& offer_id,
                    const std::string& consumer, const std::string& name, std::uint64_t size,
                    std::uint32_t fetch_id);
  void update_locked(Reports& out, Direction d, const std::string& offer_id, std::uint32_t fetch_id,
                     std::uint64_t bytes);
  void end_locked(Reports& out, Direction d, const std::string& offer_id, std::uint32_t fetch_id,
                  std::uint64_t bytes, ProgressState state);
  void report_locked(Reports& out, Direction d, const std::string& offer_id, ProgressEntry& e);
  void end_own_fetch(std::uint32_t fetch_id, FetchState fetch, FetchOutcome outcome,
                     ProgressState state);
  void on_offer(net::Offer offer);
  void on_fetch(const net::ClientMessage::BlobFetch& m);
  void refuse_fetch(std::uint32_t fetch_id, std::string_view reason);
  void wake_served();
  void serve(const std::shared_ptr<ServeState>& fetch);
  void serve_rounds(const std::shared_ptr<ServeState>& fetch);
  void serve_round(const std::shared_ptr<ServeState>& fetch);
  bool send_ready(ServeState& fetch);
  void retry_later(const std::shared_ptr<ServeState>& fetch);
  static std::uint64_t served_bytes(const ServeState& s);

  const std::shared_ptr<session::TransferCarrier> carrier_;
  const ConsumerGate gate_;
  const std::shared_ptr<base::Queue<session::TransferEvent>> events_;
  const std::shared_ptr<runtime::Runtime> runtime_;
  const StandingFor standing_;
  // Frames smaller than this are freed rather than used again.
  static constexpr std::size_t kLeastKeptFrame = 16384;
  static constexpr std::size_t kMostKeptFrames = 32;
  // Enough for every frame the pipe of a busy fetch holds, and the batch it fills.
  static constexpr std::size_t kMostKeptInbound = 96;
  // Chunk frames to send, used again once the carrier has written them.
  const std::shared_ptr<runtime::StringPool> frames_;
  // Strings for the carrier to read inbound frames into: the chunk frames the fetches'
  // pipes are done with.
  const std::shared_ptr<runtime::StringPool> inbound_;

  mutable std::mutex mu_;
  std::string peer_;
  std::string peer_name_;
  std::map<std::string, OwnOffer> own_offers_;
  std::map<std::string, net::Offer> held_;
  std::map<std::uint32_t, std::shared_ptr<ServeState>> served_;
  std::map<std::uint32_t, FetchState> own_fetches_;
  std::map<std::pair<Direction, std::string>, ProgressEntry> progress_;
  PreviewHook preview_hook_;
  std::uint32_t next_fetch_id_ = 0;
  bool closed_ = false;
};

// Single-file offers: one blob named after the file (or "blob"), served from the file.
// The SHA-256 (lower-case hex) and size of a file's bytes, read in 1 MiB blocks.
struct FileDigest {
  std::string hash;
  std::uint64_t size = 0;
};
Result<FileDigest> hash_file(const std::filesystem::path& path);

struct FileOffer {
  net::Offer offer;
  std::shared_ptr<hub::BlobSource> source;
};
Result<FileOffer> make_file_offer(std::string offer_id, std::string consumer,
                                  const std::filesystem::path& path);

// A source that reads a range straight into a buffer that has room for it (a chunk
// frame's payload), without a copy of its own.
class InPlaceSource {
 public:
  virtual ~InPlaceSource() = default;
  virtual Status read_into(std::string_view hash, std::uint64_t from, char* out,
                           std::size_t length) = 0;
};

// Serves hashes from local files. The file read last stays open for the next read (a fetch
// reads one file chunk after chunk); any other is opened for its read.
class FileBlobSource final : public hub::BlobSource, public InPlaceSource {
 public:
  explicit FileBlobSource(std::map<std::string, std::filesystem::path> files)
      : files_(std::move(files)) {}
  Result<std::string> read_range(std::string_view hash, std::uint64_t from,
                                 std::uint64_t to) override;
  Status read_into(std::string_view hash, std::uint64_t from, char* out,
                   std::size_t length) override;

 private:
  struct OpenFile {
    int fd = -1;
    ~OpenFile();
  };
  Result<std::shared_ptr<OpenFile>> open_file(std::string_view hash);
  const std::map<std::string, std::filesystem::path> files_;
  std::mutex open_mu_;
  std::string open_hash_;  // whose file `open_` is
  std::shared_ptr<OpenFile> open_;
};

// Serves stored blobs of the blob store.
class StoreBlobSource final : public hub::BlobSource {
 public:
  explicit StoreBlobSource(std::shared_ptr<BlobStore> store) : store_(std::move(store)) {}
  Result<std::string> read_range(std::string_view hash, std::uint64_t from,
                                 std::uint64_t to) override {
    if (to < from) return fail(ErrorKind::invalid_input, "bad range");
    return store_->read_blob_range(hash, from, to - from);
  }

 private:
  std::shared_ptr<BlobStore> store_;
};

}  // namespace orvane::transfers
