#include "store/blob_rows.hpp"

#include "store/query.hpp"

namespace orvane::store {

Result<BlobRow> read_blob_row(Statement& st) {
  BlobRow row;
  ORVANE_ASSIGN(row.hash, st.column_text(0));
  ORVANE_ASSIGN(row.size, st.column_int64(1));
  ORVANE_ASSIGN(row.completed_at_ms, st.column_int64(2));
  ORVANE_ASSIGN(row.unreferenced_since_ms, st.column_optional_int64(3));
  ORVANE_ASSIGN(row.referrers, st.column_int64(4));
  return row;
}

Result<bool> add_blob_referrer(Connection& db, std::string_view hash, std::string_view consumer,
                               std::string_view key, std::int64_t since_ms) {
  ORVANE_ASSIGN(
      std::int64_t marked,
      query::changed(db, "UPDATE blobs SET unreferenced_since_ms = NULL WHERE hash = ?1", {hash}));
  if (marked == 0) return false;
  ORVANE_TRY(query::changed(db,
                            "INSERT OR IGNORE INTO blob_referrers (hash, consumer, key, since_ms) "
                            "VALUES (?1, ?2, ?3, ?4)",
                            {hash, consumer, key, since_ms}));
  return true;
}

Result<std::vector<std::string>> release_blob_referrer(Connection& db, std::string_view consumer,
                                                       std::string_view key, std::int64_t now_ms) {
  std::vector<std::string> held;
  {
    ORVANE_ASSIGN(
        Statement select,
        query::prepare(db, "SELECT hash FROM blob_referrers WHERE consumer = ?1 AND key = ?2",
                       {consumer, key}));
    for (;;) {
      // A failed read stops the release before anything is deleted: going on with a
      // partial list would leave the unlisted blobs marked as held with no holder.
      ORVANE_ASSIGN(bool has_row, select.step());
      if (!has_row) break;
      Result<std::string> hash = select.column_text(0);
      if (hash.ok()) held.push_back(std::move(hash).value());
    }
  }

  ORVANE_TRY(query::changed(db, "DELETE FROM blob_referrers WHERE consumer = ?1 AND key = ?2",
                            {consumer, key}));

  std::vector<std::string> released;
  for (const std::string& hash : held) {
    ORVANE_ASSIGN(std::int64_t marked,
                  query::changed(db,
                                 "UPDATE blobs SET unreferenced_since_ms = ?2 WHERE hash = ?1 "
                                 "AND NOT EXISTS "
                                 "(SELECT 1 FROM blob_referrers r WHERE r.hash = blobs.hash)",
                                 {hash, now_ms}));
    if (marked > 0) released.push_back(hash);
  }
  return released;
}

Result<std::vector<BlobReferrer>> blob_referrers_of(Connection& db, std::string_view hash) {
  ORVANE_ASSIGN(
      Statement st,
      query::prepare(db,
                     "SELECT consumer, key FROM blob_referrers WHERE hash = ?1 ORDER BY since_ms",
                     {hash}));
  std::vector<BlobReferrer> holders;
  for (;;) {
    // A failed read is reported rather than passed off as a shorter list.
    ORVANE_ASSIGN(bool has_row, st.step());
    if (!has_row) break;
    Result<std::string> consumer = st.column_text(0);
    Result<std::string> item = st.column_text(1);
    if (!consumer.ok() || !item.ok()) continue;  // unreadable rows are left out
    holders.push_back({std::move(consumer).value(), std::move(item).value()});
  }
  return holders;
}

Result<std::optional<BlobRow>> select_blob(Connection& db, std::string_view hash) {
  std::string sql(kBlobRowSelection);
  sql += " WHERE b.hash = ?1";
  return query::optional(db, sql, {hash}, read_blob_row);
}

Status upsert_file_hash(Connection& db, std::string_view path, std::int64_t size,
                        std::int64_t mtime_ms, std::string_view hash) {
  return query::done(
      query::changed(db,
                     "INSERT INTO file_hashes (path, size, mtime_ms, hash) "
                     "VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT(path) DO UPDATE SET size = ?2, mtime_ms = ?3, hash = ?4",
                     {path, size, mtime_ms, hash}));
}

Result<std::optional<std::string>> select_file_hash(Connection& db, std::string_view path,
                                                    std::int64_t size, std::int64_t mtime_ms) {
  return query::optional(
      db, "SELECT hash FROM file_hashes WHERE path = ?1 AND size = ?2 AND mtime_ms = ?3",
      {path, size, mtime_ms}, [](Statement& st) { return st.column_text(0); });
}

Status delete_file_hashes_under(Connection& db, std::string_view folder) {
  std::string prefix(folder);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return query::done(
      query::changed(db, "DELETE FROM file_hashes WHERE substr(path, 1, length(?1)) = ?1",
                     {std::string_view(prefix)}));
}

Status upsert_capture_preview(Connection& db, std::string_view source_hash,
                              const CapturePreviewRow& preview) {
  return query::done(query::changed(
      db,
      "INSERT INTO capture_previews (source_hash, blob_hash, size, media_type, w, h) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(source_hash) DO UPDATE SET "
      "blob_hash = ?2, size = ?3, media_type = ?4, w = ?5, h = ?6",
      {source_hash, preview.blob_hash, preview.size, preview.media_type, preview.w, preview.h}));
}

Result<std::optional<CapturePreviewRow>> select_capture_preview(Connection& db,
                                                                std::string_view source_hash) {
  return query::optional(db,
                         "SELECT blob_hash, size, media_type, w, h FROM capture_previews "
                         "WHERE source_hash = ?1",
                         {source_hash}, [](Statement& st) -> Result<CapturePreviewRow> {
                           CapturePreviewRow row;
                           ORVANE_ASSIGN(row.blob_hash, st.column_text(0));
                           ORVANE_ASSIGN(row.size, st.column_int64(1));
                           ORVANE_ASSIGN(row.media_type, st.column_text(2));
                           ORVANE_ASSIGN(row.w, st.column_int64(3));
                           ORVANE_ASSIGN(row.h, st.column_int64(4));
                           return row;
                         });
}

}  // namespace orvane::store
