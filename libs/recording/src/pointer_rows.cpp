#include "orvane/recording/pointer_rows.hpp"

#include <utility>

#include "orvane/json/content.hpp"
#include "orvane/json/messages.hpp"

namespace orvane::recording {

namespace {

// Keeps an entry of an outer record for its inner record.
Status set_aside(std::string_view key, json::Reader& v, json::Content::Object& rest) {
  json::Content value;
  ORVANE_TRY(v.read_content(value));
  rest.push_back(json::Content::Entry{std::string(key), std::move(value)});
  return {};
}

}  // namespace

Status read_json(json::Reader& r, CursorMark& out) {
  CursorMark m;
  bool seen[4] = {};
  static constexpr std::string_view kOwn[] = {"at", "cursor", "shapeName", "shapeScale"};
  json::Content::Object style;
  ORVANE_TRY(r.read_map("struct CursorMark", [&](std::string_view key, json::Reader& v) -> Status {
    std::size_t k = 0;
    while (k < 4 && kOwn[k] != key) ++k;
    if (k == 4) return set_aside(key, v, style);
    if (seen[k]) return fail(json::duplicate_field(key));
    seen[k] = true;
    switch (k) {
      case 0:
        return json::read_json(v, m.at);
      case 1:
        return json::read_json(v, m.cursor);
      case 2:
        return json::read_json(v, m.shape_name);
      default:
        return json::read_json(v, m.shape_scale);
    }
  }));
  if (!seen[0]) return fail(json::missing_field("at"));
  ORVANE_TRY(json::decode_content(json::Content::object(std::move(style)), [&](json::Reader& s) {
    return s.read_record("struct CursorStyle",
                         {json::defaulted("off", m.off), json::defaulted("texture", m.texture),
                          json::defaulted("size", m.size), json::defaulted("opacity", m.opacity)});
  }));
  out = std::move(m);
  return {};
}

Status read_json(json::Reader& r, MouseRow& out) {
  MouseRow row;
  bool seen_at = false;
  json::Content::Object rest;
  ORVANE_TRY(r.read_map("struct MouseRow", [&](std::string_view key, json::Reader& v) -> Status {
    if (key != "at") return set_aside(key, v, rest);
    if (seen_at) return fail(json::duplicate_field(key));
    seen_at = true;
    return json::read_json(v, row.at);
  }));
  if (!seen_at) return fail(json::missing_field("at"));
  Mouse& m = row.mouse;
  ORVANE_TRY(json::decode_content(json::Content::object(std::move(rest)), [&](json::Reader& s) {
    return s.read_record(
        "struct Mouse",
        {json::required("kind", m.kind), json::required("x", m.x), json::required("y", m.y),
         json::optional("button", m.button), json::optional("clicks", m.clicks),
         json::optional("dx", m.dx), json::optional("dy", m.dy), json::defaulted("mods", m.mods),
         json::optional("sent", m.sent)});
  }));
  out = std::move(row);
  return {};
}

Result<std::optional<CursorMark>> read_cursor_mark(std::string_view text) {
  std::optional<CursorMark> mark;
  ORVANE_TRY(json::decode_text(text, [&](json::Reader& r) -> Status {
    bool present = false;
    ORVANE_TRY(r.read_option(present));
    if (!present) return {};
    CursorMark m;
    ORVANE_TRY(read_json(r, m));
    mark = std::move(m);
    return {};
  }));
  return mark;
}

Result<std::vector<MouseRow>> read_mouse_rows(std::string_view text) {
  std::vector<MouseRow> rows;
  ORVANE_TRY(json::decode_text(text, [&](json::Reader& r) { return json::read_json(r, rows); }));
  return rows;
}

}  // namespace orvane::recording
