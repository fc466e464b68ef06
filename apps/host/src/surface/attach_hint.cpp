#include "surface/attach_hint.hpp"

#include <nlohmann/json.hpp>

#include "orvane/json/reader.hpp"

namespace orvane::surface {

Status read_json(json::Reader& r, RectPayload& out) {
  return r.read_record("struct RectPayload",
                       {json::required("x", out.x), json::required("y", out.y),
                        json::required("w", out.w), json::required("h", out.h)});
}

Status read_json(json::Reader& r, UnderlinePayload& out) {
  return r.read_record("struct UnderlinePayload", {json::required("x", out.x),
                                                   json::required("y", out.y),
                                                   json::required("w", out.w)});
}

Status read_json(json::Reader& r, AttachRungPayload& out) {
  return r.read_record("struct AttachRungPayload",
                       {json::required("name", out.name), json::required("kind", out.kind),
                        json::optional("role", out.role).omittable_at_end()});
}

Status read_json(json::Reader& r, AttachHintPayload& out) {
  return r.read_record(
      "struct AttachHintPayload",
      {json::optional("rect", out.rect), json::defaulted("mark", out.mark),
       json::optional("underline", out.underline), json::optional("startRect", out.start_rect),
       json::optional("panel", out.panel), json::required("rungs", out.rungs),
       json::required("index", out.index), json::required("phase", out.phase),
       json::optional("start", out.start).omittable_at_end()});
}

namespace {

json::Value rect_json(const RectPayload& r) {
  json::Value v = json::Value::object();
  v["x"] = r.x;
  v["y"] = r.y;
  v["w"] = r.w;
  v["h"] = r.h;
  return v;
}

}  // namespace

json::Value to_json(const AttachHintPayload& hint) {
  json::Value v = json::Value::object();
  if (hint.rect) v["rect"] = rect_json(*hint.rect);
  if (hint.mark) v["mark"] = true;
  if (hint.underline) {
    json::Value u = json::Value::object();
    u["x"] = hint.underline->x;
    u["y"] = hint.underline->y;
    u["w"] = hint.underline->w;
    v["underline"] = std::move(u);
  }
  if (hint.start_rect) v["startRect"] = rect_json(*hint.start_rect);
  if (hint.panel) v["panel"] = *hint.panel;
  json::Value rungs = json::Value::array();
  for (const auto& rung : hint.rungs) {
    json::Value o = json::Value::object();
    o["name"] = rung.name;
    o["kind"] = rung.kind;
    if (rung.role) o["role"] = *rung.role;
    rungs.push_back(std::move(o));
  }
  v["rungs"] = std::move(rungs);
  v["index"] = hint.index;
  v["phase"] = hint.phase;
  if (hint.start) v["start"] = *hint.start;
  return v;
}

}  // namespace orvane::surface
