#include "sources/lent_spots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "hub/hub.hpp"

namespace orvane::sources {

namespace {

constexpr std::array<std::string_view, 4> kJsonNames = {"left", "right", "top", "bottom"};
constexpr std::array<std::string_view, 4> kKeyNames = {"Left", "Right", "Top", "Bottom"};

// Rounded to the nearest whole number (halves away from zero), held to 32 bits; 0 for NaN.
std::int32_t whole(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(r);
}

template <class T>
std::optional<T> integer_of(const json::Value& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  const auto i = v.get<std::int64_t>();
  if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(i);
}

std::optional<Side> side_of(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return side_of_json_name(v.get<std::string>());
}

}  // namespace

std::string_view side_json_name(Side s) {
  return kJsonNames[static_cast<std::size_t>(s)];
}
std::string_view side_key_name(Side s) {
  return kKeyNames[static_cast<std::size_t>(s)];
}

std::optional<Side> side_of_json_name(std::string_view text) {
  for (std::size_t i = 0; i < kJsonNames.size(); ++i) {
    if (kJsonNames[i] == text) return static_cast<Side>(i);
  }
  return std::nullopt;
}

json::Value spot_json(const Spot& spot) {
  json::Value v = json::Value::object();
  if (const auto* side = std::get_if<Side>(&spot)) {
    v["side"] = std::string(side_json_name(*side));
    return v;
  }
  const auto& b = std::get<BesideSpot>(spot);
  json::Value body = json::Value::object();
  body["anchor"] = b.anchor;
  body["dx"] = b.dx;
  body["dy"] = b.dy;
  body["or"] = std::string(side_json_name(b.or_side));
  v["beside"] = std::move(body);
  return v;
}

std::optional<Spot> spot_of_json(const json::Value& v) {
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  if (auto it = v.find("side"); it != v.end()) {
    if (auto s = side_of(*it)) return Spot{*s};
    return std::nullopt;
  }
  auto it = v.find("beside");
  if (it == v.end()) return std::nullopt;
  const json::Value* anchor = nullptr;
  const json::Value* dx = nullptr;
  const json::Value* dy = nullptr;
  const json::Value* side = nullptr;
  if (it->is_array()) {
    if (it->size() != 4) return std::nullopt;
    anchor = &(*it)[0];
    dx = &(*it)[1];
    dy = &(*it)[2];
    side = &(*it)[3];
  } else if (it->is_object()) {
    auto field = [&](const char* key) -> const json::Value* {
      auto f = it->find(key);
      return f == it->end() ? nullptr : &*f;
    };
    anchor = field("anchor");
    dx = field("dx");
    dy = field("dy");
    side = field("or");
    if (!anchor || !dx || !dy || !side) return std::nullopt;
  } else {
    return std::nullopt;
  }
  auto a = integer_of<std::uint32_t>(*anchor);
  auto x = integer_of<std::int32_t>(*dx);
  auto y = integer_of<std::int32_t>(*dy);
  auto s = side_of(*side);
  if (!a || !x || !y || !s) return std::nullopt;
  return Spot{BesideSpot{*a, *x, *y, *s}};
}

bool spot_differs(const std::optional<Spot>& held, const Spot& now) {
  if (!held || held->index() != now.index()) return true;
  if (const auto* s = std::get_if<Side>(&now)) return std::get<Side>(*held) != *s;
  return std::get<BesideSpot>(*held) != std::get<BesideSpot>(now);
}

std::optional<Spot> spot_of_display(std::uint32_t display, const std::vector<DisplayRect>& list,
                                    Side side) {
  auto self = std::find_if(list.begin(), list.end(),
                           [&](const DisplayRect& d) { return d.first == display; });
  if (self == list.end()) return std::nullopt;
  const auto& s = self->second;
  const double s_right = s[0] + s[2], s_bottom = s[1] + s[3];
  const DisplayRect* anchor = nullptr;
  double best = 0;
  for (const auto& other : list) {
    if (&other == &*self) continue;
    const auto& o = other.second;
    const double o_right = o[0] + o[2], o_bottom = o[1] + o[3];
    double shared = 0;
    if (std::abs(s_right - o[0]) < 1 || std::abs(o_right - s[0]) < 1) {
      shared = std::min(s_bottom, o_bottom) - std::max(s[1], o[1]);
    } else if (std::abs(s_bottom - o[1]) < 1 || std::abs(o_bottom - s[1]) < 1) {
      shared = std::min(s_right, o_right) - std::max(s[0], o[0]);
    }
    if (shared > 0 && shared >= best) {
      best = shared;
      anchor = &other;
    }
  }
  if (anchor == nullptr) return std::nullopt;
  return Spot{BesideSpot{anchor->first, whole(s[0] - anchor->second[0]),
                         whole(s[1] - anchor->second[1]), side}};
}

std::string spot_key(std::string_view client_id, Side side) {
  return std::string(client_id) + "/" + std::string(side_key_name(side));
}

SpotMap lent_display_spots(hub::Hub& hub) {
  SpotMap out;
  const auto stored = hub.read_setting(kLentSpotsKey);
  if (!stored) return out;
  auto v = json::parse(*stored);
  if (!v.ok() || !v.value().is_object()) return out;
  for (auto it = v.value().begin(); it != v.value().end(); ++it) {
    auto spot = spot_of_json(it.value());
    if (!spot) return {};  // one bad entry makes the whole map unreadable
    out[it.key()] = *spot;
  }
  return out;
}

std::optional<Spot> saved_lent_display_spot(hub::Hub& hub, std::string_view client_id, Side side) {
  auto map = lent_display_spots(hub);
  auto it = map.find(spot_key(client_id, side));
  if (it == map.end()) return std::nullopt;
  return it->second;
}

Status write_lent_display_spots(hub::Hub& hub, const SpotMap& map) {
  json::Value v = json::Value::object();
  for (const auto& [key, spot] : map) v[key] = spot_json(spot);
  return hub.write_setting(kLentSpotsKey, json::write(v));
}

}  // namespace orvane::sources
