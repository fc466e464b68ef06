// The blob store.
#include "transfers/blob_store.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "server/net/transfer_message.hpp"
#include "store/query.hpp"

namespace orvane::transfers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoreLog = "orvane::transfer::store";
constexpr std::size_t kBlock = 1048576;
// A part's bytes go to the disk this many at a time behind the writes (see write_behind).
constexpr std::uint64_t kWriteBehind = 8ull << 20;
constexpr auto kMapSaveEvery = std::chrono::milliseconds(250);
constexpr std::int64_t kPartMaxAgeSeconds = 86399;

Error io_error(std::string_view what, int err) {
  return Error(ErrorKind::failed, std::string(what) + ": " + std::strerror(err));
}

Status write_all(int fd, std::uint64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("writing a part", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Reads until `length` bytes or the end; the count read.
Result<std::size_t> read_upto(int fd, std::uint64_t offset, char* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("reading a blob", errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::optional<std::string> hash_fd(int fd) {
  base::Sha256 digest;
  std::string buf(kBlock, '\0');
  std::uint64_t offset = 0;
  for (;;) {
    auto n = read_upto(fd, offset, buf.data(), buf.size());
    if (!n.ok()) return std::nullopt;
    if (*n == 0) break;
    digest.update(std::string_view(buf.data(), *n));
    offset += *n;
  }
  return digest.hex();
}

// Whether every folder from `root` (exclusive) down to `dir` is a real folder, made when
// missing; a link anywhere on the way is refused.
Status make_folders_without_links(const fs::path& dir) {
  fs::path walked;
  for (const auto& part : dir) {
    walked /= part;
    if (walked == walked.root_path()) continue;
    std::error_code ec;
    const auto st = fs::symlink_status(walked, ec);
    if (ec || st.type() == fs::file_type::not_found) {
      if (::mkdir(walked.c_str(), 0700) != 0 && errno != EEXIST)
        return io_error("creating " + walked.string(), errno);
      const auto again = fs::symlink_status(walked, ec);
      if (ec || again.type() != fs::file_type::directory)
        return fail(ErrorKind::failed, walked.string() + " is not a folder");
      continue;
    }
    if (st.type() == fs::file_type::symlink) {
      return fail(ErrorKind::failed, walked.string() + " is a link");
    }
    if (st.type() != fs::file_type::directory)
      return fail(ErrorKind::failed, walked.string() + " is not a folder");
  }
  return {};
}

}  // namespace

std::int64_t now_ms() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
  return ms < 0 ? 0 : ms;
}

// ---- the sink ----

BlobSink::BlobSink(std::shared_ptr<BlobStore> store, std::string hash, std::uint64_t size,
                   std::uint64_t start, Ranges ranges, int fd)
    : store_(std::move(store)),
      hash_(std::move(hash)),
      size_(size),
      position_(start),
      ranges_(std::move(ranges)),
      fd_(fd),
      streaming_(start == 0 && ranges_.empty()),
      behind_(start - start % kWriteBehind),
      last_saved_(std::chrono::steady_clock::now()) {}

BlobSink::~BlobSink() {
  if (ended_) return;
  if (dirty_) save_part_map();
  ::close(fd_);
  store_->end_fetch(hash_);
}

void BlobSink::save_part_map() {
  base::WriteOptions options;
  options.private_mode = true;
  options.sync = false;
  const fs::path map = store_->dir_ / (hash_ + ".part.map");
  if (Status s = base::write_file_atomic(map, write_part_map(size_, ranges_), options); !s.ok()) {
    log::emit(log::Level::debug, kStoreLog,
              "blobs: could not write a part's range map: " + s.error().text());
  }
  last_saved_ = std::chrono::steady_clock::now();
  dirty_ = false;
}

void BlobSink::write_behind() {
  while (position_ - behind_ >= kWriteBehind) {
    const auto at = static_cast<off_t>(behind_);
    const auto length = static_cast<off_t>(kWriteBehind);
    (void)::sync_file_range(fd_, at, length, SYNC_FILE_RANGE_WRITE);
    if (behind_ >= 2 * kWriteBehind) {
      const auto earlier = static_cast<off_t>(behind_ - 2 * kWriteBehind);
      (void)::posix_fadvise(fd_, earlier, length, POSIX_FADV_DONTNEED);
    }
    behind_ += kWriteBehind;
  }
}

void BlobSink::remove_files() {
  std::error_code ec;
  fs::remove(store_->dir_ / (hash_ + ".part"), ec);
  fs::remove(store_->dir_ / (hash_ + ".part.map"), ec);
}

void BlobSink::hash_elsewhere() {
  if (position_ != 0) return;
  streaming_ = false;
  hashed_elsewhere_ = true;
}

Status BlobSink::write_next(std::string_view bytes) {
  if (ended_) return fail("sink ended");
  if (position_ + bytes.size() > size_ || position_ + bytes.size() < position_)
    return fail(ErrorKind::invalid_input, "a chunk past the blob's end");
  ORVANE_TRY(write_all(fd_, position_, bytes));
  if (streaming_) digest_.update(bytes);
  add_received_range(ranges_, position_, position_ + bytes.size());
  position_ += bytes.size();
  dirty_ = true;
  write_behind();
  if (std::chrono::steady_clock::now() - last_saved_ >= kMapSaveEvery) save_part_map();
  return {};
}

Status BlobSink::write_next_chunks(std::span<const std::string_view> chunks) {
  if (ended_) return fail("sink ended");
  std::uint64_t total = 0;
  for (std::string_view c : chunks) total += c.size();
  if (position_ + total > size_ || position_ + total < position_)
    return fail(ErrorKind::invalid_input, "a chunk past the blob's end");
  // As many chunks per call as the kernel takes; a short write goes on where it stopped.
  std::vector<iovec> iov;
  iov.reserve(std::min<std::size_t>(chunks.size(), IOV_MAX));
  std::size_t next = 0;  // the first chunk not wholly written
  std::size_t into = 0;  // bytes of it already written
  std::uint64_t at = position_;
  while (next < chunks.size()) {
    iov.clear();
    for (std::size_t i = next; i < chunks.size() && iov.size() < IOV_MAX; ++i) {
      const std::size_t skip = i == next ? into : 0;
      iov.push_back({const_cast<char*>(chunks[i].data()) + skip, chunks[i].size() - skip});
    }
    const ssize_t n =
        ::pwritev(fd_, iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("writing a part", errno);
    }
    if (n == 0) return fail("writing a part: no room");
    at += static_cast<std::uint64_t>(n);
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0 && next < chunks.size()) {
      const std::size_t rest = chunks[next].size() - into;
      if (left < rest) {
        into += left;
        left = 0;
      } else {
        left -= rest;
        into = 0;
        ++next;
      }
    }
    while (next < chunks.size() && chunks[next].empty()) ++next;
  }
  if (streaming_) {
    for (std::string_view c : chunks) digest_.update(c);
  }
  add_received_range(ranges_, position_, position_ + total);
  position_ += total;
  dirty_ = true;
  write_behind();
  if (std::chrono::steady_clock::now() - last_saved_ >= kMapSaveEvery) save_part_map();
  return {};
}

Status BlobSink::write(std::uint64_t offset, std::string_view bytes) {
  if (offset != position_) return fail(ErrorKind::invalid_input, "a chunk out of order");
  return write_next(bytes);
}

Status BlobSink::finish(bool complete) {
  finish_with(complete ? FetchOutcome::completed : FetchOutcome::failed);
  return {};
}

void BlobSink::finish_with(FetchOutcome outcome, const std::optional<std::string>& given) {
  if (ended_) return;
  ended_ = true;
  switch (outcome) {
    case FetchOutcome::mismatch:
      remove_files();
      break;
    case FetchOutcome::completed: {
      if (!missing_in_ranges(ranges_, size_).empty()) {
        save_part_map();
        break;
      }
      std::optional<std::string> digest;
      if (streaming_) {
        digest = digest_.hex();
      } else if (hashed_elsewhere_ && given) {
        digest = given;
      } else {
        digest = hash_fd(fd_);
      }
      if (!digest || *digest != hash_) {
        remove_files();
        break;
      }
      const fs::path part = store_->dir_ / (hash_ + ".part");
      std::error_code ec;
      fs::rename(part, store_->blob_path(hash_), ec);
      if (ec) {
        log::emit(log::Level::warn, kStoreLog,
                  "blobs: a verified part could not be stored: " + ec.message());
        remove_files();
        break;
      }
      fs::remove(store_->dir_ / (hash_ + ".part.map"), ec);
      store_->record_completed(hash_, size_);
      break;
    }
    default:
      save_part_map();
      break;
  }
  dirty_ = false;
  ::close(fd_);
  store_->end_fetch(hash_);
}

// ---- the store ----

BlobStore::BlobStore(fs::path dir, WithDatabase db) : dir_(std::move(dir)), db_(std::move(db)) {}

Result<std::shared_ptr<BlobStore>> BlobStore::open(const fs::path& base, WithDatabase db) {
  const fs::path dir = base / "blobs";
  ORVANE_TRY(base::ensure_dir(dir, true));
  auto store = std::shared_ptr<BlobStore>(new BlobStore(dir, std::move(db)));
  store->reconcile();
  return store;
}

fs::path BlobStore::blob_path(std::string_view hash) const {
  return dir_ / std::string(hash);
}

void BlobStore::reconcile() {
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return;
  std::set<std::string> present;
  std::vector<fs::path> maps;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= 9 && name.ends_with(".part.map")) {
      maps.push_back(entry.path());
    } else if (name.size() >= 5 && name.ends_with(".part")) {
      const std::string stem = name.substr(0, name.size() - 5);
      bool keep = false;
      if (net::is_blob_hash(stem)) {
        std::error_code tec;
        const auto written = fs::last_write_time(entry.path(), tec);
        if (!tec) {
          keep = written > now ||
                 std::chrono::duration_cast<std::chrono::seconds>(now - written).count() <=
                     kPartMaxAgeSeconds;
        }
      }
      if (!keep) {
        std::error_code rec;
        fs::remove(entry.path(), rec);
        fs::remove(dir_ / (stem + ".part.map"), rec);
      }
    } else if (net::is_blob_hash(name)) {
      present.insert(name);
    }
  }
  for (const fs::path& map : maps) {
    const std::string name = map.filename().string();
    std::error_code mec;
    if (!fs::exists(dir_ / name.substr(0, name.size() - 4), mec)) fs::remove(map, mec);
  }
  const std::int64_t t = now_ms();
  db_([&](store::Connection& db) {
    auto rows = store::query::list(db, store::kBlobRowSelection, {}, &store::read_blob_row);
    std::set<std::string> rowed;
    if (rows.ok()) {
      for (const auto& row : *rows) {
        if (present.contains(row.hash)) {
          rowed.insert(row.hash);
          continue;
        }
        (void)store::query::changed(db, "DELETE FROM blob_referrers WHERE hash = ?1", {row.hash});
        (void)store::query::changed(db, "DELETE FROM blobs WHERE hash = ?1", {row.hash});
      }
    }
    for (const std::string& hash : present) {
      if (rowed.contains(hash)) continue;
      std::error_code sec;
      const auto size = fs::file_size(dir_ / hash, sec);
      if (sec) continue;
      (void)store::query::changed(db,
                                  "INSERT OR IGNORE INTO blobs (hash, size, completed_at_ms, "
                                  "unreferenced_since_ms) VALUES (?1, ?2, ?3, ?3)",
                                  {hash, static_cast<std::int64_t>(size), t});
    }
  });
}

void BlobStore::record_completed(std::string_view hash, std::uint64_t size) {
  const std::int64_t t = now_ms();
  db_([&](store::Connection& db) {
    auto done = store::query::changed(db,
                                      "INSERT OR IGNORE INTO blobs (hash, size, completed_at_ms, "
                                      "unreferenced_since_ms) VALUES (?1, ?2, ?3, ?3)",
                                      {hash, static_cast<std::int64_t>(size), t});
    if (!done.ok()) {
      log::emit(log::Level::warn, kStoreLog,
                "blobs: a verified part could not be stored: " + done.error().text());
    }
  });
}

void BlobStore::set_retention(std::uint64_t cap_bytes, std::uint32_t grace_days) {
  std::unique_lock lock(retention_mu_);
  retention_ = Retention{std::min(grace_days, kMaxGraceDays), cap_bytes};
}

Retention BlobStore::retention() const {
  std::shared_lock lock(retention_mu_);
  return retention_;
}

std::vector<store::BlobRow> BlobStore::list() const {
  std::vector<store::BlobRow> out;
  db_([&](store::Connection& db) {
    auto rows = store::query::list(db, store::kBlobRowSelection, {}, &store::read_blob_row);
    if (rows.ok()) out = std::move(rows).value();
  });
  return out;
}

std::optional<store::BlobRow> BlobStore::stored_row(std::string_view hash) const {
  if (!net::is_blob_hash(hash)) return std::nullopt;
  std::optional<store::BlobRow> row;
  db_([&](store::Connection& db) {
    auto r = store::select_blob(db, hash);
    if (r.ok()) row = std::move(r).value();
  });
  std::error_code ec;
  if (row && !fs::is_regular_file(blob_path(hash), ec)) return std::nullopt;
  return row;
}

Result<bool> BlobStore::claim(std::string_view hash, std::string_view consumer,
                              std::string_view key) {
  Result<bool> out = false;
  db_([&](store::Connection& db) {
    out = store::add_blob_referrer(db, hash, consumer, key, now_ms());
  });
  return out;
}

Result<std::vector<std::string>> BlobStore::release(std::string_view consumer,
                                                    std::string_view key) {
  Result<std::vector<std::string>> out = std::vector<std::string>{};
  db_([&](store::Connection& db) {
    out = store::release_blob_referrer(db, consumer, key, now_ms());
  });
  return out;
}

std::vector<store::BlobReferrer> BlobStore::referrer_rows(std::string_view hash) const {
  std::vector<store::BlobReferrer> out;
  db_([&](store::Connection& db) {
    auto r = store::blob_referrers_of(db, hash);
    if (r.ok()) out = std::move(r).value();
  });
  return out;
}

std::string free_file_name(const fs::path& folder, std::string_view wanted) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder / std::string(wanted), ec))) return std::string(wanted);
  const std::string name(wanted);
  const auto dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  if (stem.empty()) stem = "file";
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n) + ext;
    if (!fs::exists(fs::symlink_status(folder / candidate, ec))) return candidate;
  }
}

Result<fs::path> BlobStore::export_blob(std::string_view hash, const fs::path& folder,
                                        std::string_view name) {
  if (!stored_row(hash)) return fail(ErrorKind::not_found, "no such blob");
  ORVANE_TRY(make_folders_without_links(folder));
  Fd src(::open(blob_path(hash).c_str(), O_RDONLY | O_CLOEXEC));
  if (src.fd < 0) return io_error("opening a blob", errno);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const fs::path target = folder / free_file_name(folder, name);
    // A new file only: never one that exists, never through a link.
    Fd dst(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (dst.fd < 0) {
      if (errno == EEXIST) continue;  // taken meanwhile: the next free name
      return io_error("creating " + target.string(), errno);
    }
    if (::ioctl(dst.fd, FICLONE, src.fd) == 0) return target;
    std::string buf(kBlock, '\0');
    std::uint64_t offset = 0;
    for (;;) {
      auto n = read_upto(src.fd, offset, buf.data(), buf.size());
      if (!n.ok()) {
        ::unlink(target.c_str());
        return n.error();
      }
      if (*n == 0) break;
      if (Status w = write_all(dst.fd, offset, std::string_view(buf.data(), *n)); !w.ok()) {
        ::unlink(target.c_str());
        return w.error();
      }
      offset += *n;
    }
    return target;
  }
  return fail(ErrorKind::failed, "no free name in " + folder.string());
}

Result<std::string> BlobStore::read_blob_range(std::string_view hash, std::uint64_t offset,
                                               std::uint64_t length) const {
  if (!net::is_blob_hash(hash)) return fail(ErrorKind::not_found, "no such blob");
  Fd fd(::open(blob_path(hash).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return fail(ErrorKind::not_found, "no such blob");
  std::string out(length, '\0');
  ORVANE_ASSIGN(std::size_t n, read_upto(fd.fd, offset, out.data(), out.size()));
  if (n != length) return fail(ErrorKind::failed, "unexpected end of file");
  return out;
}

Result<std::size_t> BlobStore::read_at(std::string_view hash, std::uint64_t offset, char* buffer,
                                       std::size_t length) const {
  if (!net::is_blob_hash(hash)) return fail(ErrorKind::not_found, "no such blob");
  // The blob, else its part; the blob again, since a part that was just completed is renamed
  // into the blob between the first two opens.
  for (const std::string suffix : {"", ".part", ""}) {
    Fd fd(::open((dir_ / (std::string(hash) + suffix)).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) {
      if (errno == ENOENT) continue;
      return io_error("opening a blob", errno);
    }
    return read_upto(fd.fd, offset, buffer, length);
  }
  return fail(ErrorKind::not_found, "no such blob");
}

Ranges BlobStore::read_part_map(std::string_view hash, std::uint64_t size) const {
  auto text = base::read_file(dir_ / (std::string(hash) + ".part.map"));
  if (!text.ok()) return {};
  auto map = parse_part_map(*text);
  if (!map || map->first != size) return {};
  return map->second;
}

Ranges BlobStore::missing(std::string_view hash, std::uint64_t size) const {
  if (!net::is_blob_hash(hash)) return {{0, size}};
  if (stored_row(hash)) return {};
  std::error_code ec;
  if (!fs::exists(dir_ / (std::string(hash) + ".part"), ec)) return {{0, size}};
  return missing_in_ranges(read_part_map(hash, size), size);
}

Result<std::unique_ptr<BlobSink>> BlobStore::open_sink(std::string_view hash, std::uint64_t size,
                                                       std::uint64_t start) {
  if (!net::is_blob_hash(hash)) return fail(ErrorKind::invalid_input, "not a blob hash");
  if (stored_row(hash)) return fail(ErrorKind::invalid_input, "the blob is already stored");
  {
    std::lock_guard lock(fetching_mu_);
    if (!fetching_.insert(std::string(hash)).second)
      return fail(ErrorKind::unavailable, "a fetch of this blob is in progress");
  }
  Ranges ranges = read_part_map(hash, size);
  const fs::path part = dir_ / (std::string(hash) + ".part");
  const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    end_fetch(std::string(hash));
    return io_error("opening " + part.string(), err);
  }
  // The part's blocks are set aside for the whole blob at once (its size stays what was
  // written), so that writes do not allocate them chunk by chunk; a file system that
  // cannot does so as the bytes come.
  if (size > 0) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  return std::unique_ptr<BlobSink>(
      new BlobSink(shared_from_this(), std::string(hash), size, start, std::move(ranges), fd));
}

void BlobStore::end_fetch(const std::string& hash) {
  std::lock_guard lock(fetching_mu_);
  fetching_.erase(hash);
}

Status BlobStore::store_bytes(std::string_view bytes) {
  const std::string hash = base::sha256_hex(bytes);
  if (stored_row(hash)) return {};
  ORVANE_ASSIGN(auto sink, open_sink(hash, bytes.size(), 0));
  if (Status s = sink->write_next(bytes); !s.ok()) {
    sink->finish_with(FetchOutcome::failed);
    return s;
  }
  sink->finish_with(FetchOutcome::completed);
  if (!stored_row(hash)) return fail("the bytes could not be stored");
  return {};
}

bool BlobStore::remove_swept(const store::BlobRow& row) {
  // Claimed since the sweep read the rows: kept. The check and the row deletion run under
  // the one database lock; the file goes only after the rows are gone.
  bool removed = false;
  db_([&](store::Connection& db) {
    auto holders = store::blob_referrers_of(db, row.hash);
    if (!holders.ok() || !holders->empty()) return;
    auto rows = store::query::changed(db,
                                      "DELETE FROM blobs WHERE hash = ?1 AND NOT EXISTS "
                                      "(SELECT 1 FROM blob_referrers r WHERE r.hash = ?1)",
                                      {row.hash});
    if (!rows.ok()) {
      log::emit(log::Level::warn, kStoreLog,
                "blobs: could not remove a swept blob: " + rows.error().text());
      return;
    }
    removed = *rows > 0;
  });
  if (!removed) return false;
  std::error_code ec;
  fs::remove(blob_path(row.hash), ec);
  if (ec) {
    // The row is gone but the file and its bytes stay: not counted as removed. The next
    // open records the file again and a later sweep retries.
    log::emit(log::Level::warn, kStoreLog, "blobs: could not remove a swept blob: " + ec.message());
    return false;
  }
  return true;
}

BlobStore::SweepCount BlobStore::sweep(std::int64_t now) {
  const Retention r = retention();
  std::vector<store::BlobRow> rows = list();
  SweepCount count;
  auto since = [](const store::BlobRow& row) {
    return row.unreferenced_since_ms.value_or(row.completed_at_ms);
  };
  auto remove = [&](const store::BlobRow& row) {
    if (!remove_swept(row)) return false;
    ++count.removed;
    count.bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0));
    return true;
  };
  if (r.grace_days != 0) {
    const std::int64_t grace = static_cast<std::int64_t>(r.grace_days) * 86'400'000;
    std::vector<store::BlobRow> kept;
    for (const auto& row : rows) {
      const std::int64_t s = since(row);
      const std::int64_t age = (s < 0 && now > INT64_MAX + s) ? INT64_MAX : now - s;
      if (row.referrers == 0 && age >= grace && remove(row)) continue;
      std::error_code ec;
      if (fs::exists(blob_path(row.hash), ec)) kept.push_back(row);
    }
    rows = std::move(kept);
  }
  if (r.cap_bytes != 0) {
    std::uint64_t total = 0;
    for (const auto& row : rows)
      total += static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0));
    std::vector<store::BlobRow> candidates;
    for (const auto& row : rows) {
      if (row.referrers == 0) candidates.push_back(row);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const auto& a, const auto& b) { return since(a) < since(b); });
    for (const auto& row : candidates) {
      if (total <= r.cap_bytes) break;
      if (remove(row)) {
        const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0));
        total -= std::min(total, size);
      }
    }
  }
  if (count.removed > 0) {
    log::emit(log::Level::info, kStoreLog, "blobs: swept the store",
              {{"removed", std::to_string(count.removed)}, {"bytes", std::to_string(count.bytes)}});
  }
  return count;
}

// ---- the Hub's interface ----

Status BlobStore::release_file(std::string_view hash) {
  for (const auto& holder : referrer_rows(hash)) {
    if (holder.consumer != "files") continue;
    auto released = release("files", holder.key);
    if (!released.ok()) return released.error();
  }
  return {};
}

Result<std::vector<hub::BlobStoreLink::Blob>> BlobStore::list_blobs() const {
  std::vector<Blob> out;
  for (const auto& row : list()) {
    out.push_back({row.hash, static_cast<std::uint64_t>(row.size), row.completed_at_ms});
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> BlobStore::referrers(
    std::string_view hash) const {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& r : referrer_rows(hash)) out.emplace_back(std::move(r.consumer), std::move(r.key));
  return out;
}

std::optional<hub::BlobStoreLink::Blob> BlobStore::stored_blob(std::string_view hash) const {
  auto row = stored_row(hash);
  if (!row) return std::nullopt;
  return Blob{row->hash, static_cast<std::uint64_t>(row->size), row->completed_at_ms};
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> BlobStore::missing_ranges(
    std::string_view hash, std::uint64_t size) const {
  return missing(hash, size);
}

Result<std::shared_ptr<hub::BlobStoreLink::PartSink>> BlobStore::fetch_blob(std::string_view hash,
                                                                            std::uint64_t size,
                                                                            std::uint64_t from) {
  ORVANE_ASSIGN(auto sink, open_sink(hash, size, from));
  return std::shared_ptr<PartSink>(std::move(sink));
}

Status BlobStore::add_referrer(std::string_view hash, std::string_view consumer,
                               std::string_view key) {
  ORVANE_ASSIGN(bool claimed, claim(hash, consumer, key));
  if (!claimed) return fail(ErrorKind::not_found, "no such blob");
  return {};
}

void BlobStore::release_referrer(std::string_view consumer, std::string_view key) {
  (void)release(consumer, key);
}

runtime::Timer start_blob_sweep(const std::shared_ptr<runtime::Runtime>& runtime,
                                std::weak_ptr<BlobStore> store) {
  // Each run deletes files: it goes to the blocking pool, and a run still going when the
  // next is due is not doubled.
  auto in_flight = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<runtime::Runtime> weak_runtime = runtime;
  return runtime::Timer::every(runtime, std::chrono::milliseconds(0), std::chrono::hours(6),
                               [store = std::move(store), in_flight, weak_runtime] {
                                 auto rt = weak_runtime.lock();
                                 if (!rt || in_flight->exchange(true)) return;
                                 rt->blocking().submit(
                                     "transfers: the blob sweep",
                                     [store] {
                                       if (auto s = store.lock()) (void)s->sweep(now_ms());
                                     },
                                     [in_flight](Status) { in_flight->store(false); });
                               });
}

}  // namespace orvane::transfers
