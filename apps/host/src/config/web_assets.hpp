// The front end embedded in the program: every file of its build output stored as a Brotli
// stream under its path, in a map whose slots are fixed when the program is built, and the
// serving of the program's own origin from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/asset_hash.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/result.hpp"

namespace orvane::config {

struct AssetEntry {
  std::string_view path;    // "/index.html", "/assets/main-<tag>.js", ...
  std::string_view stored;  // a complete Brotli stream
};

enum class CspKind : std::uint8_t { script, style };

// "'sha256-<Base64 digest>'".
struct CspHashSource {
  CspKind kind = CspKind::script;
  std::string_view text;
};

struct PageHashEntry {
  std::string_view path;
  std::span<const CspHashSource> hashes;
};

// A map whose slots are fixed when the program is built: one keyed hash, one displacement
// pair and one key comparison per lookup, no probing.
template <class Entry>
struct PerfectHashMap {
  std::span<const DisplacementPair> pairs;
  std::span<const Entry> entries;  // in slot order
  std::uint64_t hash_key = 0;

  const Entry* find(std::string_view key) const {
    if (pairs.empty() || entries.empty()) return nullptr;
    const AssetHashes h = asset_hashes(key, hash_key);
    const DisplacementPair d = pairs[h.g % pairs.size()];
    const Entry& e = entries[asset_slot(h, d, static_cast<std::uint32_t>(entries.size()))];
    return e.path == key ? &e : nullptr;
  }
};

// Refers to constant data of the program image; copying it copies no asset.
struct WebAssetTable {
  PerfectHashMap<AssetEntry> assets;
  std::span<const CspHashSource> script_hashes;  // one per script, by path ignoring case
  PerfectHashMap<PageHashEntry> page_hashes;

  void prepare() const {}
  // The decoded bytes of the asset at `key`; none when the key is absent or its stream does
  // not decode whole (damaged or cut short), never a part of a file.
  std::optional<base::Bytes> get(std::string_view key) const;
  // Every entry in slot order, with its stored (still compressed) bytes.
  std::span<const AssetEntry> entries() const { return assets.entries; }
  // The script hashes, then the page's own list if it has one.
  std::vector<CspHashSource> csp_hashes(std::string_view page) const;
};

// Decodes one whole Brotli stream; none when it is damaged, cut short or followed by more bytes.
std::optional<base::Bytes> brotli_decode(std::string_view stream);

// Percent-decodes, replacing byte sequences that are not UTF-8 with U+FFFD. A "%" not
// followed by two hex digits stays as it is.
std::string percent_decode_lossy(std::string_view text);

// The table key of a name: "/" and its segments joined by "/", with "/" and "\" both
// separating, empty and "." segments dropped and ".." kept.
std::string asset_key(std::string_view name);

// The content type of an answer: by the bytes' signature (WebAssembly, WOFF/WOFF2), else by
// the key's extension.
std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes);

// The policy a page is sent with: `policy` with the hash sources added, those of kind script
// to "script-src" and those of kind style to "style-src". A directive the policy lacks is
// made from the sources of its "default-src" (alone when that is absent too), so adding
// hashes never widens what the policy allows.
std::string page_content_security_policy(std::string_view policy,
                                         std::span<const CspHashSource> hashes);

struct ServedAsset {
  std::string key;  // the key that answered
  base::Bytes bytes;
  std::string content_type;
  // The Content-Security-Policy header of the answer; empty for none.
  std::string content_security_policy;
};

// Answers a request of the program's own origin. `path` is the URL after the origin (query
// and fragment are cut here). Tries the name, then name + ".html", name + "/index.html" and
// "index.html", logging each fallback at debug level; when all miss, logs
// "asset not found: <name>" at error level and fails with that text. With a `policy`, every
// page (".html") carries it with the table's hashes for that page.
Result<ServedAsset> serve_local_request(const WebAssetTable& table, std::string_view path,
                                        std::optional<std::string_view> policy = std::nullopt);

}  // namespace orvane::config
