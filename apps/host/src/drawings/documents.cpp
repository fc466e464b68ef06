#include "drawings/documents.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"

namespace orvane::drawings {

namespace {

constexpr std::string_view kDocLog = "orvane::drawings";
constexpr std::string_view kAssetPrefix = "asset:";

const json::Value* member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool is_live_record(const json::Value& shape) {
  const json::Value* fields = member(shape, "fields");
  if (fields == nullptr || !fields->is_object()) return false;
  if (!fields->contains("type") || !fields->contains("geometry")) return false;
  const json::Value* deleted = member(*fields, "deleted");
  return !(deleted != nullptr && deleted->is_boolean() && deleted->get<bool>());
}

// The geometry object of a picture shape, or null.
json::Value* picture_geometry(json::Value& shape) {
  if (!shape.is_object()) return nullptr;
  auto f = shape.find("fields");
  if (f == shape.end() || !f->is_object()) return nullptr;
  auto t = f->find("type");
  if (t == f->end() || !t->is_string() || t->get_ref<const std::string&>() != "image") {
    return nullptr;
  }
  auto g = f->find("geometry");
  if (g == f->end() || !g->is_object()) return nullptr;
  return &*g;
}

bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

std::string bytes_text(const base::Bytes& b) {
  return std::string(b.begin(), b.end());
}

}  // namespace

std::string drawing_file_stem(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('-');
    // One "-" per character: skip the continuation bytes of a multi-byte character.
    std::size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    std::size_t j = i + 1;
    while (j < name.size() && j < i + len && (static_cast<unsigned char>(name[j]) & 0xC0) == 0x80) {
      ++j;
    }
    i = j;
  }
  return out;
}

std::size_t count_live_shapes(const json::Value& doc) {
  const json::Value* shapes = member(doc, "shapes");
  if (shapes == nullptr || !shapes->is_array()) return 0;
  return static_cast<std::size_t>(std::count_if(shapes->begin(), shapes->end(), is_live_record));
}

std::vector<std::string> live_shape_ids(const json::Value& doc) {
  std::vector<std::string> ids;
  const json::Value* shapes = member(doc, "shapes");
  if (shapes == nullptr || !shapes->is_array()) return ids;
  for (const auto& shape : *shapes) {
    if (!is_live_record(shape)) continue;
    const json::Value* id = member(shape, "id");
    if (id != nullptr && id->is_string()) ids.push_back(id->get<std::string>());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string rfc3339_utc(std::int64_t seconds, std::uint32_t nanos) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return "";
  std::string out = buf;
  if (nanos != 0) {
    std::string frac = std::to_string(nanos);
    frac.insert(0, 9 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

void stamp_saved_at(json::Value& doc) {
  if (!doc.is_object()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  doc["savedAt"] = rfc3339_utc(ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000));
}

std::optional<json::Value> read_scene_file(const fs::path& path) {
  auto text = base::read_file(path);
  if (!text.ok()) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  const json::Value* format = member(*doc, "format");
  if (format == nullptr || !format->is_string() || format->get<std::string>() != kSceneFormat) {
    return std::nullopt;
  }
  return std::move(doc).value();
}

json::Value drawing_entry(std::string_view id, const json::Value& doc, EntryKind kind) {
  std::string label;
  switch (kind) {
    case EntryKind::previous:
      label = "Previous scene";
      break;
    case EntryKind::autosave:
      label = "Last session autosave";
      break;
    case EntryKind::saved:
      label = std::string(id);
      std::replace(label.begin(), label.end(), '-', ' ');
      break;
  }
  const json::Value* saved_at = member(doc, "savedAt");
  json::Value e = json::Value::object();
  e["id"] = std::string(id);
  e["label"] = label;
  e["savedAt"] = saved_at != nullptr && saved_at->is_string() ? saved_at->get<std::string>() : "";
  e["shapes"] = static_cast<std::uint64_t>(count_live_shapes(doc));
  e["autosave"] = kind == EntryKind::autosave;
  e["deletable"] = kind == EntryKind::saved;
  return e;
}

bool is_content_hash(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string_view asset_extension(std::string_view mime) {
  if (mime == "image/gif") return "gif";
  if (mime == "image/bmp") return "bmp";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/webp") return "webp";
  return "png";
}

std::map<std::string, std::string> asset_mime_map(const json::Value& assets) {
  std::map<std::string, std::string> out;
  if (!assets.is_object()) return out;
  for (const auto& [key, value] : assets.items()) {
    const json::Value* mime = member(value, "mime");
    if (mime != nullptr && mime->is_string()) out[key] = mime->get<std::string>();
  }
  return out;
}

std::optional<SniffedAsset> read_asset_by_hash(const fs::path& dir, std::string_view digest) {
  if (!is_content_hash(digest)) return std::nullopt;
  auto text = base::read_file(dir / std::string(digest));
  if (!text.ok()) return std::nullopt;
  const std::string& b = *text;
  std::string mime;
  if (b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    mime = "image/png";
  } else if (b.size() >= 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0) {
    mime = "image/jpeg";
  } else if (b.size() >= 6 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0)) {
    mime = "image/gif";
  } else if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) {
    mime = "image/webp";
  } else {
    return std::nullopt;
  }
  return SniffedAsset{base::Bytes(b.begin(), b.end()), std::move(mime)};
}

Status extract_document_assets(json::Value& doc, const fs::path& assets_dir,
                               const std::optional<fs::path>& blob_dir) {
  if (!doc.is_object()) return {};
  auto shapes = doc.find("shapes");
  if (shapes == doc.end() || !shapes->is_array()) return {};
  struct Noted {
    std::string digest, mime;
    std::size_t bytes;
  };
  std::vector<Noted> noted;
  for (auto& shape : *shapes) {
    json::Value* geometry = picture_geometry(shape);
    if (geometry == nullptr) continue;
    std::optional<SniffedAsset> picture;
    if (blob_dir) {
      const json::Value* blob = member(*geometry, "blob");
      const json::Value* hash = blob != nullptr ? member(*blob, "hash") : nullptr;
      if (hash != nullptr && hash->is_string()) {
        picture = read_asset_by_hash(*blob_dir, hash->get<std::string>());
      }
    }
    if (!picture) {
      const json::Value* src = member(*geometry, "src");
      if (src == nullptr || !src->is_string()) continue;
      const std::string& s = src->get_ref<const std::string&>();
      if (!starts_with(s, "data:")) continue;
      const auto comma = s.find(',');
      if (comma == std::string::npos) continue;
      const std::string_view head = std::string_view(s).substr(0, comma);
      constexpr std::string_view kB64 = ";base64";
      if (head.size() < 5 + kB64.size() || head.substr(head.size() - kB64.size()) != kB64) continue;
      auto bytes = base::base64_decode(std::string_view(s).substr(comma + 1));
      if (!bytes) continue;
      picture = SniffedAsset{std::move(*bytes),
                             std::string(head.substr(5, head.size() - 5 - kB64.size()))};
    }
    const std::string data = bytes_text(picture->bytes);
    const std::string digest = base::sha256_hex(data);
    const fs::path file = assets_dir / (digest + "." + std::string(asset_extension(picture->mime)));
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      if (Status written = base::write_file_atomically(file, data); !written.ok()) {
        return fail("writing " + file.string() + ": " + written.error().text());
      }
    }
    (*geometry)["src"] = std::string(kAssetPrefix) + digest;
    geometry->erase("blob");
    noted.push_back({digest, picture->mime, data.size()});
  }
  if (noted.empty()) return {};
  if (!doc.contains("assets")) doc["assets"] = json::Value::object();
  json::Value& assets = doc["assets"];
  if (!assets.is_object()) return {};
  for (const auto& n : noted) {
    json::Value row = json::Value::object();
    row["mime"] = n.mime;
    row["bytes"] = static_cast<std::uint64_t>(n.bytes);
    assets[n.digest] = std::move(row);
  }
  return {};
}

void inline_drawing_assets(json::Value& doc, const fs::path& assets_dir) {
  if (!doc.is_object()) return;
  const json::Value* assets = member(doc, "assets");
  const auto mimes =
      assets != nullptr ? asset_mime_map(*assets) : std::map<std::string, std::string>{};
  auto shapes = doc.find("shapes");
  if (shapes == doc.end() || !shapes->is_array()) return;
  for (auto& shape : *shapes) {
    json::Value* geometry = picture_geometry(shape);
    if (geometry == nullptr) continue;
    const json::Value* src = member(*geometry, "src");
    if (src == nullptr || !src->is_string()) continue;
    const std::string& s = src->get_ref<const std::string&>();
    if (!starts_with(s, kAssetPrefix)) continue;
    const std::string key = s.substr(kAssetPrefix.size());
    // Only a content hash names a file: a page's "asset:../x" is no path of ours.
    if (!is_content_hash(key)) continue;
    auto mime = mimes.find(key);
    if (mime == mimes.end()) continue;
    auto bytes =
        base::read_file(assets_dir / (key + "." + std::string(asset_extension(mime->second))));
    if (!bytes.ok()) {
      log::warn(kDocLog, "drawing asset {} is missing", key);
      continue;
    }
    (*geometry)["src"] = "data:" + mime->second + ";base64," + base::base64_encode(*bytes);
  }
}

}  // namespace orvane::drawings
