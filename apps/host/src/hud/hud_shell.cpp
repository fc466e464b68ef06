#include "hud/hud_shell.hpp"

#include <cmath>
#include <limits>

namespace orvane::hud {
namespace {

bool is_main_hud(std::string_view label) {
  return label == "hud" || label == "controls-hud";
}

// The window label of a panel key: the key cut at its first "::".
std::string_view label_of_key(std::string_view key) {
  const auto at = key.find("::");
  return at == std::string_view::npos ? key : key.substr(0, at);
}

std::optional<std::string> smallest_claim(const std::map<std::uint8_t, std::string>& claims) {
  if (claims.empty()) return std::nullopt;
  return claims.begin()->second;
}

}  // namespace

std::string panel_key(std::string_view label, const std::optional<std::string>& panel_id) {
  std::string key(label);
  if (panel_id) key += "::" + *panel_id;
  return key;
}

HudShell::HudShell(std::filesystem::path layout_path, HudLayouts layouts)
    : layout_path_(std::move(layout_path)), layouts_(std::move(layouts)) {}

std::shared_ptr<HudShell> HudShell::load(const std::filesystem::path& data_dir) {
  return std::make_shared<HudShell>(data_dir / kLayoutFileName, load_layouts_file(data_dir));
}

void HudShell::set_hooks(ShellHooks hooks) {
  std::lock_guard lock(hooks_mutex_);
  hooks_ = std::move(hooks);
}

void HudShell::changed() const {
  std::function<void()> run;
  {
    std::lock_guard lock(hooks_mutex_);
    run = hooks_.panels_changed;
  }
  if (run) run();
}

void HudShell::refit(const std::string& label) const {
  std::function<void(const std::string&)> run;
  {
    std::lock_guard lock(hooks_mutex_);
    run = hooks_.request_refit;
  }
  if (run) run(label);
}

// ---- layouts ----

std::optional<HudLayout> HudShell::panel(std::string_view key) const {
  std::lock_guard lock(layouts_mutex_);
  const auto it = layouts_.find(key);
  if (it == layouts_.end()) return std::nullopt;
  return it->second;
}

void HudShell::store_layout(const std::string& key, HudLayout layout) {
  std::lock_guard lock(layouts_mutex_);
  layouts_[key] = std::move(layout);
  (void)persist_hud_layouts(layout_path_, layouts_);
}

void HudShell::set_layout_from_page(const std::string& key, HudLayout layout) {
  if (auto stored = panel(key)) {
    layout.display = stored->display;
    layout.follow = stored->follow;
  }
  store_layout(key, std::move(layout));
  changed();
}

void HudShell::set_panel_hidden(const std::string& label, bool hidden) {
  HudLayout layout = panel(label).value_or(HudLayout{});
  layout.hidden = hidden;
  store_layout(label, std::move(layout));
  changed();
}

void HudShell::reset_layouts() {
  {
    std::lock_guard lock(layouts_mutex_);
    layouts_.clear();
    (void)persist_hud_layouts(layout_path_, layouts_);
  }
  std::function<void()> reset;
  {
    std::lock_guard lock(hooks_mutex_);
    reset = hooks_.layout_reset;
  }
  if (reset) reset();
  changed();
}

void HudShell::pin_display(const std::string& label, std::optional<std::string> display) {
  HudLayout layout = panel(label).value_or(HudLayout{});
  layout.display = std::move(display);
  store_layout(label, std::move(layout));
  refit(label);
}

// ---- follow ----

FollowMode HudShell::follow_mode(std::string_view label) const {
  if (auto layout = panel(label); layout && layout->follow) return *layout->follow;
  return is_main_hud(label) ? FollowMode::always : FollowMode::off;
}

void HudShell::store_follow_mode(const std::string& label, FollowMode mode) {
  HudLayout layout = panel(label).value_or(HudLayout{});
  layout.follow = mode;
  store_layout(label, std::move(layout));
}

bool HudShell::follow_source(const std::string& label, std::uint8_t rank, std::string_view source) {
  if (source.size() < 8 || !source.starts_with("display:")) return false;
  bool changed_claim = false;
  {
    std::lock_guard lock(claims_mutex_);
    auto& claims = follow_claims_[label];
    const auto before = smallest_claim(claims);
    claims[rank] = std::string(source);
    changed_claim = before != smallest_claim(claims);
  }
  if (changed_claim) refit(label);
  return changed_claim;
}

void HudShell::release_follow(const std::string& label, std::uint8_t rank) {
  bool changed_claim = false;
  {
    std::lock_guard lock(claims_mutex_);
    const auto it = follow_claims_.find(label);
    if (it == follow_claims_.end()) return;
    const auto before = smallest_claim(it->second);
    it->second.erase(rank);
    changed_claim = before != smallest_claim(it->second);
    if (it->second.empty()) follow_claims_.erase(it);
  }
  if (changed_claim) refit(label);
}

std::optional<std::string> HudShell::effective_claim(std::string_view label) const {
  std::lock_guard lock(claims_mutex_);
  const auto it = follow_claims_.find(label);
  if (it == follow_claims_.end()) return std::nullopt;
  return smallest_claim(it->second);
}

std::vector<std::pair<std::string, FollowMode>> HudShell::window_states() const {
  std::set<std::string, std::less<>> claimed;
  {
    std::lock_guard lock(claims_mutex_);
    for (const auto& [label, claims] : follow_claims_) claimed.insert(label);
  }
  std::vector<std::pair<std::string, FollowMode>> out;
  {
    std::lock_guard lock(layouts_mutex_);
    std::set<std::string, std::less<>> candidates{"controls-hud", "hud"};
    for (const auto& [key, layout] : layouts_) {
      if (key.find("::") == std::string::npos) candidates.insert(key);
    }
    for (const auto& label : candidates) {
      if (claimed.contains(label)) continue;
      const auto it = layouts_.find(label);
      std::optional<FollowMode> mode;
      if (it != layouts_.end() && it->second.follow) {
        mode = *it->second.follow;
      } else if (is_main_hud(label)) {
        mode = FollowMode::always;
      }
      if (mode && *mode != FollowMode::off) out.emplace_back(label, *mode);
    }
  }
  {
    std::lock_guard lock(dragging_mutex_);
    for (const auto& label : dragging_) {
      if (claimed.contains(label)) continue;
      const bool listed =
          std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == label; });
      if (!listed) out.emplace_back(label, FollowMode::always);
    }
  }
  return out;
}

bool HudShell::should_move_to_pointer(const std::string& label, double px, double py,
                                      const PointerScreen& screen) const {
  std::optional<std::string> source;
  {
    const auto shown_on = display_of(label);
    if (!shown_on) return true;
    source = *shown_on;
  }
  if (!source) {
    source = screen.primary_display ? screen.primary_display() : std::nullopt;
    if (!source) return true;
  }
  const auto rect = screen.bounds_of_source ? screen.bounds_of_source(*source) : std::nullopt;
  if (!rect) return true;
  const double overshoot[4] = {rect->x - px, px - (rect->x + rect->width), rect->y - py,
                               py - (rect->y + rect->height)};
  int crossed = -1;
  for (int i = 0; i < 4; ++i) {
    if (overshoot[i] > 0 && (crossed < 0 || overshoot[i] >= overshoot[crossed])) crossed = i;
  }
  if (crossed < 0) return false;
  const double d = overshoot[crossed];
  {
    std::lock_guard lock(dragging_mutex_);
    if (dragging_.contains(label)) return true;
  }
  const double allowance =
      frame_of(label).scale * max_panel_reach(label, static_cast<Edge>(crossed));
  double half = std::numeric_limits<double>::infinity();
  if (screen.display_at) {
    if (auto under = screen.display_at(px, py)) {
      half = 0.5 * (crossed < 2 ? under->width : under->height);
    }
  }
  const double threshold =
      std::isnan(half) || std::isnan(allowance) ? allowance : std::min(allowance, half);
  return d > threshold;
}

// ---- reach, shown, pointer takers, dragging ----

void HudShell::set_reach(const std::string& key, std::optional<PanelReach> reach) {
  std::lock_guard lock(reaches_mutex_);
  hidden_reaches_.erase(key);
  if (!reach || !std::isfinite(reach->px) || reach->px <= 0.0) {
    reaches_.erase(key);
  } else {
    reaches_[key] = *reach;
  }
}

double HudShell::max_panel_reach(std::string_view label, Edge edge) const {
  std::lock_guard lock(reaches_mutex_);
  double best = 0.0;
  for (const auto& [key, reach] : reaches_) {
    if (reach.edge == edge && label_of_key(key) == label) best = std::max(best, reach.px);
  }
  return best;
}

void HudShell::set_shown(const std::string& label, bool shown) {
  if (!shown) set_pointer_taker(label, false);
  {
    std::lock_guard lock(reaches_mutex_);
    auto& from = shown ? hidden_reaches_ : reaches_;
    auto& to = shown ? reaches_ : hidden_reaches_;
    for (auto at = from.begin(); at != from.end();) {
      if (label_of_key(at->first) != label) {
        ++at;
        continue;
      }
      to.insert_or_assign(at->first, at->second);
      at = from.erase(at);
    }
  }
  bool flipped = false;
  {
    std::lock_guard lock(shown_mutex_);
    flipped = shown ? shown_.insert(label).second : shown_.erase(label) > 0;
  }
  if (!flipped) return;
  std::function<void()> run;
  {
    std::lock_guard lock(hooks_mutex_);
    run = hooks_.shown_changed;
  }
  if (run) run();
}

std::vector<std::string> HudShell::shown_labels() const {
  std::lock_guard lock(shown_mutex_);
  return {shown_.begin(), shown_.end()};
}

bool HudShell::set_pointer_taker(const std::string& label, bool takes) {
  bool flipped = false;
  {
    std::lock_guard lock(takers_mutex_);
    const bool was_empty = pointer_takers_.empty();
    if (takes) {
      pointer_takers_.insert(label);
    } else {
      pointer_takers_.erase(label);
    }
    flipped = was_empty != pointer_takers_.empty();
  }
  if (flipped) {
    std::function<void()> run;
    {
      std::lock_guard lock(hooks_mutex_);
      run = hooks_.pointer_takers_changed;
    }
    if (run) run();
  }
  return flipped;
}

bool HudShell::any_pointer_taker() const {
  std::lock_guard lock(takers_mutex_);
  return !pointer_takers_.empty();
}

std::vector<std::string> HudShell::pointer_takers() const {
  std::lock_guard lock(takers_mutex_);
  return {pointer_takers_.begin(), pointer_takers_.end()};
}

void HudShell::set_dragging(const std::string& label, bool dragging) {
  std::lock_guard lock(dragging_mutex_);
  if (dragging) {
    dragging_.insert(label);
  } else {
    dragging_.erase(label);
  }
}

std::size_t HudShell::dragging_count() const {
  std::lock_guard lock(dragging_mutex_);
  return dragging_.size();
}

// ---- fits ----

HudFrame HudShell::frame_of(std::string_view label) const {
  std::lock_guard lock(frames_mutex_);
  const auto it = frames_.find(label);
  return it == frames_.end() ? HudFrame{} : it->second;
}

std::optional<std::optional<std::string>> HudShell::display_of(std::string_view label) const {
  std::lock_guard lock(displays_mutex_);
  const auto it = displays_.find(label);
  if (it == displays_.end()) return std::nullopt;
  return it->second;
}

void HudShell::record_fit(const std::string& label, HudFrame frame,
                          std::optional<std::string> display) {
  {
    std::lock_guard lock(frames_mutex_);
    frames_[label] = frame;
  }
  std::lock_guard lock(displays_mutex_);
  displays_[label] = std::move(display);
}

std::uint64_t HudShell::next_fit_generation(const std::string& label) {
  std::lock_guard lock(fits_mutex_);
  return ++fit_generations_[label];
}

bool HudShell::is_current_fit(std::string_view label, std::uint64_t generation) const {
  std::lock_guard lock(fits_mutex_);
  const auto it = fit_generations_.find(label);
  return it != fit_generations_.end() && it->second == generation;
}

void HudShell::note_hop(const std::string& label, std::uint64_t hop) {
  std::lock_guard lock(hops_mutex_);
  hops_[label] = hop;
}

bool HudShell::clear_hop(std::string_view label, std::uint64_t hop) {
  std::lock_guard lock(hops_mutex_);
  const auto it = hops_.find(label);
  if (it == hops_.end() || it->second != hop) return false;
  hops_.erase(it);
  return true;
}

}  // namespace orvane::hud
