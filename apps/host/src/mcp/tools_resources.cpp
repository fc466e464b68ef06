// Captures as agent resources: the "orvane://capture/" addresses, tiles of big pictures and
// the part of a picture that holds given words, each cut out at the capture's own
// resolution; and the artifact record with which tools answer for a capture they made.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <locale>
#include <system_error>

#include "capture_editor/records/records.hpp"
#include "capture_editor/text_pass.hpp"
#include "capture_shot/text_reading.hpp"
#include "captures/listing.hpp"
#include "captures/store.hpp"
#include "hub/hub.hpp"
#include "mcp/tools.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::mcp {

namespace {

constexpr std::string_view kCapturePrefix = "orvane://capture/";

std::string size_text(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "\xC3\x97" + std::to_string(h);
}

// Digits only after at most one "+", not empty, at most 4294967295.
std::optional<std::uint32_t> tile_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len != 0 && i + len <= in.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
               cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

std::u32string to_code_points(std::string_view utf8) {
  std::u32string out;
  const std::string text = valid_utf8(utf8);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Lower case by the Unicode tables of the C.UTF-8 locale (ASCII when it is missing).
std::u32string lower_code_points(std::string_view utf8) {
  static const std::locale unicode = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(unicode);
  std::u32string cps = to_code_points(utf8);
  for (auto& cp : cps) cp = static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(cp)));
  return cps;
}

bool is_white(char32_t c) {
  return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

Result<pixels::RgbaPicture> read_picture(const std::string& path) {
  ORVANE_ASSIGN(std::string bytes, read_whole_file(path));
  auto picture = pixels::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size()),
      std::size_t(1) << 30);
  if (!picture || picture->width == 0 || picture->height == 0) {
    return fail("that capture's picture isn't one this can cut up");
  }
  return std::move(*picture);
}

Result<std::string> crop_to_png(const pixels::RgbaPicture& picture, const PixelBox& box) {
  pixels::PixelRows rows;
  const std::size_t start = (std::size_t(box.y) * picture.width + box.x) * 4;
  rows.bytes = std::span<const std::uint8_t>(picture.pixels).subspan(start);
  rows.width = box.width;
  rows.height = box.height;
  rows.stride = std::size_t(picture.width) * 4;
  auto png = pixels::encode_png(rows);
  if (!png.ok()) {
    return fail("encoding " + size_text(box.width, box.height) + " at (" + std::to_string(box.x) +
                ", " + std::to_string(box.y) + "): " + png.error().text());
  }
  return std::move(*png);
}

// Width and height from a PNG's header; none when the file is not one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  auto be = [&](int at) {
    return (std::uint32_t(head[at]) << 24) | (std::uint32_t(head[at + 1]) << 16) |
           (std::uint32_t(head[at + 2]) << 8) | std::uint32_t(head[at + 3]);
  };
  return std::make_pair(be(16), be(20));
}

json::Value resource_link(std::string uri, std::string name, std::string mime) {
  json::Value v = json::Value::object();
  v["type"] = "resource_link";
  v["uri"] = std::move(uri);
  v["name"] = std::move(name);
  v["mimeType"] = std::move(mime);
  return v;
}

json::Value crop_meta(const PixelBox& box) {
  json::Value crop = json::Value::object();
  crop["x"] = box.x;
  crop["y"] = box.y;
  crop["width"] = box.width;
  crop["height"] = box.height;
  json::Value meta = json::Value::object();
  meta["orvane/crop"] = std::move(crop);
  return meta;
}

std::string_view status_word(captures::CaptureStatus s) {
  switch (s) {
    case captures::CaptureStatus::processing:
      return "processing";
    case captures::CaptureStatus::failed:
      return "failed";
    default:
      return "ready";
  }
}

json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

}  // namespace

// ---- files ----

Result<std::string> read_whole_file(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kWholeReadLimit) return fail("reading " + path + ": too large to send whole");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("reading " + path + ": " + std::strerror(errno));
  std::string bytes;
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kWholeReadLimit) return fail("reading " + path + ": too large to send whole");
  }
  if (in.bad()) return fail("reading " + path + ": " + std::strerror(errno));
  return bytes;
}

// ---- grids and cut-outs ----

std::optional<TileGrid> tile_grid(std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0 || (w <= kImageCap && h <= kImageCap)) return std::nullopt;
  TileGrid g;
  g.cols = std::max<std::uint32_t>(1, (w + kTileBase - 1) / kTileBase);
  g.rows = std::max<std::uint32_t>(1, (h + kTileBase - 1) / kTileBase);
  g.tile_width = (w + g.cols - 1) / g.cols;
  g.tile_height = (h + g.rows - 1) / g.rows;
  return g;
}

PixelBox tile_box(const TileGrid& g, std::uint32_t w, std::uint32_t h, std::uint32_t col,
                  std::uint32_t row) {
  PixelBox b;
  b.x = col * g.tile_width;
  b.y = row * g.tile_height;
  b.width = std::min(g.tile_width + kTileOverlap, w - b.x);
  b.height = std::min(g.tile_height + kTileOverlap, h - b.y);
  return b;
}

Result<CroppedPicture> cut_tile(const std::string& path, std::uint32_t col, std::uint32_t row) {
  ORVANE_ASSIGN(pixels::RgbaPicture picture, read_picture(path));
  const std::uint32_t w = picture.width, h = picture.height;
  const auto grid = tile_grid(w, h);
  if (!grid) return fail(size_text(w, h) + " is already under the per-image cap: read it whole");
  if (col >= grid->cols || row >= grid->rows || std::uint64_t(col) * grid->tile_width >= w ||
      std::uint64_t(row) * grid->tile_height >= h) {
    return fail("there is no tile " + std::to_string(col) + "-" + std::to_string(row) +
                ": the grid is " + std::to_string(grid->cols) + " across by " +
                std::to_string(grid->rows) + " down");
  }
  const PixelBox box = tile_box(*grid, w, h, col, row);
  ORVANE_ASSIGN(std::string png, crop_to_png(picture, box));
  return CroppedPicture{std::move(png), box};
}

Result<CroppedPicture> crop_around_text(const std::string& path,
                                        const capture_edit::TextPass& pass,
                                        const std::string& text) {
  ORVANE_ASSIGN(pixels::RgbaPicture picture, read_picture(path));
  std::u32string needle = lower_code_points(text);
  while (!needle.empty() && is_white(needle.back())) needle.pop_back();
  std::size_t lead = 0;
  while (lead < needle.size() && is_white(needle[lead])) ++lead;
  needle.erase(0, lead);
  bool found = false;
  std::int64_t l = 0, t = 0, r = 0, b = 0;
  for (const auto& line : pass.lines) {
    if (lower_code_points(line.text).find(needle) == std::u32string::npos) continue;
    const std::int64_t ll = line.bbox[0], tt = line.bbox[1];
    const std::int64_t rr = ll + line.bbox[2], bb = tt + line.bbox[3];
    if (!found) {
      l = ll, t = tt, r = rr, b = bb;
      found = true;
    } else {
      l = std::min(l, ll), t = std::min(t, tt), r = std::max(r, rr), b = std::max(b, bb);
    }
  }
  const std::int64_t W = picture.width, H = picture.height;
  const std::int64_t left = std::max<std::int64_t>(0, l - kWordMargin);
  const std::int64_t top = std::max<std::int64_t>(0, t - kWordMargin);
  const std::int64_t right = std::min<std::int64_t>(W, r + kWordMargin);
  const std::int64_t bottom = std::min<std::int64_t>(H, b + kWordMargin);
  if (!found || right <= left || bottom <= top) {
    return fail("nothing this capture says contains " + json::debug_quoted(text));
  }
  const PixelBox box{static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
                     static_cast<std::uint32_t>(right - left),
                     static_cast<std::uint32_t>(bottom - top)};
  ORVANE_ASSIGN(std::string png, crop_to_png(picture, box));
  return CroppedPicture{std::move(png), box};
}

// ---- addresses ----

Result<CaptureUri> parse_capture_uri(std::string_view uri) {
  if (uri.substr(0, kCapturePrefix.size()) != kCapturePrefix) {
    return fail(ErrorKind::invalid_input, "not a Orvane capture URI: " + std::string(uri));
  }
  const std::string_view rest = uri.substr(kCapturePrefix.size());
  CaptureUri out;
  if (auto at = rest.find("/tile/"); at != std::string_view::npos) {
    out.id = std::string(rest.substr(0, at));
    const std::string_view tile_text = rest.substr(at + 6);
    const auto dash = tile_text.find('-');
    std::optional<std::uint32_t> col, row;
    if (dash != std::string_view::npos) {
      col = tile_number(tile_text.substr(0, dash));
      row = tile_number(tile_text.substr(dash + 1));
    }
    if (!col || !row) {
      return fail(ErrorKind::invalid_input,
                  "a tile is addressed <col>-<row>, not " + json::debug_quoted(tile_text));
    }
    out.form = CaptureUri::Form::tile;
    out.col = *col;
    out.row = *row;
    return out;
  }
  if (auto at = rest.find("/around/"); at != std::string_view::npos) {
    out.id = std::string(rest.substr(0, at));
    const std::string_view encoded = rest.substr(at + 8);
    std::string bytes;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 && hex_value(encoded[i + 2]) >= 0) {
        bytes.push_back(static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2])));
        i += 2;
      } else {
        bytes.push_back(encoded[i]);
      }
    }
    out.form = CaptureUri::Form::around;
    out.text = valid_utf8(bytes);
    return out;
  }
  if (rest.size() >= 5 && rest.substr(rest.size() - 5) == "/text") {
    out.id = std::string(rest.substr(0, rest.size() - 5));
    out.form = CaptureUri::Form::text;
    return out;
  }
  out.id = std::string(rest);
  return out;
}

Result<json::Value> read_capture_resource(const std::string& uri, hub::Hub& hub) {
  ORVANE_ASSIGN(CaptureUri address, parse_capture_uri(uri));
  const captures::CaptureStore* store = captures::library_of(hub);
  if (store == nullptr) return fail(ErrorKind::unavailable, "the capture store isn't open yet");
  ORVANE_ASSIGN(captures::CaptureRecord record, captures::get_capture(*store, address.id));
  const bool recording = record.media_type == captures::MediaType::video;
  using Form = CaptureUri::Form;
  if (address.form == Form::text && recording) {
    return fail(address.id + " is a recording: there is no text pass on one");
  }
  if (address.form != Form::text && record.status != captures::CaptureStatus::ready) {
    return fail(address.id + " isn't ready yet (status: " +
                (record.status == captures::CaptureStatus::processing ? "Processing" : "Failed") +
                ")");
  }
  if (address.form == Form::around && recording) {
    return fail(address.id + " is a recording: there are no words in one to crop around");
  }
  if (address.form == Form::tile && recording) {
    return fail(address.id + " is a recording: a recording has no tiles");
  }
  json::Value item = json::Value::object();
  item["uri"] = uri;
  auto words = [&]() -> Result<capture_edit::TextPass> {
    auto pass = capture_shot::capture_text(
        *store, address.id,
        [](const captures::CaptureStore& s, const captures::CaptureId& id) {
          return capture_edit::read_capture_text(s, id.str());
        });
    if (!pass.ok()) return pass.error();
    return std::move(*pass);
  };
  // A job that ends abnormally fails with what it was doing.
  auto guarded = [](const std::string& doing, auto&& job) -> decltype(job()) {
    try {
      return job();
    } catch (const std::exception& e) {
      return fail(doing + e.what());
    }
  };
  switch (address.form) {
    case Form::whole: {
      ORVANE_ASSIGN(std::string bytes, read_whole_file(record.path));
      item["mimeType"] = recording ? "video/mp4" : "image/png";
      item["blob"] = base::base64_encode(bytes);
      return item;
    }
    case Form::text: {
      ORVANE_ASSIGN(capture_edit::TextPass pass,
                    guarded("reading the text of " + address.id + ": ", words));
      item["mimeType"] = "application/json";
      item["text"] = json::write_pretty(capture_edit::to_json(pass));
      return item;
    }
    case Form::around:
    case Form::tile: {
      auto cut = address.form == Form::tile
                     ? guarded("cutting a tile of " + uri + ": ",
                               [&] { return cut_tile(record.path, address.col, address.row); })
                     : guarded("cropping " + address.id + " around " +
                                   json::debug_quoted(address.text) + ": ",
                               [&]() -> Result<CroppedPicture> {
                                 ORVANE_ASSIGN(capture_edit::TextPass pass, words());
                                 return crop_around_text(record.path, pass, address.text);
                               });
      if (!cut.ok()) return cut.error();
      item["mimeType"] = "image/png";
      item["blob"] = base::base64_encode(cut->png);
      item["_meta"] = crop_meta(cut->box);
      return item;
    }
  }
  return fail("unreachable");
}

// ---- artifacts ----

std::optional<ShotSize> recorded_shot_size(const captures::CaptureStore& store,
                                           std::string_view id) {
  auto frame = captures::read_sidecar_frame(store, id);
  if (!frame) return std::nullopt;
  return ShotSize{frame->width, frame->height, frame->scale};
}

json::Value capture_artifact(const captures::CaptureRecord& r) {
  json::Value v = json::Value::object();
  v["id"] = r.id;
  v["uri"] = std::string(kCapturePrefix) + r.id;
  v["kind"] = r.media_type == captures::MediaType::video ? "video" : "image";
  std::string title = r.title;
  const auto first = title.find_first_not_of(" \t\r\n\f\v");
  title = first == std::string::npos ? std::string()
                                     : title.substr(first, title.find_last_not_of(" \t\r\n\f\v") - first + 1);
  if (!title.empty()) {
    v["name"] = title;
  } else if (r.suggested_title) {
    v["name"] = *r.suggested_title;
  } else {
    v["name"] = r.file_name;
  }
  v["createdAt"] = r.created_at;
  v["status"] = std::string(status_word(r.status));
  v["hostPath"] = r.path;
  if (r.duration_secs) v["durationSecs"] = finite_or_null(*r.duration_secs);
  if (r.width) v["width"] = *r.width;
  if (r.height) v["height"] = *r.height;
  if (r.poster) v["hostPoster"] = *r.poster;
  if (r.captured_by) {
    json::Value by = json::Value::object();
    by["kind"] = r.captured_by->kind == captures::CapturerKind::agent ? "agent" : "client";
    by["name"] = r.captured_by->name;
    v["capturedBy"] = std::move(by);
  }
  return v;
}

json::Value capture_tool_result(const captures::CaptureRecord& record,
                                const std::optional<ShotSize>& shot, bool list_tiles) {
  json::Value artifact = capture_artifact(record);
  if (shot) {
    artifact["width"] = shot->width;
    artifact["height"] = shot->height;
    artifact["scale"] = finite_or_null(shot->scale);
  }
  const std::string uri = std::string(kCapturePrefix) + record.id;
  const std::string name = artifact["name"].get<std::string>();
  const bool recording = record.media_type == captures::MediaType::video;
  json::Value items = json::Value::array();
  items.push_back(nullptr);
  items.push_back(resource_link(uri, name, recording ? "video/mp4" : "image/png"));
  if (!recording) {
    items.push_back(resource_link(uri + "/text", name + " (text)", "application/json"));
    json::Value around = json::Value::object();
    around["uriTemplate"] = uri + "/around/{text}";
    artifact["around"] = std::move(around);
    const auto size = png_header_size(record.path);
    if (const auto grid = size ? tile_grid(size->first, size->second) : std::nullopt) {
      json::Value tiles = json::Value::object();
      tiles["cols"] = grid->cols;
      tiles["rows"] = grid->rows;
      tiles["uriTemplate"] = uri + "/tile/{col}-{row}";
      artifact["tiles"] = std::move(tiles);
      if (list_tiles) {
        for (std::uint32_t row = 0; row < grid->rows; ++row) {
          for (std::uint32_t col = 0; col < grid->cols; ++col) {
            items.push_back(resource_link(
                uri + "/tile/" + std::to_string(col) + "-" + std::to_string(row),
                name + " (tile column " + std::to_string(col + 1) + " of " +
                    std::to_string(grid->cols) + ", row " + std::to_string(row + 1) + " of " +
                    std::to_string(grid->rows) + ")",
                "image/png"));
          }
        }
      }
    }
  }
  json::Value wrapped = json::Value::object();
  wrapped["artifact"] = std::move(artifact);
  items[0] = text_content(json::write_pretty(wrapped));
  json::Value out = json::Value::object();
  out["content"] = std::move(items);
  return out;
}

}  // namespace orvane::mcp
