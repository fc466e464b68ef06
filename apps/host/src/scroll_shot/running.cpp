// The request, the progress of the one active run and the guide, with their wire forms.
#include <nlohmann/json.hpp>

#include "orvane/json/reader.hpp"
#include "scroll_shot/scroll_shot.hpp"

namespace orvane::scroll_shot {

namespace {
constexpr std::string_view kMethods[] = {"ax", "auto", "manual"};
constexpr std::string_view kAxes[] = {"vertical", "horizontal"};

Status read_method(json::Reader& r, void* target) {
  return json::read_enum(r, *static_cast<Method*>(target), kMethods);
}
Status read_axis(json::Reader& r, void* target) {
  return json::read_enum(r, *static_cast<Axis*>(target), kAxes);
}

json::Value number_or_null(const std::optional<double>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}
}  // namespace

std::string_view wire_name(Method method) {
  return kMethods[static_cast<int>(method)];
}

std::string_view log_name(Method method) {
  switch (method) {
    case Method::Ax:
      return "Ax";
    case Method::Auto:
      return "Auto";
    case Method::Manual:
      return "Manual";
  }
  return "Auto";
}

std::string_view wire_name(Axis axis) {
  return kAxes[static_cast<int>(axis)];
}

std::string_view wire_name(Hint hint) {
  switch (hint) {
    case Hint::Scroll:
      return "scroll";
    case Hint::TooFar:
      return "tooFar";
    case Hint::TooFarBack:
      return "tooFarBack";
    case Hint::Moved:
      return "moved";
  }
  return "scroll";
}

std::string_view log_name(RunEnd end) {
  switch (end) {
    case RunEnd::End:
      return "End";
    case RunEnd::Limit:
      return "Limit";
    case RunEnd::Lost:
      return "Lost";
    case RunEnd::Full:
      return "Full";
    case RunEnd::Cancelled:
      return "Cancelled";
    case RunEnd::Moved:
      return "Moved";
  }
  return "Lost";
}

Status read_json(json::Reader& r, ScrollRequest& out) {
  return r.read_record(
      "struct ScrollRequest",
      {json::Field{"method", json::Presence::Required, false, &read_method, &out.method},
       json::optional("area", out.area),
       json::Field{"axis", json::Presence::Defaulted, true, &read_axis, &out.axis}});
}

Result<ScrollRequest> parse_scroll_request(const json::Value& value) {
  ScrollRequest out;
  ORVANE_TRY(json::decode_value(value, [&](json::Reader& r) { return read_json(r, out); }));
  return out;
}

json::Value to_json(const Progress& p) {
  json::Value v = json::Value::object();
  v["method"] = std::string(wire_name(p.method));
  v["area"] = p.area ? json::Value(*p.area) : json::Value(nullptr);
  v["tiles"] = p.tiles;
  v["maxTiles"] = p.max_tiles;
  v["rows"] = p.rows;
  v["position"] = number_or_null(p.position);
  v["quality"] = p.quality ? json::Value(static_cast<double>(*p.quality)) : json::Value(nullptr);
  v["stickyTop"] = p.sticky_top;
  v["stickyBottom"] = p.sticky_bottom;
  v["axis"] = std::string(wire_name(p.axis));
  v["hint"] = p.hint ? json::Value(std::string(wire_name(*p.hint))) : json::Value(nullptr);
  v["stopping"] = p.stopping;
  return v;
}

json::Value to_json(const ScrollGuide& g) {
  json::Value v = json::Value::object();
  json::Value region = json::Value::object();
  region["x"] = g.region.x;
  region["y"] = g.region.y;
  region["width"] = g.region.width;
  region["height"] = g.region.height;
  v["region"] = std::move(region);
  v["axis"] = std::string(wire_name(g.axis));
  v["covered"] = number_or_null(g.covered);
  v["coveredFrom"] = g.covered_from_bottom ? "bottom" : "top";
  v["stickyTop"] = g.sticky_top;
  v["stickyBottom"] = g.sticky_bottom;
  v["position"] = number_or_null(g.position);
  if (g.go) {
    v["go"] = *g.go == Go::Down ? "down" : *g.go == Go::Hold ? "hold" : "up";
  } else {
    v["go"] = nullptr;
  }
  return v;
}

// ---- Running ----

bool Running::begin(Method method, std::optional<std::string> area, std::uint32_t rows, Axis axis) {
  std::lock_guard lock(mu_);
  if (run_) return false;
  Progress p;
  p.method = method;
  p.area = std::move(area);
  p.tiles = 1;
  p.max_tiles = method == Method::Manual ? 200 : 40;
  p.rows = rows;
  p.axis = axis;
  if (method == Method::Manual) p.hint = Hint::Scroll;
  run_ = std::move(p);
  return true;
}

void Running::update(const stitch::Stitcher& stitcher, std::optional<double> position,
                     std::optional<float> quality) {
  std::lock_guard lock(mu_);
  if (!run_) return;
  run_->tiles = stitcher.tiles();
  run_->rows = stitcher.rows();
  run_->position = position;
  run_->quality = quality;
  run_->sticky_top = stitcher.started() ? stitcher.sticky_top() : 0;
  run_->sticky_bottom = stitcher.started() ? stitcher.sticky_bottom() : 0;
}

void Running::request_stop() {
  std::lock_guard lock(mu_);
  if (run_) run_->stopping = true;
}

bool Running::is_stopping() const {
  std::lock_guard lock(mu_);
  return run_ && run_->stopping;
}

bool Running::set_hint(std::optional<Hint> hint) {
  std::lock_guard lock(mu_);
  if (!run_ || run_->hint == hint) return false;
  run_->hint = hint;
  return true;
}

void Running::finish() {
  std::lock_guard lock(mu_);
  run_.reset();
}

bool Running::active() const {
  std::lock_guard lock(mu_);
  return run_.has_value();
}

std::optional<Progress> Running::snapshot() const {
  std::lock_guard lock(mu_);
  if (!run_) return std::nullopt;
  Progress p = *run_;
  if (p.stopping) p.hint.reset();
  return p;
}

}  // namespace orvane::scroll_shot
