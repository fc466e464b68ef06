// Drawing documents as the overlay and capture editor pages make them (format
// "orvane/scene@1"): the few members this program reads ("format", "shapes", "savedAt",
// "assets"), the file stem rule, listing entries and the pictures moved out of a document
// into content-named files and back. Everything else in a document passes through as it
// came, in its order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/encoding.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::drawings {

namespace fs = std::filesystem;

inline constexpr std::string_view kSceneFormat = "orvane/scene@1";

// ASCII letters and digits stay, every other character (whatever its UTF-8 length)
// becomes one "-": "display:1" -> "display-1".
std::string drawing_file_stem(std::string_view name);

// A shape record whose "fields" holds "type" and "geometry" and whose "deleted" is not
// true.
std::size_t count_live_shapes(const json::Value& doc);
// The text ids of the live shapes, sorted.
std::vector<std::string> live_shape_ids(const json::Value& doc);
// Sets "savedAt" of an object document to the current UTC time (RFC 3339, fraction only
// when non-zero, trailing zeros dropped). Other values are left alone.
void stamp_saved_at(json::Value& doc);
// The same at a given time (for tests).
std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos);
// The document in the file when it is an object of format "orvane/scene@1".
std::optional<json::Value> read_scene_file(const fs::path& path);

enum class EntryKind { autosave, previous, saved };
// One line of a drawing list: {"id", "label", "savedAt", "shapes", "autosave",
// "deletable"}.
json::Value drawing_entry(std::string_view id, const json::Value& doc, EntryKind kind);

// Whether the text is 64 lower-case hexadecimal digits (a SHA-256 in its file form).
bool is_content_hash(std::string_view text);
// The file extension of a picture type: gif, bmp, jpg, webp, else png.
std::string_view asset_extension(std::string_view mime);
// Digest -> MIME type, from the entries of a document's "assets" object holding a text
// "mime".
std::map<std::string, std::string> asset_mime_map(const json::Value& assets);

struct SniffedAsset {
  base::Bytes bytes;
  std::string mime;
};
// The file named by the digest (no extension) in the folder, when the digest is a content
// hash and the bytes are a PNG, JPEG, GIF or WebP picture.
std::optional<SniffedAsset> read_asset_by_hash(const fs::path& dir, std::string_view digest);

// Moves each embedded picture (a Base64 data URL, or a blob the blob folder holds) into
// the assets folder under its SHA-256 name, turns its "src" into "asset:<digest>" and
// notes {"mime", "bytes"} under "assets". A file present already is not rewritten. A write
// failure stops with "writing <path>: ...".
Status extract_document_assets(json::Value& doc, const fs::path& assets_dir,
                               const std::optional<fs::path>& blob_dir);

// Puts pictures referenced as "asset:<digest>" back as data URLs. Only a digest that is a
// content hash and has a row in "assets" names a file; any other reference stays as it is.
// A missing file logs "drawing asset <key> is missing" and keeps the reference.
void inline_drawing_assets(json::Value& doc, const fs::path& assets_dir);

}  // namespace orvane::drawings
