#include "orvane/plugin_api/ops.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "orvane/json/value.hpp"

namespace orvane::plugin_api {
namespace detail {
extern const char kOpTableText[];
}

namespace {

// Shortest form that reads back: 40, 1.5, -1, NaN.
std::string number_text(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
    return std::to_string(static_cast<long long>(v));
  if (std::isnan(v)) return "NaN";
  std::string s = json::format_float(v);
  return s;
}

std::uint32_t handle_of(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::size_t index_of(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1e18) return std::size_t(-1);
  return static_cast<std::size_t>(v);
}

}  // namespace

std::string_view op_table_text() {
  return detail::kOpTableText;
}

Result<Table> parse_op_table(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc.ok()) return doc.error();
  const json::Value& v = *doc;
  auto whole = [](const json::Value& x) { return x.is_number_unsigned(); };
  if (!v.is_object() || !v.contains("bufDoubles") || !whole(v["bufDoubles"]) ||
      !v.contains("maxDepth") || !whole(v["maxDepth"]) || !v.contains("ops") ||
      !v["ops"].is_array())
    return fail("the op table needs bufDoubles, maxDepth and ops");
  Table t;
  t.bufDoubles = v["bufDoubles"].get<std::uint32_t>();
  t.maxDepth = v["maxDepth"].get<std::uint32_t>();
  for (const auto& o : v["ops"]) {
    if (!o.is_object() || !o.contains("code") || !whole(o["code"]) || !o.contains("name") ||
        !o["name"].is_string() || !o.contains("slots") || !o["slots"].is_array())
      return fail("an op needs code, name and slots");
    Op op;
    op.code = o["code"].get<std::uint32_t>();
    op.name = o["name"].get<std::string>();
    for (const auto& s : o["slots"]) {
      if (!s.is_string()) return fail("a slot is a letter");
      op.slots.push_back(s.get<std::string>());
    }
    t.ops.push_back(std::move(op));
  }
  return t;
}

const Table& op_table() {
  static const Table table = [] {
    auto t = parse_op_table(op_table_text());
    if (!t.ok()) {
      std::fprintf(stderr, "generated/ops.json parses: %s\n", t.error_text().c_str());
      std::abort();
    }
    return std::move(*t);
  }();
  return table;
}

Result<std::uint64_t> replay_ops(canvas::Canvas2d& c, std::span<const double> run, ReplayState st) {
  const Table& table = op_table();
  std::uint64_t count = 0;
  std::size_t at = 0;
  while (at < run.size()) {
    const double code = run[at];
    const std::string where = " (at " + std::to_string(at) + ")";
    const Op* op = nullptr;
    if (code >= 0 && std::isfinite(code) && code == std::floor(code)) {
      for (const auto& o : table.ops)
        if (double(o.code) == code) op = &o;
    }
    if (!op) return fail("unknown op " + number_text(code) + where);
    if (run.size() - at < 1 + op->slots.size())
      return fail(op->name + " runs past the buffer" + where);
    const double* a = run.data() + at + 1;
    auto text = [&](double v, std::string& out) -> bool {
      std::size_t i = index_of(v);
      if (i >= st.strings.size()) return false;
      out = st.strings[i];
      return true;
    };
    auto no_string = [&](double v) { return fail("no string " + number_text(v) + where); };
    const std::string& n = op->name;
    std::string s;
    if (n == "save") {
      if (st.depth >= table.maxDepth)
        return fail("more than " + std::to_string(table.maxDepth) + " nested save()" + where);
      ++st.depth;
      c.save();
    } else if (n == "restore") {
      if (st.depth == 0) return fail("restore() with nothing saved" + where);
      --st.depth;
      c.restore();
    } else if (n == "beginPath") {
      c.begin_path();
    } else if (n == "closePath") {
      c.close_path();
    } else if (n == "moveTo") {
      c.move_to(a[0], a[1]);
    } else if (n == "lineTo") {
      c.line_to(a[0], a[1]);
    } else if (n == "arcTo") {
      c.arc_to(a[0], a[1], a[2], a[3], a[4]);
    } else if (n == "arc") {
      c.arc(a[0], a[1], a[2], a[3], a[4]);
    } else if (n == "rect") {
      c.rect(a[0], a[1], a[2], a[3]);
    } else if (n == "stroke") {
      c.stroke();
    } else if (n == "fillRect") {
      c.fill_rect(a[0], a[1], a[2], a[3]);
    } else if (n == "clearRect") {
      c.clear_rect(a[0], a[1], a[2], a[3]);
    } else if (n == "scale") {
      c.scale(a[0], a[1]);
    } else if (n == "translate") {
      c.translate(a[0], a[1]);
    } else if (n == "rotate") {
      c.rotate(a[0]);
    } else if (n == "fill" || n == "clip") {
      std::string rule;
      if (a[0] != 0 && !text(a[0], rule)) return no_string(a[0]);
      if (n == "fill")
        c.fill(rule);
      else
        c.clip(rule);
    } else if (n == "fillText") {
      if (!text(a[0], s)) return no_string(a[0]);
      c.fill_text(s, a[1], a[2]);
    } else if (n == "lineWidth") {
      c.set_line_width(float(a[0]));
    } else if (n == "globalAlpha") {
      c.set_global_alpha(a[0]);
    } else if (n == "shadowBlur") {
      c.set_shadow_blur(a[0] > 0 ? float(a[0]) : std::isnan(a[0]) ? float(a[0]) : 0.0f);
    } else if (n == "shadowOffsetX") {
      c.set_shadow_offset_x(float(a[0]));
    } else if (n == "shadowOffsetY") {
      c.set_shadow_offset_y(float(a[0]));
    } else if (n == "imageSmoothingEnabled" || n == "imageSmoothingQuality") {
      // Accepted; smoothing is the canvas's own.
    } else if (n == "font" || n == "textAlign" || n == "textBaseline" ||
               n == "globalCompositeOperation" || n == "shadowColor" || n == "fillStyleString" ||
               n == "strokeStyleString") {
      if (!text(a[0], s)) return no_string(a[0]);
      if (n == "font")
        c.set_font(s);
      else if (n == "textAlign")
        c.set_text_align(s);
      else if (n == "textBaseline")
        c.set_text_baseline(s);
      else if (n == "globalCompositeOperation")
        c.set_global_composite_operation(s);
      else if (n == "shadowColor")
        c.set_shadow_color(s);
      else if (n == "fillStyleString")
        c.set_fill_style(s);
      else
        c.set_stroke_style(s);
    } else if (n == "fillStyleGradient" || n == "strokeStyleGradient") {
      const std::uint32_t h = handle_of(a[0]);
      if (!c.gradient(h)) return fail("no gradient " + number_text(a[0]) + where);
      if (n == "fillStyleGradient")
        c.set_fill_style_gradient(h);
      else
        c.set_stroke_style_gradient(h);
    } else if (n == "fillStyleRGBA") {
      c.set_fill_style_rgba(a[0], a[1], a[2], a[3]);
    } else if (n == "strokeStyleRGBA") {
      c.set_stroke_style_rgba(a[0], a[1], a[2], a[3]);
    } else if (n == "shadowColorRGBA") {
      c.set_shadow_color_rgba(a[0], a[1], a[2], a[3]);
    } else if (n == "gradientAddColorStop") {
      const std::uint32_t h = handle_of(a[0]);
      if (!c.gradient(h)) return fail("no gradient " + number_text(a[0]) + where);
      if (!text(a[2], s)) return no_string(a[2]);
      c.add_color_stop(h, a[1], s);
    } else if (n == "drawImage") {
      auto it = st.images.find(handle_of(a[0]));
      if (it == st.images.end() || !it->second)
        return fail("no image " + number_text(a[0]) + where);
      c.draw_image(it->second, a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
    } else {
      return fail("op " + n + " has no replay" + where);
    }
    ++count;
    at += 1 + op->slots.size();
  }
  return count;
}

}  // namespace orvane::plugin_api
