#include "config/web_assets.hpp"

#include <brotli/decode.h>

#include <memory>

#include "orvane/base/log.hpp"

namespace orvane::config {
namespace {

constexpr std::string_view kLogTarget = "orvane::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `bytes` as UTF-8, each maximal invalid part replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      unsigned char c = p[j];
      unsigned char l = got == 0 ? lo : 0x80;
      unsigned char h = got == 0 ? hi : 0xBF;
      if (c < l || c > h) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::optional<base::Bytes> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  base::Bytes out;
  out.reserve(stream.size());
  std::uint8_t buffer[4096];
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t avail_in = stream.size();
  while (true) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the stored value is not one stream.
      if (avail_in != 0) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // Cut short (no more input to give) or damaged.
    return std::nullopt;
  }
}

std::optional<base::Bytes> WebAssetTable::get(std::string_view key) const {
  const AssetEntry* e = assets.find(key);
  if (!e) return std::nullopt;
  return brotli_decode(e->stored);
}

std::vector<CspHashSource> WebAssetTable::csp_hashes(std::string_view page) const {
  std::vector<CspHashSource> out(script_hashes.begin(), script_hashes.end());
  if (const PageHashEntry* p = page_hashes.find(page)) {
    out.insert(out.end(), p->hashes.begin(), p->hashes.end());
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex_value(text[i + 1]);
      int l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  return utf8_lossy(raw);
}

std::string asset_key(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes) {
  auto starts = [&](std::string_view sig) {
    return bytes.size() >= sig.size() &&
           std::string_view(reinterpret_cast<const char*>(bytes.data()), sig.size()) == sig;
  };
  if (starts(std::string_view("\0asm", 4))) return "application/wasm";
  if (starts("wOF2") || starts("wOFF")) return "application/font-woff";
  if (ends_with(key, ".html") || ends_with(key, ".htm")) return "text/html";
  if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".json")) return "application/json";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".ico")) return "image/x-icon";
  if (ends_with(key, ".woff2")) return "font/woff2";
  if (ends_with(key, ".wasm")) return "application/wasm";
  if (ends_with(key, ".txt")) return "text/plain";
  return "application/octet-stream";
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view directive_name(std::string_view directive) {
  return directive.substr(0, directive.find_first_of(" \t"));
}

}  // namespace

std::string page_content_security_policy(std::string_view policy,
                                         std::span<const CspHashSource> hashes) {
  std::vector<std::string> directives;
  for (std::size_t start = 0; start <= policy.size();) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view d = trim(policy.substr(start, end - start));
    if (!d.empty()) directives.emplace_back(d);
    start = end + 1;
  }
  auto find = [&](std::string_view name) -> std::string* {
    for (std::string& d : directives)
      if (directive_name(d) == name) return &d;
    return nullptr;
  };
  for (const auto& [kind, name] : {std::pair{CspKind::script, std::string_view("script-src")},
                                   std::pair{CspKind::style, std::string_view("style-src")}}) {
    std::string added;
    for (const CspHashSource& h : hashes) {
      if (h.kind != kind) continue;
      added += ' ';
      added += h.text;
    }
    if (added.empty()) continue;
    std::string* d = find(name);
    if (d == nullptr) {
      std::string made(name);
      if (const std::string* fallback = find("default-src")) {
        made += fallback->substr(directive_name(*fallback).size());
      }
      directives.push_back(std::move(made));
      d = &directives.back();
    }
    *d += added;
  }
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

Result<ServedAsset> serve_local_request(const WebAssetTable& table, std::string_view path,
                                        std::optional<std::string_view> policy) {
  std::size_t cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  std::string name;
  if (decoded.empty()) {
    name = "index.html";
  } else if (decoded.front() == '/') {
    name = decoded.substr(1);
  } else {
    name = std::move(decoded);
  }

  const std::string candidates[] = {name, name + ".html", name + "/index.html", "index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    const std::string key = asset_key(candidates[i]);
    if (i > 0) log::debug(kLogTarget, "asset {} not found, trying {}", name, key);
    if (std::optional<base::Bytes> bytes = table.get(key)) {
      ServedAsset served;
      served.content_type = content_type_for(key, *bytes);
      served.key = key;
      served.bytes = std::move(*bytes);
      if (policy && ends_with(key, ".html")) {
        served.content_security_policy =
            page_content_security_policy(*policy, table.csp_hashes(key));
      }
      return served;
    }
  }
  std::string text = "asset not found: " + name;
  log::error(kLogTarget, "{}", text);
  return fail(std::move(text));
}

}  // namespace orvane::config
