// Packs a front end's build output into the program's asset table: every file as a Brotli
// stream with a 22-bit window (fonts, already compressed, stored unchanged inside the
// stream), a SHA-256 hash per script, the hashes of each page's inline scripts, and the
// hash-and-displace placement of the paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_hash.hpp"
#include "orvane/base/result.hpp"

namespace orvane::asset_pack {

using config::DisplacementPair;

inline constexpr int kWindowBits = 22;

struct InputFile {
  std::string path;  // "/" + the path inside the output folder, "/" separated
  std::string bytes;
};

struct PackedAsset {
  std::string path;
  std::string stored;  // the Brotli stream
};

struct Pack {
  std::uint64_t hash_key = 0;
  std::vector<DisplacementPair> pairs;
  std::vector<PackedAsset> entries;        // in slot order
  std::vector<std::string> script_hashes;  // "'sha256-...'", by path ignoring case
  // Pages with inline scripts: the page's path and the hashes of its inline scripts in
  // document order, placed like the assets.
  std::uint64_t page_hash_key = 0;
  std::vector<DisplacementPair> page_pairs;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;  // in slot order
};

// Every regular file beneath `dir`, in path order.
Result<std::vector<InputFile>> collect_files(const std::filesystem::path& dir);

// WOFF and WOFF2 files: compressed already, stored rather than compressed again.
bool is_font(std::string_view bytes);

// A Brotli stream of `bytes` compressed at the highest quality with a 22-bit window.
std::string compress_stream(std::string_view bytes);
// A Brotli stream (22-bit window) holding `bytes` unchanged in uncompressed meta-blocks,
// followed by an empty last meta-block.
std::string stored_stream(std::string_view bytes);

// The window size a stream declares in its first bits.
int stream_window_bits(std::string_view stream);

struct Placement {
  std::uint64_t hash_key = 0;
  std::vector<DisplacementPair> pairs;
  std::vector<std::uint32_t> slots;  // slot of each key, in input order
};

// Chooses a hash key and displacement pairs (one pair per five keys) so that every key lands
// in a slot of its own. Keys must be distinct. Deterministic for the same keys.
Result<Placement> place_keys(const std::vector<std::string>& keys);

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string script_hash(std::string_view bytes);

// The text of every inline script of an HTML page (a script element without a src
// attribute), in document order, exactly as it stands between its tags.
std::vector<std::string> inline_scripts(std::string_view html);

Result<Pack> build_pack(const std::vector<InputFile>& files);

// A C++ source that defines orvane::config::embedded_web_assets() over the pack.
std::string write_cpp(const Pack& pack);

}  // namespace orvane::asset_pack
