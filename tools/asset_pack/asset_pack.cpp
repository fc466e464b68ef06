#include "asset_pack.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <system_error>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"

namespace orvane::asset_pack {
namespace fs = std::filesystem;

namespace {

class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) out_.push_back('\0');
      if ((value >> i) & 1u) out_.back() = static_cast<char>(out_.back() | (1 << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }
  void bytes(std::string_view b) {
    align();
    out_.append(b);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  int used_ = 0;  // bits used in the last byte; 0 when a new byte starts
};

// WBITS of the stream header for windows of 18 to 24 bits: "1" then (bits - 17) in 3 bits.
void put_window_bits(BitWriter& w, int bits) {
  w.put(1, 1);
  w.put(static_cast<std::uint32_t>(bits - 17), 3);
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Result<std::vector<InputFile>> collect_files(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("not a folder: " + dir.string());
  std::vector<InputFile> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    InputFile f;
    f.path = "/" + fs::relative(it->path(), dir, ec).generic_string();
    ORVANE_ASSIGN(f.bytes, base::read_file(it->path()));
    files.push_back(std::move(f));
  }
  if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
  return files;
}

bool is_font(std::string_view bytes) {
  return bytes.substr(0, 4) == "wOF2" || bytes.substr(0, 4) == "wOFF";
}

std::string compress_stream(std::string_view bytes) {
  if (bytes.empty()) return stored_stream(bytes);
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> s(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  BrotliEncoderSetParameter(s.get(), BROTLI_PARAM_QUALITY, BROTLI_MAX_QUALITY);
  BrotliEncoderSetParameter(s.get(), BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(
      s.get(), BROTLI_PARAM_SIZE_HINT,
      static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30)));
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t avail_in = bytes.size();
  std::uint8_t buffer[1 << 16];
  while (true) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    if (!BrotliEncoderCompressStream(s.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in,
                                     &avail_out, &next_out, nullptr)) {
      return {};
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(next_out - buffer));
    if (BrotliEncoderIsFinished(s.get())) break;
  }
  return out;
}

std::string stored_stream(std::string_view bytes) {
  BitWriter w;
  put_window_bits(w, kWindowBits);
  constexpr std::size_t kMaxBlock = std::size_t{1} << 24;
  for (std::size_t at = 0; at < bytes.size(); at += kMaxBlock) {
    const std::size_t len = std::min(kMaxBlock, bytes.size() - at);
    const std::uint32_t m = static_cast<std::uint32_t>(len - 1);
    const int nibbles = m < (1u << 16) ? 4 : m < (1u << 20) ? 5 : 6;
    w.put(0, 1);                                        // ISLAST
    w.put(static_cast<std::uint32_t>(nibbles - 4), 2);  // MNIBBLES
    w.put(m, nibbles * 4);                              // MLEN - 1
    w.put(1, 1);                                        // ISUNCOMPRESSED
    w.bytes(bytes.substr(at, len));
  }
  w.put(1, 1);  // ISLAST
  w.put(1, 1);  // ISLASTEMPTY
  return w.take();
}

int stream_window_bits(std::string_view stream) {
  if (stream.empty()) return 0;
  const unsigned b = static_cast<unsigned char>(stream[0]);
  if ((b & 1u) == 0) return 16;
  const unsigned n = (b >> 1) & 7u;
  if (n != 0) return static_cast<int>(17 + n);
  const unsigned m = (b >> 4) & 7u;
  if (m == 1) return 0;  // large-window streams are not used here
  return m == 0 ? 17 : static_cast<int>(8 + m);
}

Result<Placement> place_keys(const std::vector<std::string>& keys) {
  Placement out;
  const std::uint32_t n = static_cast<std::uint32_t>(keys.size());
  if (n == 0) return out;
  constexpr std::uint32_t kLambda = 5;
  const std::uint32_t buckets_len = (n + kLambda - 1) / kLambda;
  std::uint64_t seed_state = 0x6f7276616e65ULL;  // fixed: the same keys give the same table
  for (int attempt = 0; attempt < 256; ++attempt) {
    const std::uint64_t hash_key = splitmix64(seed_state);
    std::vector<config::AssetHashes> hashes;
    hashes.reserve(n);
    for (const std::string& k : keys) hashes.push_back(config::asset_hashes(k, hash_key));

    std::vector<std::vector<std::uint32_t>> buckets(buckets_len);
    for (std::uint32_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_len].push_back(i);
    std::vector<std::uint32_t> order(buckets_len);
    for (std::uint32_t i = 0; i < buckets_len; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return buckets[a].size() > buckets[b].size();
    });

    std::vector<DisplacementPair> pairs(buckets_len);
    std::vector<std::int64_t> owner(n, -1);
    std::vector<std::uint64_t> tried(n, 0);  // generation marks for one candidate pair
    std::uint64_t generation = 0;
    std::vector<std::uint32_t> slots(n, 0);
    bool placed_all = true;
    for (std::uint32_t b : order) {
      const auto& members = buckets[b];
      if (members.empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          ++generation;
          bool ok = true;
          for (std::uint32_t k : members) {
            const std::uint32_t slot = config::asset_slot(hashes[k], {d1, d2}, n);
            if (owner[slot] >= 0 || tried[slot] == generation) {
              ok = false;
              break;
            }
            tried[slot] = generation;
            slots[k] = slot;
          }
          if (!ok) continue;
          for (std::uint32_t k : members) owner[slots[k]] = k;
          pairs[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (!placed_all) continue;
    out.hash_key = hash_key;
    out.pairs = std::move(pairs);
    out.slots = std::move(slots);
    return out;
  }
  return fail("no placement found for the asset paths (are two paths equal?)");
}

std::string script_hash(std::string_view bytes) {
  const auto digest = base::sha256(bytes);
  return "'sha256-" +
         base::base64_encode(
             std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
         "'";
}

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether the attribute text of a start tag names `name` as an attribute.
bool has_attribute(std::string_view attributes, std::string_view name) {
  const std::string text = lower(attributes);
  std::size_t at = 0;
  while ((at = text.find(name, at)) != std::string::npos) {
    const bool starts = at == 0 || is_space(text[at - 1]);
    const std::size_t end = at + name.size();
    const bool ends = end == text.size() || is_space(text[end]) || text[end] == '=' ||
                      text[end] == '/' || text[end] == '>';
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  const std::string text = lower(html);
  std::size_t at = 0;
  while ((at = text.find("<script", at)) != std::string::npos) {
    const std::size_t name_end = at + 7;
    if (name_end < text.size() && !is_space(text[name_end]) && text[name_end] != '>') {
      at = name_end;
      continue;
    }
    const std::size_t tag_end = text.find('>', name_end);
    if (tag_end == std::string::npos) break;
    const std::size_t close = text.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    if (!has_attribute(html.substr(name_end, tag_end - name_end), "src")) {
      out.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close + 8;
  }
  return out;
}

Result<Pack> build_pack(const std::vector<InputFile>& files) {
  Pack pack;
  std::vector<std::string> keys;
  for (const InputFile& f : files) {
    if (f.path.empty() || f.path.front() != '/')
      return fail("asset path without a leading /: " + f.path);
    keys.push_back(f.path);
  }
  ORVANE_ASSIGN(Placement placement, place_keys(keys));
  pack.hash_key = placement.hash_key;
  pack.pairs = std::move(placement.pairs);
  pack.entries.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const InputFile& f = files[i];
    std::string stored = is_font(f.bytes) ? stored_stream(f.bytes) : compress_stream(f.bytes);
    if (stored.empty()) return fail("cannot compress " + f.path);
    pack.entries[placement.slots[i]] = {f.path, std::move(stored)};
  }
  std::vector<const InputFile*> scripts;
  for (const InputFile& f : files) {
    if (f.path.size() >= 3 && f.path.compare(f.path.size() - 3, 3, ".js") == 0)
      scripts.push_back(&f);
  }
  std::sort(scripts.begin(), scripts.end(), [](const InputFile* a, const InputFile* b) {
    const std::string la = lower(a->path), lb = lower(b->path);
    return la != lb ? la < lb : a->path < b->path;
  });
  for (const InputFile* f : scripts) pack.script_hashes.push_back(script_hash(f->bytes));

  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (const InputFile& f : files) {
    if (!(f.path.ends_with(".html") || f.path.ends_with(".htm"))) continue;
    std::vector<std::string> hashes;
    for (const std::string& script : inline_scripts(f.bytes)) hashes.push_back(script_hash(script));
    if (!hashes.empty()) pages.emplace_back(f.path, std::move(hashes));
  }
  std::vector<std::string> page_keys;
  for (const auto& page : pages) page_keys.push_back(page.first);
  ORVANE_ASSIGN(Placement page_placement, place_keys(page_keys));
  pack.page_hash_key = page_placement.hash_key;
  pack.page_pairs = std::move(page_placement.pairs);
  pack.page_hashes.resize(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pack.page_hashes[page_placement.slots[i]] = std::move(pages[i]);
  }
  return pack;
}

namespace {

// Bytes as C++ string literal lines, octal escapes for everything outside printable ASCII.
void append_literal_lines(std::string& out, std::string_view bytes) {
  std::string line = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\' || c == '?') {
      line += '\\';
      line += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      line += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      line += buf;
    }
    if (line.size() >= 96) {
      out += "    " + line + "\"\n";
      line = "\"";
    }
  }
  if (line.size() > 1) out += "    " + line + "\"\n";
}

}  // namespace

std::string write_cpp(const Pack& pack) {
  std::string out =
      "// Generated when the program is built from the front end's build output; do not edit.\n"
      "#include \"config/embedded_assets.hpp\"\n\n"
      "namespace orvane::config {\nnamespace {\n\n";
  std::size_t total = 0;
  for (const PackedAsset& e : pack.entries) total += e.stored.size();
  out += "constexpr char kStored[" + std::to_string(total + 1) + "] =\n";
  if (total == 0) out += "    \"\"\n";
  for (const PackedAsset& e : pack.entries) append_literal_lines(out, e.stored);
  out += ";\n\n";

  out += "constexpr AssetEntry kEntries[] = {\n";
  std::size_t offset = 0;
  for (const PackedAsset& e : pack.entries) {
    out += "    {\"" + e.path + "\", {kStored + " + std::to_string(offset) + ", " +
           std::to_string(e.stored.size()) + "}},\n";
    offset += e.stored.size();
  }
  if (pack.entries.empty()) out += "    {\"\", {}},\n";
  out += "};\n\n";

  out += "constexpr DisplacementPair kPairs[] = {\n";
  for (const DisplacementPair& d : pack.pairs) {
    out += "    {" + std::to_string(d.first) + "u, " + std::to_string(d.second) + "u},\n";
  }
  if (pack.pairs.empty()) out += "    {0u, 0u},\n";
  out += "};\n\n";

  out += "constexpr CspHashSource kScriptHashes[] = {\n";
  for (const std::string& h : pack.script_hashes) out += "    {CspKind::script, \"" + h + "\"},\n";
  if (pack.script_hashes.empty()) out += "    {CspKind::script, \"\"},\n";
  out += "};\n\n";

  for (std::size_t i = 0; i < pack.page_hashes.size(); ++i) {
    out += "constexpr CspHashSource kPageHashes" + std::to_string(i) + "[] = {\n";
    for (const std::string& h : pack.page_hashes[i].second) {
      out += "    {CspKind::script, \"" + h + "\"},\n";
    }
    out += "};\n";
  }
  out += "constexpr PageHashEntry kPageEntries[] = {\n";
  for (std::size_t i = 0; i < pack.page_hashes.size(); ++i) {
    out += "    {\"" + pack.page_hashes[i].first + "\", kPageHashes" + std::to_string(i) + "},\n";
  }
  if (pack.page_hashes.empty()) out += "    {\"\", {}},\n";
  out += "};\n\n";
  out += "constexpr DisplacementPair kPagePairs[] = {\n";
  for (const DisplacementPair& d : pack.page_pairs) {
    out += "    {" + std::to_string(d.first) + "u, " + std::to_string(d.second) + "u},\n";
  }
  if (pack.page_pairs.empty()) out += "    {0u, 0u},\n";
  out += "};\n\n}  // namespace\n\n";

  char key[32];
  std::snprintf(key, sizeof key, "0x%016llXULL", static_cast<unsigned long long>(pack.hash_key));
  out += "WebAssetTable embedded_web_assets() {\n";
  out += "  WebAssetTable table;\n";
  if (!pack.entries.empty()) {
    out += "  table.assets.pairs = kPairs;\n";
    out += "  table.assets.entries = kEntries;\n";
    out += std::string("  table.assets.hash_key = ") + key + ";\n";
  }
  if (!pack.script_hashes.empty()) out += "  table.script_hashes = kScriptHashes;\n";
  if (!pack.page_hashes.empty()) {
    char page_key[32];
    std::snprintf(page_key, sizeof page_key, "0x%016llXULL",
                  static_cast<unsigned long long>(pack.page_hash_key));
    out += "  table.page_hashes.pairs = kPagePairs;\n";
    out += "  table.page_hashes.entries = kPageEntries;\n";
    out += std::string("  table.page_hashes.hash_key = ") + page_key + ";\n";
  }
  out += "  return table;\n}\n\n}  // namespace orvane::config\n";
  return out;
}

}  // namespace orvane::asset_pack
