// Bookkeeping rows of the content-addressed blob store: who holds a blob, since when
// nobody does, cached content hashes of local files and the previews made for sources.
//
// The caller holds the lock that guards the connection for the whole of each call.
// Operations made of several statements commit each one on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "store/connection.hpp"

namespace orvane::store {

struct BlobRow {
  std::string hash;
  std::int64_t size = 0;                              // bytes
  std::int64_t completed_at_ms = 0;                   // Unix ms
  std::optional<std::int64_t> unreferenced_since_ms;  // absent while a referrer holds it
  std::int64_t referrers = 0;  // blob_referrers rows naming the hash, counted when read
  bool operator==(const BlobRow&) const = default;
};

struct CapturePreviewRow {
  std::string blob_hash;
  std::int64_t size = 0;  // bytes of the preview
  std::string media_type;
  std::int64_t w = 0;  // pixels
  std::int64_t h = 0;
  bool operator==(const CapturePreviewRow&) const = default;
};

// A holder of a blob: the feature (`consumer`) and the item within it (`key`).
struct BlobReferrer {
  std::string consumer;
  std::string key;
  bool operator==(const BlobReferrer&) const = default;
};

// The common selection of blob rows with their referrer counts; a WHERE or ORDER BY
// piece may follow. Read its rows with read_blob_row.
inline constexpr std::string_view kBlobRowSelection =
    "SELECT b.hash, b.size, b.completed_at_ms, b.unreferenced_since_ms, "
    "(SELECT COUNT(*) FROM blob_referrers r WHERE r.hash = b.hash) "
    "FROM blobs b";
Result<BlobRow> read_blob_row(Statement& st);

// Marks the blob held and records the holder (an existing identical reference keeps its
// since_ms). False, with nothing written, when no blob row has the hash.
Result<bool> add_blob_referrer(Connection& db, std::string_view hash, std::string_view consumer,
                               std::string_view key, std::int64_t since_ms);
// Drops every reference of the holder and marks each blob left without any holder
// unreferenced since `now_ms`; gives those hashes.
Result<std::vector<std::string>> release_blob_referrer(Connection& db, std::string_view consumer,
                                                       std::string_view key, std::int64_t now_ms);
// The holders of a blob, oldest reference first.
Result<std::vector<BlobReferrer>> blob_referrers_of(Connection& db, std::string_view hash);
Result<std::optional<BlobRow>> select_blob(Connection& db, std::string_view hash);

Status upsert_file_hash(Connection& db, std::string_view path, std::int64_t size,
                        std::int64_t mtime_ms, std::string_view hash);
// The cached hash, only while path, size and modification time all still match.
Result<std::optional<std::string>> select_file_hash(Connection& db, std::string_view path,
                                                    std::int64_t size, std::int64_t mtime_ms);
// Forgets the cached hashes of every file below the folder (its path with a trailing "/").
Status delete_file_hashes_under(Connection& db, std::string_view folder);

// Stores (or replaces all five fields of) the preview of a source.
Status upsert_capture_preview(Connection& db, std::string_view source_hash,
                              const CapturePreviewRow& preview);
Result<std::optional<CapturePreviewRow>> select_capture_preview(Connection& db,
                                                                std::string_view source_hash);

}  // namespace orvane::store
