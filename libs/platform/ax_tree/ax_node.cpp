#include "platform/ax_tree/ax_node.hpp"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"

namespace orvane::platform::ax {
namespace {

constexpr std::string_view kAxNodeLog = "orvane::ax";

struct KindTag {
  AxActionKind kind;
  std::string_view tag;
};
constexpr KindTag kKindTags[] = {
    {AxActionKind::press, "press"},         {AxActionKind::show_menu, "showMenu"},
    {AxActionKind::increment, "increment"}, {AxActionKind::decrement, "decrement"},
    {AxActionKind::confirm, "confirm"},     {AxActionKind::focus, "focus"},
    {AxActionKind::set_value, "setValue"},  {AxActionKind::pick, "pick"},
    {AxActionKind::double_click, "doubleClick"}, {AxActionKind::perform, "perform"},
};

bool overlaps(const base::IntRect& a, const base::IntRect& b) {
  const std::int64_t w = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                         std::max<std::int64_t>(a.x, b.x);
  const std::int64_t h = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                         std::max<std::int64_t>(a.y, b.y);
  return w > 0 && h > 0;
}

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string_view action_kind_tag(AxActionKind kind) {
  for (const auto& k : kKindTags)
    if (k.kind == kind) return k.tag;
  return "press";
}

std::optional<AxActionKind> action_kind_from_tag(std::string_view tag) {
  for (const auto& k : kKindTags)
    if (k.tag == tag) return k.kind;
  return std::nullopt;
}

std::string_view log_name(const ElementAction& action) {
  switch (action.kind) {
    case ElementAction::Kind::press: return "press";
    case ElementAction::Kind::show_menu: return "show-menu";
    case ElementAction::Kind::increment: return "increment";
    case ElementAction::Kind::decrement: return "decrement";
    case ElementAction::Kind::confirm: return "confirm";
    case ElementAction::Kind::focus: return "focus";
    case ElementAction::Kind::set_value: return "set-value";
    case ElementAction::Kind::pick: return "pick";
    case ElementAction::Kind::perform: return "perform";
  }
  return "press";
}

std::optional<ElementAction> element_action_for(AxActionKind kind, std::optional<std::string> value,
                                                std::optional<std::string> name) {
  using K = ElementAction::Kind;
  switch (kind) {
    case AxActionKind::press: return ElementAction{K::press, {}};
    case AxActionKind::show_menu: return ElementAction{K::show_menu, {}};
    case AxActionKind::increment: return ElementAction{K::increment, {}};
    case AxActionKind::decrement: return ElementAction{K::decrement, {}};
    case AxActionKind::confirm: return ElementAction{K::confirm, {}};
    case AxActionKind::focus: return ElementAction{K::focus, {}};
    case AxActionKind::pick: return ElementAction{K::pick, {}};
    case AxActionKind::set_value:
      if (!value) return std::nullopt;
      return ElementAction{K::set_value, std::move(*value)};
    case AxActionKind::perform:
      if (!name) return std::nullopt;
      return ElementAction{K::perform, std::move(*name)};
    case AxActionKind::double_click: return std::nullopt;
  }
  return std::nullopt;
}

std::string child_node_id(std::string_view parent, std::size_t index) {
  std::string out(parent);
  if (!out.empty() && out.back() != '#') out += '/';
  out += std::to_string(index);
  return out;
}

std::optional<std::uint32_t> parse_window_source(std::string_view source) {
  constexpr std::string_view kPrefix = "window:";
  if (source.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view digits = source.substr(kPrefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::optional<NodeLocation> locate_node(std::string_view source, std::string_view node_id,
                                        const SourceBounds& bounds) {
  const auto hash = node_id.find('#');
  if (hash == std::string_view::npos) return NodeLocation{std::string(source), std::string(node_id)};
  const std::string_view window = node_id.substr(0, hash);
  const std::string_view path = node_id.substr(hash + 1);
  if (window == source) return NodeLocation{std::string(window), std::string(path)};
  if (!parse_window_source(window)) {
    log::debug(kAxNodeLog, "atspi: node {} names no window", node_id);
    return std::nullopt;
  }
  // A tree read from one window never reaches into another: only a display's tree holds
  // nodes of several windows.
  if (parse_window_source(source)) {
    log::debug(kAxNodeLog, "atspi: node {} names a window that isn't {}", node_id, source);
    return std::nullopt;
  }
  const auto window_rect = bounds ? bounds(window) : std::nullopt;
  const auto source_rect = window_rect ? bounds(source) : std::nullopt;
  if (window_rect && source_rect && overlaps(*window_rect, *source_rect)) {
    return NodeLocation{std::string(window), std::string(path)};
  }
  log::debug(kAxNodeLog, "atspi: node {} names a window that isn't on {}", node_id, source);
  return std::nullopt;
}

std::optional<std::vector<int>> path_indices(std::string_view path) {
  std::vector<int> out;
  if (path.empty()) return out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    int n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || n < 0)
      return std::nullopt;
    out.push_back(n);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

CutText cut_chars(std::string_view text, std::size_t chars) {
  std::size_t count = 0;
  std::size_t cut_at = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count == chars) cut_at = std::min(cut_at, i);
    ++count;
  }
  CutText out;
  out.text = std::string(text.substr(0, cut_at));
  if (count > chars) out.full_chars = count;
  return out;
}

std::string range_value_text(double value) {
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

std::optional<double> stepped_value(double value, std::optional<double> step,
                                    std::optional<double> min, std::optional<double> max,
                                    double direction) {
  const double s = step && std::isfinite(*step) && *step > 0 ? *step : 1.0;
  double lo = min && !std::isnan(*min) ? *min : std::numeric_limits<double>::lowest();
  double hi = max && !std::isnan(*max) ? *max : std::numeric_limits<double>::max();
  if (lo > hi) std::swap(lo, hi);
  const double next = std::clamp(value + direction * s, lo, hi);
  if (next == value || std::isnan(next)) return std::nullopt;
  return next;
}

std::optional<double> parse_number(std::string_view text) {
  while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return negative ? -out : out;
}

std::string elapsed_text(std::chrono::steady_clock::time_point since) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - since)
                      .count();
  if (us >= 1000000) return fmt::format("{:.1f}s", us / 1e6);
  return fmt::format("{:.1f}ms", us / 1e3);
}

}  // namespace orvane::platform::ax

// ---- text runs ----

namespace orvane::platform::ax {
namespace {

bool unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::optional<std::array<double, 4>> rect_union(const std::vector<std::array<double, 4>>& rects) {
  if (rects.empty()) return std::nullopt;
  double x0 = rects[0][0], y0 = rects[0][1];
  double x1 = rects[0][0] + rects[0][2], y1 = rects[0][1] + rects[0][3];
  for (const auto& r : rects) {
    x0 = std::min(x0, r[0]);
    y0 = std::min(y0, r[1]);
    x1 = std::max(x1, r[0] + r[2]);
    y1 = std::max(y1, r[1] + r[3]);
  }
  return std::array<double, 4>{x0, y0, x1 - x0, y1 - y0};
}

bool line_band_hit(const std::array<double, 4>& line, double x, double y, bool columns) {
  const double start = columns ? line[0] : line[1];
  const double extent = columns ? line[2] : line[3];
  const double at = columns ? x : y;
  const double half = extent / 2;
  return at >= start - half && at <= start + extent + half;
}

std::string owner_text(const std::array<double, 4>& r) {
  std::string out = "el:";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += ',';
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", r[i]);
    out += buf;
  }
  return out;
}

bool run_is_vertical(const std::array<double, 4>& rect,
                     const std::vector<std::array<double, 4>>& lines) {
  if (lines.size() >= 2) {
    const auto& a = lines.front();
    const auto& b = lines.back();
    return std::abs(b[0] - a[0]) > std::abs(b[1] - a[1]);
  }
  return rect[3] > rect[2];
}

std::string trim_unicode_space(std::string_view text) {
  auto points = base::utf8_code_points(text);
  if (!points) return std::string(text);
  std::size_t begin = 0, end = points->size();
  while (begin < end && unicode_space((*points)[begin])) ++begin;
  while (end > begin && unicode_space((*points)[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) out += base::utf8_of((*points)[i]);
  return out;
}

std::int32_t point_coordinate(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

std::optional<std::string> choose_page_url(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    const auto colon = c.find("://");
    if (colon == std::string::npos) continue;
    std::string scheme = c.substr(0, colon);
    for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (scheme == "http" || scheme == "https") return c;
  }
  if (candidates.empty()) return std::nullopt;
  return candidates.front();
}

}  // namespace orvane::platform::ax
