#include "capture_window/capture_windows.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "hub/hub.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"
#include "platform/shell/shell.hpp"
#include "player_media/player_media.hpp"

namespace orvane::capture_window {

namespace shell = platform::shell;

namespace {

constexpr std::string_view kTarget = "orvane::capture_window";
constexpr std::string_view kMaterialOff = "window.__ORVANE_WINDOW_MATERIAL__ = false;";

// The Hub's capture-window-open flag.
struct CaptureWindowFlag {
  std::atomic<bool> open{false};
};

// Sets bit 2 and answers whether the flags were empty before.
bool set_focus_bit() {
  auto& flags = overlay_lowering_flags();
  std::uint8_t old = flags.load();
  while (
      !flags.compare_exchange_weak(old, static_cast<std::uint8_t>(old | kCaptureWindowFocused))) {
  }
  return old == 0;
}

// Clears bit 2 and answers whether that left the flags empty (they held exactly bit 2).
bool clear_focus_bit() {
  auto& flags = overlay_lowering_flags();
  std::uint8_t old = flags.load();
  while (!flags.compare_exchange_weak(
      old, static_cast<std::uint8_t>(old & static_cast<std::uint8_t>(~kCaptureWindowFocused)))) {
  }
  return old == kCaptureWindowFocused;
}

}  // namespace

std::string label_for(std::size_t number) {
  return std::string(kLabelPrefix) + std::to_string(number);
}

std::atomic<std::uint8_t>& overlay_lowering_flags() {
  static std::atomic<std::uint8_t> flags{0};
  return flags;
}

bool capture_window_open(hub::Hub& hub) {
  return hub.area<CaptureWindowFlag>().open.load();
}

CaptureWindows::CaptureWindows(std::shared_ptr<CaptureWindowState> geometry)
    : geometry_(std::move(geometry)) {}

void CaptureWindows::attach(std::shared_ptr<shell::Shell> shell, std::weak_ptr<hub::Hub> hub) {
  std::lock_guard lock(attach_mu_);
  shell_ = std::move(shell);
  hub_ = std::move(hub);
}

void CaptureWindows::set_neighbours(Neighbours neighbours) {
  std::lock_guard lock(attach_mu_);
  neighbours_ = std::move(neighbours);
}

std::shared_ptr<shell::Shell> CaptureWindows::shell() const {
  std::lock_guard lock(attach_mu_);
  return shell_.lock();
}

std::shared_ptr<hub::Hub> CaptureWindows::hub() const {
  std::lock_guard lock(attach_mu_);
  return hub_.lock();
}

Neighbours CaptureWindows::neighbours() const {
  std::lock_guard lock(attach_mu_);
  return neighbours_;
}

void CaptureWindows::post(base::stall::JobName name, std::function<void()> job) const {
  // A loop that is gone drops the job; nothing waits for it.
  if (auto sh = shell()) (void)sh->run_on_main(name, std::move(job));
}

void CaptureWindows::emit_to(std::string_view label, std::string_view event,
                             std::string payload) const {
  if (auto sh = shell()) sh->emit_to(label, event, std::move(payload));
}

void CaptureWindows::set_hub_flag(bool open) const {
  if (auto h = hub()) h->area<CaptureWindowFlag>().open.store(open);
}

// ---- the operations of the commands ----

void CaptureWindows::open(const CaptureItem& item) {
  std::string label;
  bool shown = false;
  {
    // The capture is looked up, and a free label taken and filled, under one lock: two
    // opens at once get two labels, and one capture never gets two windows.
    std::lock_guard lock(windows_mu_);
    for (const auto& [l, current] : windows_) {
      if (current.capture_id == item.capture_id) {
        label = l;
        shown = true;
        break;
      }
    }
    if (!shown) {
      for (std::size_t n = 1;; ++n) {
        label = label_for(n);
        if (windows_.find(label) == windows_.end()) break;
      }
      windows_[label] = item;
    }
  }
  if (shown) {
    // The window keeps the item it has; its page is not switched.
    focus(label);
    return;
  }
  emit_to(kHudLabel, "captures:stand-down", "null");
  {
    // A flag left by an earlier item of this label must not survive.
    std::lock_guard lock(dirty_mu_);
    dirty_.erase(label);
  }
  // A hidden window of this label switches its page at once; a window still to be made
  // asks for its item when its page starts.
  emit_to(label, "capture:open", json::write(item_envelope(item)));
  if (auto note = neighbours().note_foreground_window) note("capture window opened");
  set_hub_flag(true);
  post("a capture window's showing",
       [self = shared_from_this(), label, item] { self->show(label, item); });
}

void CaptureWindows::insert_pictures(const CaptureItem& item,
                                     const std::vector<std::string>& paths) {
  if (item.kind == "image" && !paths.empty()) {
    std::lock_guard lock(pending_mu_);
    auto& kept = pending_[item.capture_id];
    kept.insert(kept.end(), paths.begin(), paths.end());
  }
  open(item);
  if (auto label = window_for(item.capture_id)) emit_to(*label, "capture:pictures", "null");
}

std::vector<std::string> CaptureWindows::take_pictures(const std::string& caller,
                                                       std::string_view capture_id) {
  auto item = item_of(caller);
  if (!item || item->capture_id != capture_id) return {};
  std::lock_guard lock(pending_mu_);
  auto it = pending_.find(capture_id);
  if (it == pending_.end()) return {};
  std::vector<std::string> paths = std::move(it->second);
  pending_.erase(it);
  return paths;
}

void CaptureWindows::rename(const std::string& caller, std::string name) {
  std::string title;
  {
    std::lock_guard lock(windows_mu_);
    auto it = windows_.find(caller);
    if (it == windows_.end()) return;
    it->second.title = std::move(name);
    title = capture_window_title(it->second);
  }
  auto weak = std::weak_ptr<shell::Shell>(shell());
  post("a capture window's title", [weak, caller, title] {
    auto sh = weak.lock();
    if (!sh) return;
    if (auto w = sh->window(caller)) (void)w->set_title(title);
  });
}

void CaptureWindows::close(const std::string& label) {
  bool remain = false;
  {
    std::lock_guard lock(windows_mu_);
    auto it = windows_.find(label);
    if (it != windows_.end()) {
      const std::string capture_id = it->second.capture_id;
      windows_.erase(it);
      std::lock_guard pending(pending_mu_);
      pending_.erase(capture_id);
    }
  }
  {
    std::lock_guard lock(dirty_mu_);
    dirty_.erase(label);
  }
  {
    std::lock_guard lock(windows_mu_);
    remain = !windows_.empty();
  }
  // The page's media addresses end with it.
  player_media::media_route().revoke_window(label);
  note_focus(label, false);
  if (!remain) set_hub_flag(false);
  post("a capture window's hiding",
       [self = shared_from_this(), label, remain] { self->hide(label, remain); });
}

void CaptureWindows::record_dirty(const std::string& caller, bool dirty) {
  std::lock_guard lock(dirty_mu_);
  dirty_[caller] = dirty;
}

// ---- lookups ----

std::optional<std::string> CaptureWindows::window_for(std::string_view capture_id) const {
  std::lock_guard lock(windows_mu_);
  for (const auto& [label, item] : windows_) {
    if (item.capture_id == capture_id) return label;
  }
  return std::nullopt;
}

std::optional<CaptureItem> CaptureWindows::item_of(std::string_view label) const {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, CaptureItem>> CaptureWindows::entries() const {
  std::lock_guard lock(windows_mu_);
  return {windows_.begin(), windows_.end()};
}

bool CaptureWindows::any_open() const {
  std::lock_guard lock(windows_mu_);
  return !windows_.empty();
}

bool CaptureWindows::is_dirty(std::string_view label) const {
  std::lock_guard lock(dirty_mu_);
  auto it = dirty_.find(label);
  return it != dirty_.end() && it->second;
}

std::optional<WindowRect> CaptureWindows::remembered_rect() const {
  std::lock_guard lock(geometry_->mu);
  return geometry_->rect;
}

// ---- window work ----

void CaptureWindows::prewarm() {
  post("the capture window's prewarming",
       [self = shared_from_this()] { (void)self->create(label_for(1)); });
}

void CaptureWindows::focus(const std::string& label) {
  emit_to(kHudLabel, "captures:stand-down", "null");
  post("a capture window's focus", [self = shared_from_this(), label] {
    auto sh = self->shell();
    auto w = sh ? sh->window(label) : nullptr;
    if (!w) return;
    (void)w->unminimize();
    (void)w->show();
    (void)w->focus();
    self->note_focus(label, w->is_focused());
  });
}

Result<std::shared_ptr<shell::Window>> CaptureWindows::create(const std::string& label) {
  auto sh = shell();
  if (!sh) return fail("capture-window: no shell to create " + label + " in");
  if (auto existing = sh->window(label)) return existing;

  // No material on this system: an opaque window whose page paints its own background.
  const Material material = window_material();
  shell::WindowOptions o;
  o.label = label;
  o.url = std::string(kPage);
  o.title = "Orvane";
  o.min_width = kMinWidth;
  o.min_height = kMinHeight;
  o.visible = false;
  o.transparent = material != Material::none;
  o.init_scripts.emplace_back(kMaterialOff);

  auto made = sh->create_window(o);
  if (!made.ok()) {
    log::emit(log::Level::error, kTarget,
              "capture-window: creating " + label + " failed: " + made.error_text());
    return made.error();
  }
  std::shared_ptr<shell::Window> w = *made;

  // A close from the title bar goes to the page, which decides (it may save first) and
  // then closes itself through its command.
  std::weak_ptr<shell::Shell> weak_shell = sh;
  w->on_close_requested([weak_shell, label] {
    if (auto s = weak_shell.lock()) s->emit_to(label, "hud:close-requested", "null");
    return true;
  });
  std::weak_ptr<CaptureWindows> weak = weak_from_this();
  w->on_focus_changed([weak, label](bool focused) {
    if (auto self = weak.lock()) self->note_focus(label, focused);
  });
  w->on_destroyed([weak, label] {
    auto self = weak.lock();
    if (!self) return;
    if (auto release = self->neighbours().release_preview_layers) release(label);
    player_media::media_route().revoke_window(label);
  });
  return w;
}

void CaptureWindows::show(const std::string& label, const CaptureItem& item) {
  auto made = create(label);
  if (!made.ok()) return;
  shell::Window& w = **made;
  (void)w.set_title(capture_window_title(item));
  place(w, label);
  (void)w.unminimize();
  (void)w.show();
  (void)w.focus();
  note_focus(label, w.is_focused());
}

void CaptureWindows::hide(const std::string& label, bool others_remain) {
  auto sh = shell();
  auto w = sh ? sh->window(label) : nullptr;
  if (!w) return;
  persist_geometry(*w);
  (void)w->hide();
  // The hidden window is kept for the next capture, its page in a new process: the emptied
  // page's process still held 90 to 250 MB of the editor's and the player's (script heap,
  // decoders, caches), where a new one holds what the page needs to start. The page asks for
  // what it shows as it loads (capture_window_state).
  (void)w->release_page();
  if (!others_remain) {
    if (auto hand_back = neighbours().hand_back_foreground) hand_back();
  }
}

std::optional<WindowRect> CaptureWindows::placement_area(
    const std::optional<std::pair<double, double>>& point) {
  auto sh = shell();
  if (!sh) return std::nullopt;
  const auto hud_area = neighbours().hud_display_area;
  const std::optional<WindowRect> beside_huds = hud_area ? hud_area() : std::nullopt;
  // A remembered place keeps its monitor, and the panels docked there keep their room: a
  // window remembered where the drawing palette later showed covered the palette's top.
  if (point) {
    if (auto area = monitor_at(sh->monitors(), point->first, point->second)) {
      return area_on_monitor(*area, beside_huds);
    }
  }
  if (beside_huds) return beside_huds;
  if (auto primary = sh->primary_monitor()) return logical_bounds(*primary);
  const auto all = sh->monitors();
  if (!all.empty()) return logical_bounds(all.front());
  return std::nullopt;
}

void CaptureWindows::place(shell::Window& window, const std::string& label) {
  std::size_t others = 0;
  {
    std::lock_guard lock(windows_mu_);
    for (const auto& [l, item] : windows_) {
      if (l != label) ++others;
    }
  }
  const std::optional<WindowRect> remembered = remembered_rect();
  std::optional<WindowRect> area;
  if (remembered) {
    area = placement_area(std::make_pair(remembered->x + remembered->width / 2,
                                         remembered->y + remembered->height / 2));
  } else {
    area = placement_area(std::nullopt);
  }
  // The frame the window manager puts around it lies inside the area too: fitted by its
  // inside alone, xfwm4's title bar and bottom border took the window over the palette's top.
  const double scale = window.scale_factor().value_or(1.0);
  const Frame frame = logical_frame(window.frame_extents().value_or(shell::FrameExtents{}), scale);
  const std::optional<WindowRect> rect = placement_rect(remembered, area, others, frame);
  if (!rect) return;
  (void)window.set_size(rect->width, rect->height);
  (void)window.set_position(
      shell::Position{static_cast<std::int32_t>(std::lround(rect->x * scale)),
                      static_cast<std::int32_t>(std::lround(rect->y * scale))});
}

void CaptureWindows::persist_geometry(shell::Window& window) {
  auto scale = window.scale_factor();
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!scale.ok() || !position.ok() || !size.ok() || *scale <= 0) return;
  const double s = *scale;
  const WindowRect rect{position->x / s, position->y / s, size->width / s, size->height / s};
  std::lock_guard lock(geometry_->mu);
  geometry_->rect = rect;
  if (Status written = base::write_file_atomic(geometry_->path, capture_window_file_text(rect));
      !written.ok()) {
    log::emit(log::Level::warn, kTarget,
              "capture-window: persisting geometry failed: " + written.error_text());
  }
}

void CaptureWindows::note_focus(const std::string& label, bool focused) {
  if (!focused) {
    auto sh = shell();
    bool other_focused = false;
    for (const auto& [other, item] : entries()) {
      if (other == label || !sh) continue;
      auto w = sh->window(other);
      if (w && w->is_focused()) {
        other_focused = true;
        break;
      }
    }
    if (!other_focused) {
      if (clear_focus_bit()) {
        if (auto apply = neighbours().apply_overlay_lowering)
          post("the overlays' lowering", [apply] { apply(true); });
      }
      return;
    }
  }
  if (!any_open()) {
    if (clear_focus_bit()) {
      if (auto apply = neighbours().apply_overlay_lowering)
        post("the overlays' lowering", [apply] { apply(true); });
    }
    return;
  }
  if (set_focus_bit()) {
    if (auto apply = neighbours().apply_overlay_lowering)
      post("the overlays' lowering", [apply] { apply(false); });
  }
  if (auto suspend = neighbours().suspend_host_drawing) suspend();
}

std::shared_ptr<CaptureWindows> load_capture_windows(const std::filesystem::path& data_dir) {
  return std::make_shared<CaptureWindows>(load_capture_window_state(data_dir));
}

}  // namespace orvane::capture_window
