#include "surface/host_drawing.hpp"

namespace orvane::surface {

namespace {
bool item_part(std::string_view p) {
  if (p.empty() || p.size() > 64 || p.front() == '-') return false;
  for (char c : p) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}
}  // namespace

bool is_plugin_item_ref(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  return item_part(text.substr(0, slash)) && item_part(text.substr(slash + 1));
}

HostDrawState HostDrawing::state() const {
  std::lock_guard lock(draw_mu_);
  return state_;
}
std::string HostDrawing::tool() const {
  std::lock_guard lock(draw_mu_);
  return tool_;
}
void HostDrawing::start() {
  std::lock_guard lock(draw_mu_);
  state_ = HostDrawState::drawing;
  tool_ = "pen";
}
void HostDrawing::stop() {
  std::lock_guard lock(draw_mu_);
  state_ = HostDrawState::off;
  tool_ = "none";
}
bool HostDrawing::suspend() {
  std::lock_guard lock(draw_mu_);
  if (state_ != HostDrawState::drawing && state_ != HostDrawState::text_editing) return false;
  state_ = HostDrawState::idle;
  tool_ = "none";
  return true;
}
bool HostDrawing::set_tool(const std::string& tool) {
  std::lock_guard lock(draw_mu_);
  HostDrawState target = HostDrawState::drawing;
  if (tool == "none") {
    if (state_ == HostDrawState::off) return false;
    target = HostDrawState::idle;
  }
  if (target == state_ && tool == tool_) return false;
  state_ = target;
  tool_ = tool;
  return true;
}
void HostDrawing::set_text_editing(bool on) {
  std::lock_guard lock(draw_mu_);
  if (on && state_ == HostDrawState::drawing) state_ = HostDrawState::text_editing;
  if (!on && state_ == HostDrawState::text_editing) state_ = HostDrawState::drawing;
}

std::string HostDrawing::pointer_style() const {
  std::lock_guard lock(style_mu_);
  return style_;
}
bool HostDrawing::set_pointer_style(const std::string& name) {
  const std::string style =
      (name == "arrowhead" || name == "laser" || is_plugin_item_ref(name)) ? name : "os";
  {
    std::lock_guard lock(style_mu_);
    if (style == style_) return false;
    style_ = style;
  }
  if (style == "os") return true;
  std::lock_guard lock(draw_mu_);
  if (state_ == HostDrawState::drawing || state_ == HostDrawState::text_editing) {
    state_ = HostDrawState::idle;
  }
  tool_ = "none";
  return true;
}

std::optional<std::string> HostDrawing::source() const {
  std::lock_guard lock(source_mu_);
  return source_;
}
bool HostDrawing::set_source(std::optional<std::string> source) {
  std::lock_guard lock(source_mu_);
  if (source == source_) return false;
  source_ = std::move(source);
  return true;
}

}  // namespace orvane::surface
