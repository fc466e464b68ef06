#include "capture_editor/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "capture_window/capture_windows.hpp"
#include "captures/ids.hpp"
#include "captures/store.hpp"
#include "commands/shared_objects.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "orvane/json/value.hpp"

namespace orvane::capture_edit {

namespace {

constexpr std::string_view kCanvasLog = "orvane::canvas";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Width × scale, rounded half away from zero, at least 1, at most the largest u32.
std::uint32_t scaled_side(double side, double scale) {
  const double v = std::round(side * scale);
  if (!(v >= 1)) return 1;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

void open_canvas_window(capture_window::CaptureWindows* windows, const std::string& id,
                        const std::string& title) {
  if (windows == nullptr) return;
  capture_window::CaptureItem item;
  item.kind = "image";
  item.title = title;
  item.placeholder = captures::short_id_or_whole(id);
  item.capture_id = id;
  windows->open(item);
}

// The shortest decimal form: 1.5, 1.
std::string shortest(double v) {
  std::string s = json::format_float(v);
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

}  // namespace

std::vector<CanvasEntry> CanvasRegistry::entries() const {
  std::lock_guard<std::mutex> g(mu_);
  return entries_;
}

void CanvasRegistry::append(CanvasEntry entry) {
  std::lock_guard<std::mutex> g(mu_);
  entries_.push_back(std::move(entry));
}

std::optional<CanvasEntry> CanvasRegistry::find(std::string_view id) const {
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& e : entries_) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

void CanvasRegistry::forget(std::string_view id) {
  std::lock_guard<std::mutex> g(mu_);
  std::erase_if(entries_, [&](const CanvasEntry& e) { return e.id == id; });
}

bool CanvasRegistry::set_title(std::string_view id, std::string_view title) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& e : entries_) {
    if (e.id == id) {
      e.title = std::string(trim(title));
      return true;
    }
  }
  return false;
}

std::optional<std::array<std::uint8_t, 3>> parse_hex_colour(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.empty() || s[0] != '#' || (s.size() != 4 && s.size() != 7)) return std::nullopt;
  std::array<std::uint8_t, 3> rgb{};
  if (s.size() == 4) {
    for (int i = 0; i < 3; ++i) {
      const int d = base::hex_digit_value(s[1 + i]);
      if (d < 0) return std::nullopt;
      rgb[i] = static_cast<std::uint8_t>(d * 17);
    }
    return rgb;
  }
  for (int i = 0; i < 3; ++i) {
    const int hi = base::hex_digit_value(s[1 + 2 * i]), lo = base::hex_digit_value(s[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgb[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return rgb;
}

Status new_canvas_capture(commands::SharedState& state) {
  auto store = state.get(commands::shared::capture_store);
  if (!store) return fail(ErrorKind::unavailable, "the captures store is not up yet");
  auto registry = state.get(commands::shared::canvas_registry);
  if (!registry) return fail(ErrorKind::unavailable, "canvas state is not up yet");
  auto windows = state.get(commands::shared::capture_window_state);

  // The first canvas that is not open with unsaved changes.
  for (const CanvasEntry& e : registry->entries()) {
    std::optional<std::string> label = windows ? windows->window_for(e.id) : std::nullopt;
    if (label && windows->is_dirty(*label)) continue;
    if (label) {
      log::info(kCanvasLog, "canvas {}: already open and untouched", e.id);
      bring_capture_window_forward(state, *label);
      return {};
    }
    log::info(kCanvasLog, "canvas {}: reopening a sheet that was never saved", e.id);
    open_canvas_window(windows.get(), e.id, e.title);
    return {};
  }

  const CanvasDisplays& displays = registry->displays();
  std::optional<std::string> source =
      displays.source_under_pointer ? displays.source_under_pointer() : std::nullopt;
  if (!source) return fail(ErrorKind::unavailable, "no display to size a canvas to");
  std::optional<base::RealRect> rect =
      displays.display_bounds ? displays.display_bounds(*source) : std::nullopt;
  if (!rect) return fail(ErrorKind::not_found, "no rect for " + *source);
  double scale = 1.0;
  if (displays.scale_at) {
    if (auto s = displays.scale_at(rect->x + rect->width * 0.5, rect->y + rect->height * 0.5))
      scale = *s;
  }

  CanvasEntry entry;
  entry.source = *source;
  entry.scale = scale;
  entry.width = scaled_side(rect->width, scale);
  entry.height = scaled_side(rect->height, scale);
  entry.created = std::chrono::system_clock::now();
  entry.id = captures::new_capture_id(*store, entry.created);
  log::info(kCanvasLog, "canvas {}: {}x{} @{} on {}", entry.id, entry.width, entry.height,
            shortest(scale), entry.source);
  const std::string id = entry.id;
  registry->append(std::move(entry));
  open_canvas_window(windows.get(), id, "");
  return {};
}

std::optional<CanvasEntry> canvas_entry(commands::SharedState& state, std::string_view id) {
  auto registry = state.get(commands::shared::canvas_registry);
  if (!registry) return std::nullopt;
  return registry->find(id);
}

void forget_canvas_entry(commands::SharedState& state, std::string_view id) {
  if (auto registry = state.get(commands::shared::canvas_registry)) registry->forget(id);
}

void abandon_canvas(commands::SharedState& state, std::string_view id) {
  auto registry = state.get(commands::shared::canvas_registry);
  if (!registry || !registry->find(id)) return;
  log::info(kCanvasLog, "canvas {}: abandoned unsaved", id);
  registry->forget(id);
}

bool set_canvas_title(commands::SharedState& state, std::string_view id, std::string_view title) {
  auto registry = state.get(commands::shared::canvas_registry);
  return registry && registry->set_title(id, title);
}

void bring_capture_window_forward(commands::SharedState& state, const std::string& label) {
  if (auto windows = state.get(commands::shared::capture_window_state)) windows->focus(label);
}

}  // namespace orvane::capture_edit
