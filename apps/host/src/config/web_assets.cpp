#include "config/web_assets.hpp"

#include <brotli/decode.h>

#include <memory>

#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"

namespace orvane::config {
namespace {

constexpr std::string_view kLogTarget = "orvane::assets";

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
  return base::utf8_lossy(base::percent_decode(text));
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
