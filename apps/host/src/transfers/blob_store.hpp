// The content-addressed blob store: one file per blob in the folder "blobs" of the data
// folder, named by the lower-case hex SHA-256 of its bytes, with its rows (blobs and who
// holds them) in the program's store database.
//
// Blobs arrive through sinks: bytes go into "<hash>.part" (0600) and are hashed as they
// arrive; the ranges received are kept in "<hash>.part.map", written whole and renamed
// over the old map, so a fetch that stops (or a process that is killed) leaves a part that
// a later fetch resumes at its first missing byte. Only bytes whose digest equals the
// name become a blob file, and a row is written only after its file is in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/backends.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/result.hpp"
#include "store/blob_rows.hpp"
#include "transfers/part_map.hpp"

namespace orvane::runtime {
class Runtime;
class Timer;
}  // namespace orvane::runtime

namespace orvane::transfers {

// How a fetch into the store ended.
enum class FetchOutcome : std::uint8_t {
  mismatch = 0,
  cancelled = 1,
  refused = 2,
  withdrawn = 3,
  failed = 4,
  peer_left = 5,
  completed = 6,
};

struct Retention {
  std::uint32_t grace_days = 7;
  std::uint64_t cap_bytes = 2147483648ull;
};
inline constexpr std::uint32_t kMaxGraceDays = 3650;

// Runs a step with the store database, under the lock every user of it shares.
using WithDatabase = std::function<void(const std::function<void(store::Connection&)>&)>;

// Milliseconds since the Unix epoch (0 before it).
std::int64_t now_ms();

class BlobStore;

// One open receiving fetch of a blob. Writes come in order from the start offset on.
class BlobSink final : public hub::BlobStoreLink::PartSink {
 public:
  ~BlobSink() override;
  BlobSink(const BlobSink&) = delete;
  BlobSink& operator=(const BlobSink&) = delete;

  // The next chunk, at the sink's position.
  Status write_next(std::string_view bytes);
  // The next chunks, one after another from the sink's position, in as few system calls as
  // the kernel takes them. On an error the sink's position and received ranges are as
  // before the call.
  Status write_next_chunks(std::span<const std::string_view> chunks);
  // Ends the sink (once; later calls do nothing). A complete blob is kept only when its
  // digest is the blob's hash: `digest` when the bytes were hashed elsewhere and it is given,
  // else the one taken as they arrived, else the part file's read again.
  void finish_with(FetchOutcome outcome, const std::optional<std::string>& digest = std::nullopt);
  // The caller hashes exactly the bytes it writes, in their order, and gives the digest to
  // finish_with: the sink then does not hash them again. Taken only before the first byte
  // written at the blob's start, as the digest then covers every byte of the part.
  void hash_elsewhere();

  // The same through the Hub's interface: the offset must be the sink's position; a
  // complete finish is `completed`, any other `failed`.
  Status write(std::uint64_t offset, std::string_view bytes) override;
  Status finish(bool complete) override;

  std::uint64_t position() const { return position_; }
  const std::string& hash() const { return hash_; }

 private:
  friend class BlobStore;
  BlobSink(std::shared_ptr<BlobStore> store, std::string hash, std::uint64_t size,
           std::uint64_t start, Ranges ranges, int fd);
  void save_part_map();
  void remove_files();
  // Starts the writing out of each whole window of bytes written, and lets go of the pages
  // of the window two before it that are on the disk by then: a large blob holds a few
  // windows of page cache rather than its size, and its writes reuse the pages just let
  // go of rather than making the kernel find and clear new ones.
  void write_behind();

  std::shared_ptr<BlobStore> store_;
  std::string hash_;
  std::uint64_t size_;
  std::uint64_t position_;
  Ranges ranges_;
  int fd_;
  bool streaming_;
  std::uint64_t behind_;  // where the bytes not yet sent on to the disk start
  bool hashed_elsewhere_ = false;
  base::Sha256 digest_;
  bool dirty_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point last_saved_;
};

class BlobStore final : public hub::BlobStoreLink, public std::enable_shared_from_this<BlobStore> {
 public:
  // Makes "blobs" under `base` (0700) and reconciles files and rows; a folder that cannot
  // be made is the error.
  static Result<std::shared_ptr<BlobStore>> open(const std::filesystem::path& base,
                                                 WithDatabase db);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path blob_path(std::string_view hash) const;

  // ---- retention and rows ----
  void set_retention(std::uint64_t cap_bytes, std::uint32_t grace_days) override;
  Retention retention() const;
  std::vector<store::BlobRow> list() const;
  std::optional<store::BlobRow> stored_row(std::string_view hash) const;
  bool has_blob(std::string_view hash) const { return stored_row(hash).has_value(); }
  Result<bool> claim(std::string_view hash, std::string_view consumer, std::string_view key);
  Result<std::vector<std::string>> release(std::string_view consumer, std::string_view key);
  std::vector<store::BlobReferrer> referrer_rows(std::string_view hash) const;

  // ---- files ----
  // A copy of a stored blob in `folder` (made with its parents, never through a link)
  // under a free name: a reflink where the file system has them, else a copy.
  Result<std::filesystem::path> export_blob(std::string_view hash,
                                            const std::filesystem::path& folder,
                                            std::string_view name);
  // Exactly `length` bytes of a stored blob from `offset`.
  Result<std::string> read_blob_range(std::string_view hash, std::uint64_t offset,
                                      std::uint64_t length) const;
  // Up to `length` bytes from the blob, or else from its part.
  Result<std::size_t> read_at(std::string_view hash, std::uint64_t offset, char* buffer,
                              std::size_t length) const;

  // ---- fetches ----
  Ranges missing(std::string_view hash, std::uint64_t size) const;
  Result<std::unique_ptr<BlobSink>> open_sink(std::string_view hash, std::uint64_t size,
                                              std::uint64_t start);
  // Stores bytes this host already holds (a preview, a picture) unless stored already.
  Status store_bytes(std::string_view bytes);

  // ---- the sweep ----
  struct SweepCount {
    std::uint64_t removed = 0;
    std::uint64_t bytes = 0;
  };
  SweepCount sweep(std::int64_t now);

  // ---- the Hub's interface ----
  Status release_file(std::string_view hash) override;
  Result<std::vector<Blob>> list_blobs() const override;
  Result<std::vector<std::pair<std::string, std::string>>> referrers(
      std::string_view hash) const override;
  std::optional<std::filesystem::path> folder() const override { return dir_; }
  std::optional<Blob> stored_blob(std::string_view hash) const override;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> missing_ranges(
      std::string_view hash, std::uint64_t size) const override;
  Result<std::shared_ptr<PartSink>> fetch_blob(std::string_view hash, std::uint64_t size,
                                               std::uint64_t from) override;
  Status add_referrer(std::string_view hash, std::string_view consumer,
                      std::string_view key) override;
  void release_referrer(std::string_view consumer, std::string_view key) override;

 private:
  friend class BlobSink;
  BlobStore(std::filesystem::path dir, WithDatabase db);
  void reconcile();
  Ranges read_part_map(std::string_view hash, std::uint64_t size) const;
  void record_completed(std::string_view hash, std::uint64_t size);
  void end_fetch(const std::string& hash);
  bool remove_swept(const store::BlobRow& row);

  std::filesystem::path dir_;
  WithDatabase db_;
  mutable std::shared_mutex retention_mu_;
  Retention retention_;
  std::mutex fetching_mu_;
  std::set<std::string> fetching_;
};

// Sweeps now and then every six hours on the runtime; the timer owns the runs.
runtime::Timer start_blob_sweep(const std::shared_ptr<runtime::Runtime>& runtime,
                                std::weak_ptr<BlobStore> store);

// The name itself when nothing of that name is in `folder`, else "stem-2.ext", "stem-3.ext"
// and so on; "file" stands for a missing stem.
std::string free_file_name(const std::filesystem::path& folder, std::string_view wanted);

}  // namespace orvane::transfers
