#include "captures/sidecar.hpp"

#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "captures/library_fs.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"

namespace orvane::captures {

namespace {

constexpr std::string_view kSidecarLog = "orvane::captures::save";

json::Value box(const Box& b) {
  return json::Value::array({b[0], b[1], b[2], b[3]});
}
json::Value point(const Point& p) {
  return json::Value::array({p[0], p[1]});
}

template <class T>
void put(json::Value& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}

struct AnnotationWriter {
  json::Value operator()(const annotation::Freehand& a) const {
    json::Value o = json::Value::object();
    o["type"] = "freehand";
    o["id"] = a.id;
    o["order"] = a.order;
    o["bbox"] = box(a.bbox);
    o["enclosed_bbox"] = a.enclosed_bbox ? box(*a.enclosed_bbox) : json::Value(nullptr);
    o["color"] = a.color;
    o["ocr_guess"] = a.ocr_guess ? json::Value(*a.ocr_guess) : json::Value(nullptr);
    put(o, "angle", a.angle);
    return o;
  }
  json::Value operator()(const annotation::Arrow& a) const {
    json::Value o = json::Value::object();
    o["type"] = "arrow";
    o["id"] = a.id;
    o["order"] = a.order;
    o["from"] = point(a.from);
    o["to"] = point(a.to);
    o["color"] = a.color;
    if (a.via) o["via"] = point(*a.via);
    put(o, "tail", a.tail);
    put(o, "head", a.head);
    put(o, "mid", a.mid);
    return o;
  }
  json::Value operator()(const annotation::Text& a) const {
    json::Value o = json::Value::object();
    o["type"] = "text";
    o["id"] = a.id;
    o["order"] = a.order;
    o["bbox"] = box(a.bbox);
    o["content"] = a.content;
    put(o, "angle", a.angle);
    return o;
  }
  json::Value operator()(const annotation::Highlight& a) const {
    json::Value o = json::Value::object();
    o["type"] = "highlight";
    o["id"] = a.id;
    o["order"] = a.order;
    o["bbox"] = box(a.bbox);
    o["color"] = a.color;
    put(o, "marked", a.marked);
    put(o, "angle", a.angle);
    return o;
  }
  json::Value operator()(const annotation::Shape& a) const {
    json::Value o = json::Value::object();
    o["type"] = "shape";
    o["id"] = a.id;
    o["order"] = a.order;
    o["shape"] = a.shape;
    o["bbox"] = box(a.bbox);
    o["color"] = a.color;
    put(o, "angle", a.angle);
    return o;
  }
  json::Value operator()(const annotation::Image& a) const {
    json::Value o = json::Value::object();
    o["type"] = "image";
    o["id"] = a.id;
    o["order"] = a.order;
    o["bbox"] = box(a.bbox);
    o["path"] = a.path;
    put(o, "angle", a.angle);
    return o;
  }
  json::Value operator()(const annotation::Mosaic& a) const {
    json::Value o = json::Value::object();
    o["type"] = "mosaic";
    o["id"] = a.id;
    o["order"] = a.order;
    o["bbox"] = box(a.bbox);
    o["cell"] = a.cell;
    put(o, "effect", a.effect);
    put(o, "scrim", a.scrim);
    put(o, "color", a.color);
    put(o, "angle", a.angle);
    return o;
  }
  json::Value operator()(const annotation::Cursor& a) const {
    json::Value o = json::Value::object();
    o["type"] = "cursor";
    o["id"] = a.id;
    o["at"] = point(a.at);
    put(o, "cursor", a.cursor);
    put(o, "name", a.name);
    return o;
  }
  json::Value operator()(const annotation::PastedImage& a) const {
    // Never written as such; the writer turns it into an image first.
    json::Value o = json::Value::object();
    o["type"] = "image";
    o["id"] = a.id;
    o["order"] = a.order;
    o["bbox"] = box(a.bbox);
    put(o, "angle", a.angle);
    return o;
  }
};

bool is_hex_hash(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string extension_for_blob_type(std::string_view type) {
  if (type == "image/gif") return "gif";
  if (type == "image/bmp") return "bmp";
  if (type == "image/jpeg") return "jpg";
  if (type == "image/webp") return "webp";
  return "png";
}

std::string extension_for_data_url_type(std::string_view type) {
  if (type == "image/gif") return "gif";
  if (type == "image/jpeg") return "jpg";
  if (type == "image/webp") return "webp";
  return "png";
}

// (bytes, extension) of a base64 data URL.
std::optional<std::pair<std::string, std::string>> decode_data_url(std::string_view source) {
  constexpr std::string_view kData = "data:";
  if (!source.starts_with(kData)) return std::nullopt;
  std::string_view rest = source.substr(kData.size());
  std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view head = rest.substr(0, comma);
  std::size_t semi = head.find(';');
  if (semi == std::string_view::npos || head.substr(semi + 1) != "base64") return std::nullopt;
  auto bytes = base::base64_decode(rest.substr(comma + 1));
  if (!bytes) return std::nullopt;
  return std::make_pair(std::string(base::as_chars(*bytes)),
                        extension_for_data_url_type(head.substr(0, semi)));
}

std::string paste_name(std::string_view short_id, unsigned counter, const std::string& ext) {
  char num[16];
  std::snprintf(num, sizeof num, "%02u", counter);
  return "stamp-" + std::string(short_id) + "-" + num + "." + ext;
}


}  // namespace

json::Value to_json(const SidecarFrame& v) {
  json::Value o = json::Value::object();
  o["size_px"] = json::Value::array({v.width, v.height});
  o["scale"] = v.scale;
  if (v.points_scale) o["points_scale"] = *v.points_scale;
  o["origin"] = "top-left";
  return o;
}

json::Value to_json(const SidecarContext& v) {
  json::Value o = json::Value::object();
  o["captured_at"] = v.captured_at;
  put(o, "app", v.app);
  put(o, "window_title", v.window_title);
  put(o, "url", v.url);
  o["crop_origin_px"] = json::Value::array({v.crop_origin_px[0], v.crop_origin_px[1]});
  return o;
}

json::Value to_json(const SidecarAnnotation& v) {
  return std::visit(AnnotationWriter{}, v);
}

namespace slots {
wiring::Slot<CursorLookup> cursor_lookup{"captures.cursor_lookup"};
}  // namespace slots

CursorLookup cursor_lookup() {
  if (CursorLookup filled = slots::cursor_lookup.get()) return filled;
  return [](std::string_view) { return std::optional<CursorMeta>(); };
}

json::Value serialize_cursor_meta(const CursorMeta& meta) {
  json::Value o = json::Value::object();
  put(o, "name", meta.name);
  o["size_pt"] = json::Value::array({meta.size_pt[0], meta.size_pt[1]});
  o["hotspot"] = json::Value::array({meta.hotspot[0], meta.hotspot[1]});
  return o;
}

json::Value cursor_map_for_shape_ids(const CursorLookup& lookup,
                                     const std::vector<std::string>& shape_ids) {
  json::Value map = json::Value::object();
  for (const auto& id : shape_ids) {
    if (map.contains(id)) continue;
    auto meta = lookup ? lookup(id) : std::nullopt;
    if (!meta) continue;
    json::Value entry = serialize_cursor_meta(*meta);
    entry["png"] = "cursors/" + id + ".png";
    map[id] = std::move(entry);
  }
  return map;
}

std::optional<std::pair<std::string, std::string>> read_asset_by_hash(const fs::path& blob_dir,
                                                                      std::string_view hash) {
  if (!is_hex_hash(hash)) return std::nullopt;
  auto bytes = base::read_file(blob_dir / std::string(hash));
  if (!bytes.ok()) return std::nullopt;
  const std::string& b = *bytes;
  std::string type;
  if (b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    type = "image/png";
  } else if (b.size() >= 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0) {
    type = "image/jpeg";
  } else if (b.size() >= 6 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0)) {
    type = "image/gif";
  } else if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) {
    type = "image/webp";
  } else {
    return std::nullopt;
  }
  return std::make_pair(std::move(type), std::move(*bytes));
}

Status write_annot_sidecar(const fs::path& dir, std::string_view stem, std::string_view short_id,
                           const SidecarContent& content, const std::optional<fs::path>& blob_dir) {
  const std::string base_name = std::string(stem) + ".png";
  ORVANE_TRY(files::ensure_dir(dir / "base"));
  ORVANE_TRY(base::write_file_atomic(dir / "base" / base_name, content.base_png)
                 .context("writing base frame"));

  json::Value annotations = json::Value::array();
  std::vector<std::string> cursor_ids;
  unsigned counter = 0;
  for (const auto& a : content.annotations) {
    const auto* pasted = std::get_if<annotation::PastedImage>(&a);
    if (pasted == nullptr) {
      if (const auto* c = std::get_if<annotation::Cursor>(&a); c && c->cursor) {
        cursor_ids.push_back(*c->cursor);
      }
      annotations.push_back(to_json(a));
      continue;
    }
    ++counter;
    std::optional<std::pair<std::string, std::string>> found;  // bytes, extension
    if (blob_dir && pasted->hash) {
      if (auto blob = read_asset_by_hash(*blob_dir, *pasted->hash)) {
        found = std::make_pair(std::move(blob->second), extension_for_blob_type(blob->first));
      }
    }
    if (!found) found = decode_data_url(pasted->source);
    if (!found) {
      log::warn(kSidecarLog, "capture {}: unreadable pasted-image source for {}; dropped", stem,
                pasted->id);
      continue;
    }
    ORVANE_TRY(files::ensure_dir(dir / "assets"));
    const std::string name = paste_name(short_id, counter, found->second);
    ORVANE_TRY(
        base::write_file_atomic(dir / "assets" / name, found->first).context("writing asset"));
    annotations.push_back(to_json(SidecarAnnotation(annotation::Image{
        pasted->id, pasted->order, pasted->bbox, "assets/" + name, pasted->angle})));
  }

  json::Value sidecar = json::Value::object();
  sidecar["schema"] = kSidecarSchema;
  sidecar["frame"] = to_json(content.frame);
  sidecar["base_frame"] = "base/" + base_name;
  sidecar["context"] = to_json(content.context);
  if (content.text) sidecar["text"] = to_json(*content.text);
  if (content.ui) sidecar["ui"] = to_json(*content.ui);
  if (content.code) sidecar["code"] = to_json(*content.code);
  json::Value cursors = cursor_map_for_shape_ids(cursor_lookup(), cursor_ids);
  if (!cursors.empty()) sidecar["cursor_map"] = std::move(cursors);
  if (content.document) sidecar["document"] = to_json(*content.document);
  if (content.framing) sidecar["framing"] = to_json(*content.framing);
  sidecar["annotations"] = std::move(annotations);

  std::string text;
  try {
    text = json::write_pretty(sidecar);
  } catch (const std::exception& e) {
    return fail(e.what()).context("serializing sidecar");
  }
  return base::write_file_atomic(dir / (std::string(stem) + ".annot.json"), text)
      .context("writing sidecar");
}

}  // namespace orvane::captures
