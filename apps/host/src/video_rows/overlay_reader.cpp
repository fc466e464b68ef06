// The composition record read forward through an overlay render file, frame record by frame
// record, and the pointer samples an overlay frame brings.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "capture_editor/records/records.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/reader.hpp"
#include "overlay_render/overlay_file.hpp"
#include "video_rows/video_rows.hpp"

namespace orvane::video_rows {

namespace {

constexpr double kSampleHistorySecs = 30.0;

std::int32_t as_signed(std::uint32_t v) {
  std::int32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

double little_double(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// Copies a band of packed premultiplied pixels into the picture at (x, y), clipped to both.
void blit_band(std::vector<std::uint8_t>& picture, std::uint32_t pw, std::uint32_t ph,
               std::span<const std::uint8_t> band, std::int32_t x, std::int32_t y, std::uint32_t bw,
               std::uint32_t bh) {
  const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(x) + bw, pw);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(y) + bh, ph);
  if (x1 <= x0 || y1 <= y0) return;
  const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 4;
  for (std::int64_t row = y0; row < y1; ++row) {
    const std::size_t from = (static_cast<std::size_t>(row - y) * bw + (x0 - x)) * 4;
    const std::size_t to = (static_cast<std::size_t>(row) * pw + x0) * 4;
    std::memcpy(picture.data() + to, band.data() + from, bytes);
  }
}

// One overlay frame's hand record: the mouse events since the previous frame and the pointer
// body drawn on this one (none when null).
struct HandRecord {
  std::vector<json::Value> events;
  std::optional<capture_edit::Body> body;
};

Status read_hand_record(json::Reader& r, HandRecord& o) {
  return r.read_record("struct HandRecord",
                       {json::defaulted("events", o.events), json::optional("body", o.body)});
}

json::Value number_or_null(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

// The body as the frame's pointer record, its point, projection offsets and clip origin
// moved by the picture's place.
json::Value pointer_record(const capture_edit::Body& b, double place_x, double place_y) {
  json::Value out = json::Value::object();
  out["kind"] = b.kind;
  out["at"] =
      json::Value::array({number_or_null(b.at[0] + place_x), number_or_null(b.at[1] + place_y)});
  out["unit"] = number_or_null(b.unit);
  out["alpha"] = number_or_null(b.alpha);
  out["t"] = number_or_null(b.t);
  out["project"] = json::Value::array({number_or_null(b.project[0]), number_or_null(b.project[1]),
                                       number_or_null(b.project[2] + place_x),
                                       number_or_null(b.project[3] + place_y)});
  out["clip"] = json::Value::array({number_or_null(b.clip[0] + place_x),
                                    number_or_null(b.clip[1] + place_y), number_or_null(b.clip[2]),
                                    number_or_null(b.clip[3])});
  return out;
}

double sample_time(const json::Value& s) {
  const json::Value& at = json::member_or_null(s, "at");
  return at.is_number() ? at.get<double>() : -INFINITY;
}

// Applies one frame record read from the file.
Status apply_next_record(OverlayReader& r) {
  overlay_render::OverlayFileReader& f = *r.file;
  std::uint32_t head[5];
  for (auto& v : head) {
    ORVANE_ASSIGN(v, f.read_u32());
  }
  const std::int32_t bx = as_signed(head[0]), by = as_signed(head[1]);
  const std::uint32_t bw = head[2], bh = head[3], annotations = head[4];
  std::vector<draw::LogicalMosaic> mosaics;
  draw::Transform view{1, 0, 0, 1, 0, 0};
  if (annotations > 0) {
    std::string text(annotations, '\0');
    ORVANE_TRY(f.read_exact(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size())));
    std::uint8_t space[24];
    ORVANE_TRY(f.read_exact(space));
    const double scale = little_double(space), tx = little_double(space + 8),
                 ty = little_double(space + 16);
    view = {scale, 0, 0, scale, tx, ty};
    // An unreadable list gives no regions.
    if (auto list = json::parse(text); list.ok()) {
      if (!json::decode_value(*list, [&](json::Reader& rd) {
             return json::read_json(rd, mosaics);
           }).ok())
        mosaics.clear();
    }
  }
  replace_composition_mosaics(r, mosaics, view, 0, 0);
  ORVANE_ASSIGN(const std::uint32_t sample_bytes, f.read_u32());
  std::string block(sample_bytes, '\0');
  ORVANE_TRY(f.read_exact(std::span(reinterpret_cast<std::uint8_t*>(block.data()), block.size())));
  append_sample_history(r, block, r.pointer_place[0], r.pointer_place[1]);
  if (bw != 0 && bh != 0) {
    std::vector<std::uint8_t>& band = r.band;
    band.resize(static_cast<std::size_t>(bw) * bh * 4);
    ORVANE_TRY(f.read_exact(band));
    blit_band(r.picture, r.picture_width, r.picture_height, band, bx, by, bw, bh);
    const auto clip = [](std::int64_t v, std::uint32_t hi) {
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, hi));
    };
    const PixelBox written{clip(bx, r.picture_width), clip(by, r.picture_height),
                           clip(std::int64_t(bx) + bw, r.picture_width),
                           clip(std::int64_t(by) + bh, r.picture_height)};
    if (!written.empty()) {
      r.drawn = r.drawn.joined(written);
      r.changed = r.changed.joined(written);
    }
  }
  return {};
}

}  // namespace

PixelBox PixelBox::joined(const PixelBox& o) const {
  if (empty()) return o;
  if (o.empty()) return *this;
  return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

Result<OverlayReader> open_overlay_reader(const std::filesystem::path& path) {
  ORVANE_ASSIGN(auto opened, overlay_render::read_overlay_file_header(path));
  auto& [file, header] = opened;
  const std::uint64_t bytes = std::uint64_t(header.width()) * header.height() * 4;
  if (bytes == 0) return fail("an overlay with no picture");
  OverlayReader r;
  r.picture_width = header.width();
  r.picture_height = header.height();
  r.picture.assign(bytes, 0);
  r.fps = header.fps();
  r.frame_count = header.frame_count();
  r.file = std::make_shared<overlay_render::OverlayFileReader>(std::move(file));
  return r;
}

Status OverlayReader::advance_to(std::uint32_t n) {
  changed = {};
  if (frames_read > n || frames_read == frame_count) return {};
  if (!file) return fail("this overlay is handed its frames");
  while (frames_read <= n && frames_read < frame_count) {
    ORVANE_TRY(apply_next_record(*this));
    ++frames_read;
  }
  return {};
}

void append_sample_history(OverlayReader& composition, std::string_view block, double place_x,
                           double place_y) {
  composition.pointer.reset();
  if (block.empty()) return;
  // A hand record that does not read (its body included) is dropped whole.
  HandRecord record;
  if (!json::decode_text(block, [&](json::Reader& r) { return read_hand_record(r, record); }).ok())
    return;
  if (record.body) composition.pointer = pointer_record(*record.body, place_x, place_y);
  std::vector<json::Value>& events = record.events;
  for (auto& e : events) {
    if (e.is_object() && json::member_or_null(e, "at").is_number())
      composition.samples.push_back(std::move(e));
  }
  if (composition.samples.empty()) return;
  const double newest = sample_time(composition.samples.back());
  std::size_t drop = 0;
  while (drop < composition.samples.size() &&
         sample_time(composition.samples[drop]) < newest - kSampleHistorySecs)
    ++drop;
  if (drop > 0) {
    auto& arr = composition.samples.get_ref<json::Value::array_t&>();
    arr.erase(arr.begin(), arr.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

pointer::PointerHistory collect_row_pointer_history(const OverlayReader& composition) {
  pointer::PointerHistory history;
  if (!composition.pointer) return history;
  const json::Value& body = *composition.pointer;
  auto number = [](const json::Value& v) -> std::optional<double> {
    if (v.is_number()) return v.get<double>();
    return std::nullopt;
  };
  const double now = number(json::member_or_null(body, "t")).value_or(0);
  std::array<double, 4> project{1, 1, 0, 0};
  if (const auto& p = json::member_or_null(body, "project"); p.is_array() && p.size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) project[i] = number(p[i]).value_or(project[i]);
  }
  for (const json::Value& e : composition.samples) {
    const double at = sample_time(e);
    if (at > now) break;
    pointer::PointerEvent ev;
    ev.at_secs = at;
    if (const auto& kind = json::member_or_null(e, "kind"); kind.is_string()) ev.kind = kind;
    ev.x = number(json::member_or_null(e, "x")).value_or(0) * project[0] + project[2];
    ev.y = number(json::member_or_null(e, "y")).value_or(0) * project[1] + project[3];
    if (const auto& b = json::member_or_null(e, "button"); b.is_string()) ev.button = b;
    if (const auto& c = json::member_or_null(e, "clicks");
        c.is_number_integer() && c.get<std::int64_t>() >= 0)
      ev.clicks = c.get<std::uint64_t>();
    ev.dx = number(json::member_or_null(e, "dx"));
    ev.dy = number(json::member_or_null(e, "dy"));
    if (const auto& mods = json::member_or_null(e, "mods"); mods.is_array()) {
      for (const json::Value& m : mods)
        if (m.is_string()) ev.mods.push_back(m.get<std::string>());
    }
    if (const auto& by = json::member_or_null(e, "by"); by.is_string() && by == "client") ev.by = 1;
    history.push(std::move(ev));
  }
  return history;
}

}  // namespace orvane::video_rows
