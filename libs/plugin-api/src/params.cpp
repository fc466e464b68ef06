#include "orvane/plugin_api/params.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::plugin_api {
namespace {

constexpr std::array<std::string_view, 9> kKindNames = {
    "length", "fraction", "color", "gradient", "text", "toggle", "choice", "picture", "seed"};

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<double> finite_number(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

std::optional<ParamKind> param_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return static_cast<ParamKind>(i);
  return std::nullopt;
}

std::optional<ParamSpec> read_param(const json::Value& element) {
  const json::Value* key = member(element, "key");
  const json::Value* kind = member(element, "kind");
  if (!key || !key->is_string() || !kind || !kind->is_string()) return std::nullopt;
  auto k = param_kind_from_name(kind->get_ref<const std::string&>());
  if (!k) return std::nullopt;
  ParamSpec spec;
  spec.kind = *k;
  spec.key = key->get<std::string>();
  if (*k == ParamKind::length) {
    const json::Value* mn = member(element, "min");
    const json::Value* mx = member(element, "max");
    if (!mn || !mn->is_number() || !mx || !mx->is_number()) return std::nullopt;
    spec.min = mn->get<double>();
    spec.max = mx->get<double>();
  }
  if (*k == ParamKind::picture) {
    const json::Value* px = member(element, "maxPx");
    spec.maxPx = px && px->is_number() ? px->get<double>() : 0;
  }
  if (const json::Value* v = member(element, "value")) spec.value = *v;
  return spec;
}

std::vector<ParamSpec> read_param_declarations(const json::Value& params) {
  std::vector<ParamSpec> out;
  if (!params.is_array()) return out;
  for (const auto& e : params)
    if (auto p = read_param(e)) out.push_back(std::move(*p));
  return out;
}

ParamSpec new_param(std::string key, ParamKind kind, json::Value value, double min, double max,
                    double max_px) {
  ParamSpec p;
  p.kind = kind;
  p.key = std::move(key);
  p.value = std::move(value);
  p.min = min;
  p.max = max;
  p.maxPx = max_px;
  return p;
}

ParamSpec new_length_param(std::string key, double min, double max, double value) {
  return new_param(std::move(key), ParamKind::length, json::Value(value), min, max);
}

std::optional<GradientStop> read_gradient_stop(const json::Value& v) {
  const json::Value* color = member(v, "color");
  auto at = finite_number(member(v, "at"));
  if (!color || !color->is_string() || !at) return std::nullopt;
  return GradientStop{color->get<std::string>(), std::clamp(*at, 0.0, 1.0)};
}

std::optional<GradientValue> read_gradient_value(const json::Value& v) {
  const json::Value* from = member(v, "from");
  const json::Value* to = member(v, "to");
  if (!from || !from->is_string() || !to || !to->is_string()) return std::nullopt;
  GradientValue g;
  g.from = from->get<std::string>();
  g.to = to->get<std::string>();
  if (const json::Value* mid = member(v, "mid"); mid && mid->is_array()) {
    for (const auto& e : *mid)
      if (auto s = read_gradient_stop(e)) g.mid.push_back(std::move(*s));
  }
  if (const json::Value* origin = member(v, "origin")) {
    auto x = finite_number(member(*origin, "x"));
    auto y = finite_number(member(*origin, "y"));
    if (x && y) g.origin = std::make_pair(std::clamp(*x, 0.0, 1.0), std::clamp(*y, 0.0, 1.0));
  }
  const json::Value* shape = member(v, "shape");
  std::string s = shape && shape->is_string() ? shape->get<std::string>() : "";
  if (s == "linear") {
    g.shape = GradientShape::linear;
  } else if (s == "radial") {
    g.shape = GradientShape::radial;
  } else if (s == "conic") {
    g.shape = GradientShape::conic;
  } else {
    const json::Value* radial = member(v, "radial");
    g.shape = radial && radial->is_boolean() && radial->get<bool>() ? GradientShape::radial
                                                                    : GradientShape::linear;
  }
  g.angle = finite_number(member(v, "angle")).value_or(0.0);
  return g;
}

json::Value write_gradient_value(const GradientValue& g) {
  json::Value out = json::Value::object();
  out["from"] = g.from;
  out["to"] = g.to;
  json::Value mid = json::Value::array();
  for (const auto& s : g.mid) {
    json::Value stop = json::Value::object();
    stop["color"] = s.color;
    stop["at"] = s.at;
    mid.push_back(std::move(stop));
  }
  out["mid"] = std::move(mid);
  out["angle"] = g.angle;
  out["shape"] = g.shape == GradientShape::radial  ? "radial"
                 : g.shape == GradientShape::conic ? "conic"
                                                   : "linear";
  if (g.origin) {
    json::Value o = json::Value::object();
    o["x"] = g.origin->first;
    o["y"] = g.origin->second;
    out["origin"] = std::move(o);
  }
  return out;
}

std::vector<PaintStop> gradientStops(const GradientValue& g) {
  std::vector<GradientStop> mid = g.mid;
  std::stable_sort(mid.begin(), mid.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.at < b.at; });
  std::vector<PaintStop> out;
  out.push_back({g.from, 0});
  for (auto& s : mid) out.push_back({std::move(s.color), s.at});
  out.push_back({g.to, 1});
  return out;
}

std::optional<PictureValue> read_picture_value(const json::Value& v) {
  const json::Value* path = member(v, "path");
  const json::Value* version = member(v, "version");
  if (!path || !path->is_string() || !version || !version->is_string()) return std::nullopt;
  return PictureValue{path->get<std::string>(), version->get<std::string>()};
}

}  // namespace orvane::plugin_api
