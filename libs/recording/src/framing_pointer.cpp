#include "orvane/recording/framing_pointer.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace orvane::recording {

namespace {

constexpr int kMaxPathSteps = 240;
constexpr double kMinStep = 1.0 / 60.0;
constexpr double kLongestGlide = 0.2;  // seconds between events that are interpolated

bool inside(const FramingRect& r, std::pair<double, double> p) {
  return p.first >= r.x && p.first <= r.x + r.w && p.second >= r.y && p.second <= r.y + r.h;
}

json::Value mods_of(const std::vector<std::string>& mods) {
  json::Value out = json::Value::array();
  for (const auto& m : mods) out.push_back(m);
  return out;
}

// The position at `t` of the listed events: the last at or before it, glided towards the
// next when that one follows within 0.2 s.
std::optional<std::pair<double, double>> position_at(std::span<const PointerEvent> list, double t) {
  auto after = std::upper_bound(list.begin(), list.end(), t,
                                [](double v, const PointerEvent& e) { return v < e.at_secs; });
  if (after == list.begin()) return std::nullopt;
  const PointerEvent& e = *(after - 1);
  if (after != list.end()) {
    const double gap = after->at_secs - e.at_secs;
    if (gap > 0 && gap <= kLongestGlide) {
      const double f = (t - e.at_secs) / gap;
      return std::pair{e.x + (after->x - e.x) * f, e.y + (after->y - e.y) * f};
    }
  }
  return std::pair{e.x, e.y};
}

}  // namespace

json::Value framing_pointer_value(const FramingPointerInput& in) {
  const double span = std::max(in.span, 0.0);
  const double at = in.at_secs;
  const double from = std::max(at - span, 0.0);
  const std::span<const PointerEvent> list = in.history.between(from, at);

  json::Value path = json::Value::array();
  if (span > 0 && !list.empty()) {
    const double step = std::max(span / kMaxPathSteps, kMinStep);
    const int n = static_cast<int>(std::min(std::floor(span / step), double(kMaxPathSteps)));
    for (int i = n; i >= 0; --i) {
      const double age = i * step;
      const auto p = position_at(list, std::max(at - age, 0.0));
      if (!p) continue;
      const auto m = in.map(p->first, p->second);
      json::Value point = json::Value::object();
      point["x"] = m.first;
      point["y"] = m.second;
      point["age"] = age;
      point["inside"] = inside(in.picture, m);
      path.push_back(std::move(point));
    }
  }

  json::Value presses = json::Value::array();
  for (const Press& p : in.history.presses(from, at)) {
    const double age = at - p.at;
    if (!(age >= 0 && age <= span)) continue;
    // A release later than the moment drawn has not happened yet there.
    const bool released = p.until && *p.until <= at;
    const auto down = in.map(p.x, p.y);
    const auto up = released ? in.map(p.up_x, p.up_y) : down;
    json::Value e = json::Value::object();
    e["button"] = p.button;
    e["clicks"] = p.clicks;
    e["mods"] = mods_of(p.mods);
    e["x"] = down.first;
    e["y"] = down.second;
    e["age"] = age;
    e["held"] = released ? json::Value(std::max(*p.until - p.at, 0.0)) : json::Value(nullptr);
    e["upX"] = up.first;
    e["upY"] = up.second;
    presses.push_back(std::move(e));
  }

  json::Value scroll = json::Value::array();
  for (const PointerEvent& e : list) {
    if (e.kind != "scroll") continue;
    const double age = at - e.at_secs;
    if (!(age >= 0 && age <= span)) continue;
    const auto m = in.map(e.x, e.y);
    json::Value s = json::Value::object();
    s["x"] = m.first;
    s["y"] = m.second;
    s["dx"] = e.dx.value_or(0.0);
    s["dy"] = e.dy.value_or(0.0);
    s["age"] = age;
    scroll.push_back(std::move(s));
  }

  json::Value out = json::Value::object();
  std::pair<double, double> where{0, 0};
  bool over = false;
  if (in.position) {
    where = in.map(in.position->first, in.position->second);
    over = inside(in.picture, where);
  }
  out["x"] = where.first;
  out["y"] = where.second;
  out["inside"] = over;
  out["path"] = std::move(path);
  out["presses"] = std::move(presses);
  out["scroll"] = std::move(scroll);
  return out;
}

PointerHistory sample_pointer_history() {
  struct Row {
    double at;
    const char* kind;
    double x, y;
  };
  static constexpr Row kRows[] = {
      {0.0, "move", 24, 152},  {0.3, "move", 26, 150},    {0.55, "down", 28, 148},
      {0.6, "move", 32, 146},  {0.7, "move", 56, 138},    {0.8, "move", 88, 126},
      {0.9, "move", 124, 112}, {1.0, "move", 160, 98},    {1.05, "scroll", 178, 91},
      {1.1, "move", 196, 84},  {1.15, "scroll", 214, 74}, {1.2, "move", 232, 64},
  };
  PointerHistory history;
  for (const Row& r : kRows) {
    PointerEvent e;
    e.kind = r.kind;
    e.at_secs = r.at;
    e.x = r.x;
    e.y = r.y;
    if (e.kind == "down") {
      e.button = "primary";
      e.mods = {"cmd"};
    }
    if (e.kind == "scroll") e.dy = -3;
    history.push(std::move(e));
  }
  return history;
}

std::optional<PreviewPointer> preview_pointer_value(double max_span, const FramingRect& picture,
                                                    std::optional<double> preview_time) {
  if (!preview_time && max_span < 0) return std::nullopt;
  PreviewPointer out;
  out.time = preview_time;
  if (max_span >= 0) {
    // Built fresh for every preview frame and released afterwards.
    const PointerHistory history = sample_pointer_history();
    out.pointer = framing_pointer_value(FramingPointerInput{
        std::pair{232.0, 64.0}, history,
        [&picture](double x, double y) {
          return std::pair{picture.x + x * picture.w / 320.0, picture.y + y * picture.h / 180.0};
        },
        1.2, max_span, picture});
  }
  return out;
}

}  // namespace orvane::recording
