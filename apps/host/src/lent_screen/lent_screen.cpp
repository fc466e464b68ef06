#include "lent_screen/lent_screen.hpp"

#include <cmath>
#include <utility>

#include "orvane/base/log.hpp"

namespace orvane::lent_screen {

namespace {

constexpr std::string_view kLog = "orvane::lent_screen";

json::Value number_or_null(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value();
}
json::Value epoch_value(const std::optional<std::uint32_t>& e) {
  return e ? json::Value(*e) : json::Value();
}
std::string label_of(const std::string& screen) {
  return std::string(kLabelPrefix) + screen;
}

}  // namespace

json::Value write_shown(const Shown& s) {
  json::Value v = json::Value::object();
  v["name"] = s.name;
  v["viewer"] = s.viewer;
  v["from"] = s.from ? json::Value(*s.from) : json::Value();
  v["grow"] = s.grow;
  v["pip"] = s.pip;
  return v;
}
json::Value write_offer(const Offer& o) {
  json::Value v = json::Value::object();
  v["sdp"] = o.sdp;
  v["epoch"] = epoch_value(o.epoch);
  return v;
}
json::Value write_ice(const Ice& i) {
  json::Value v = json::Value::object();
  v["candidate"] = i.candidate;
  v["sdpMLineIndex"] = i.sdp_m_line_index;
  v["epoch"] = epoch_value(i.epoch);
  return v;
}
json::Value write_hidden(const std::vector<LoanHiddenWindow>& windows) {
  json::Value out = json::Value::array();
  for (const auto& w : windows) {
    json::Value v = json::Value::object();
    if (w.app) v["app"] = *w.app;
    json::Value parts = json::Value::array();
    for (const auto& p : w.parts) {
      json::Value r = json::Value::array();
      for (double n : p) r.push_back(number_or_null(n));
      parts.push_back(std::move(r));
    }
    v["parts"] = std::move(parts);
    out.push_back(std::move(v));
  }
  return out;
}
json::Value write_entry(const Entry& e) {
  json::Value v = json::Value::object();
  v["shown"] = write_shown(e.shown);
  v["offer"] = e.offer ? write_offer(*e.offer) : json::Value();
  json::Value ice = json::Value::array();
  for (const auto& i : e.ice) ice.push_back(write_ice(i));
  v["ice"] = std::move(ice);
  v["hidden"] = write_hidden(e.hidden);
  return v;
}

std::optional<std::string> screen_of_label(std::string_view label) {
  if (label.size() < kLabelPrefix.size() || label.substr(0, kLabelPrefix.size()) != kLabelPrefix) {
    return std::nullopt;
  }
  return std::string(label.substr(kLabelPrefix.size()));
}

void LentScreens::set_windows(LentScreenWindows windows) {
  std::lock_guard lock(hooks_mu_);
  windows_ = std::move(windows);
}

LentScreenWindows LentScreens::hooks() const {
  std::lock_guard lock(hooks_mu_);
  return windows_;
}

void LentScreens::emit(const std::string& screen, std::string_view event,
                       const json::Value& payload) const {
  const auto h = hooks();
  if (h.shutting_down && h.shutting_down()) return;
  if (h.emit_to) h.emit_to(label_of(screen), event, payload);
}

void LentScreens::open(const std::string& screen, const std::string& name) {
  {
    std::lock_guard lock(mu_);
    Entry e;
    e.shown.name = name;
    entries_[screen] = std::move(e);
  }
  const auto h = hooks();
  if ((h.shutting_down && h.shutting_down()) || !h.post_window_work) return;
  (void)h.post_window_work("a lent screen's window", [this, screen] { open_window(screen); });
}

void LentScreens::open_window(const std::string& screen) {
  {
    std::lock_guard lock(mu_);
    if (!entries_.contains(screen)) return;
  }
  const auto h = hooks();
  const std::string label = label_of(screen);
  if (!h.build_window || !h.build_window(label, std::string(kPage))) {
    log::warn(kLog, "lent screen: no window over {}", screen);
    return;
  }
  if (h.follow) h.follow(label, screen);
}

void LentScreens::close(const std::string& screen) {
  bool last = false;
  {
    std::lock_guard lock(mu_);
    entries_.erase(screen);
    last = entries_.empty();
  }
  const auto h = hooks();
  if (h.drop_viewer) h.drop_viewer(screen);
  if (last && h.drop_lent_pointer) h.drop_lent_pointer();
  if ((h.shutting_down && h.shutting_down()) || !h.run_on_main) return;
  (void)h.run_on_main("a lent screen's window closing",
                      [close = h.close_window, label = label_of(screen)] {
                        if (close) close(label);
                      });
}

void LentScreens::relay_offer(const std::string& screen, std::string sdp,
                              std::optional<std::uint32_t> epoch) {
  Offer offer{std::move(sdp), epoch};
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(screen);
    if (it == entries_.end()) return;
    it->second.offer = offer;
    it->second.ice.clear();
  }
  emit(screen, "lent-screen:offer", write_offer(offer));
  if (const auto h = hooks(); h.view_offer && !(h.shutting_down && h.shutting_down())) {
    h.view_offer(screen, offer);
  }
}

void LentScreens::relay_ice(const std::string& screen, std::string candidate,
                            std::uint32_t sdp_m_line_index, std::optional<std::uint32_t> epoch) {
  Ice ice{std::move(candidate), sdp_m_line_index, epoch};
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(screen);
    if (it == entries_.end()) return;
    it->second.ice.push_back(ice);
  }
  emit(screen, "lent-screen:ice", write_ice(ice));
  if (const auto h = hooks(); h.view_ice && !(h.shutting_down && h.shutting_down())) {
    h.view_ice(screen, ice);
  }
}

void LentScreens::set_hidden(const std::string& screen, std::vector<LoanHiddenWindow> windows) {
  json::Value payload = write_hidden(windows);
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(screen);
    if (it == entries_.end()) return;
    it->second.hidden = std::move(windows);
  }
  emit(screen, "lent-screen:hidden", payload);
}

void LentScreens::update_shown(const std::string& screen, bool viewer,
                               std::optional<std::string> from) {
  Shown copy;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(screen);
    if (it == entries_.end()) return;
    Shown& s = it->second.shown;
    bool grow_cleared = false;
    if (!viewer && s.viewer) grow_cleared = std::exchange(s.grow, false);
    bool pip_changed = false;
    if (viewer && !s.pip) {
      s.pip = true;
      pip_changed = true;
    }
    const bool changed = s.viewer != viewer || s.from != from || pip_changed || grow_cleared;
    s.viewer = viewer;
    s.from = std::move(from);
    if (!changed) return;
    copy = s;
  }
  emit(screen, "lent-screen:shown", write_shown(copy));
  if (const auto h = hooks(); h.view_shown && !(h.shutting_down && h.shutting_down())) {
    h.view_shown(screen, copy.viewer);
  }
}

bool LentScreens::pip_of(const std::string& screen) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(screen);
  return it != entries_.end() && it->second.shown.pip;
}

void LentScreens::grow(const std::string& screen) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(screen); it != entries_.end()) it->second.shown.grow = true;
}

void LentScreens::set_pip(const std::string& screen, bool shown) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(screen); it != entries_.end()) it->second.shown.pip = shown;
}

json::Value LentScreens::state_of_window(std::string_view label) const {
  auto screen = screen_of_label(label);
  if (!screen) return json::Value();
  std::lock_guard lock(mu_);
  auto it = entries_.find(*screen);
  if (it == entries_.end()) return json::Value();
  return write_entry(it->second);
}

json::Value LentScreens::frames_of_window(std::string_view label) const {
  auto screen = screen_of_label(label);
  if (!screen) return json::Value();
  {
    std::lock_guard lock(mu_);
    if (!entries_.contains(*screen)) return json::Value();
  }
  const auto h = hooks();
  if (!h.viewer_frames) return json::Value();
  return json::Value(h.viewer_frames(*screen));
}

void LentScreens::set_pip_box_of_window(std::string_view label, std::optional<PipBox> box) {
  auto screen = screen_of_label(label);
  if (!screen) return;
  if (box && !(std::isfinite(box->x) && std::isfinite(box->y) && std::isfinite(box->width) &&
               std::isfinite(box->height) && box->width > 0 && box->height > 0)) {
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (!entries_.contains(*screen)) return;
  }
  const auto h = hooks();
  if (h.view_pip_box && !(h.shutting_down && h.shutting_down())) h.view_pip_box(*screen, box);
}

std::vector<std::string> LentScreens::screens() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, _] : entries_) out.push_back(k);
  return out;
}

LentScreens& lent_screens() {
  static LentScreens* registry = new LentScreens();  // outlives every window and thread
  return *registry;
}

}  // namespace orvane::lent_screen
