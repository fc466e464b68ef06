#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "platform/screen/screen.hpp"

namespace orvane::platform {
namespace {

bool contains(const ScreenRect& r, double x, double y) {
  return x >= r.x && y >= r.y && x < static_cast<double>(r.x) + r.width &&
         y < static_cast<double>(r.y) + r.height;
}

// Paints `colour` over the part of `rect` (screen pixels) that lies in the picture whose
// top-left corner sits at (ox, oy).
void paint(Picture& p, std::int32_t ox, std::int32_t oy, const ScreenRect& rect,
           const std::array<std::uint8_t, 4>& colour) {
  std::int64_t left = std::max<std::int64_t>(rect.x, ox);
  std::int64_t top = std::max<std::int64_t>(rect.y, oy);
  std::int64_t right =
      std::min<std::int64_t>(std::int64_t{rect.x} + rect.width, std::int64_t{ox} + p.width);
  std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{rect.y} + rect.height, std::int64_t{oy} + p.height);
  for (std::int64_t y = top; y < bottom; ++y) {
    for (std::int64_t x = left; x < right; ++x) {
      std::size_t at = (static_cast<std::size_t>(y - oy) * p.width + (x - ox)) * 4;
      std::copy(colour.begin(), colour.end(), p.bgra.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
}

// A reader asked for changes only keeps the screen's change count of its last picture.
class MemoryReader : public ScreenReader {
 public:
  MemoryReader(MemoryScreen* screen, GrabArea area) : screen_(screen), area_(area) {}
  ReadResult read() override {
    if (area_.changes_only && !area_.cursor) {
      const std::uint64_t now = screen_->changes();
      if (seen_ && *seen_ == now) return {ReadResult::Outcome::unchanged, {}, {}};
      seen_ = now;
    }
    return screen_->grab_for_reader(area_);
  }
  bool wait_for_change(std::chrono::steady_clock::time_point deadline) override {
    if (!area_.changes_only || area_.cursor || !seen_) return true;
    const bool changed = screen_->wait_for_change(*seen_, deadline, &interrupted_);
    interrupted_.store(false);
    return changed;
  }
  void interrupt() override {
    interrupted_.store(true);
    screen_->wake_waiters();
  }

 private:
  MemoryScreen* screen_;
  GrabArea area_;
  std::optional<std::uint64_t> seen_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace

std::shared_ptr<MemoryScreen> MemoryScreen::with_display(std::int32_t width, std::int32_t height) {
  auto screen = std::make_shared<MemoryScreen>();
  Monitor m;
  m.entry = {1, "MEMORY-1", {0, 0, width, height}};
  m.path = {"MEMORY-1", "", "MEMORY-1"};
  screen->set_monitors({m});
  return screen;
}

void MemoryScreen::set_available(bool on) {
  std::lock_guard lock(mu_);
  available_ = on;
}
void MemoryScreen::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
}
void MemoryScreen::set_windows(std::vector<Window> windows) {
  {
    std::lock_guard lock(mu_);
    windows_ = std::move(windows);
    ++changes_;
  }
  changed_.notify_all();
}
void MemoryScreen::set_still(bool on) {
  {
    std::lock_guard lock(mu_);
    still_ = on;
    ++changes_;
  }
  changed_.notify_all();
}
void MemoryScreen::repaint() {
  {
    std::lock_guard lock(mu_);
    ++painted_;
    ++changes_;
  }
  changed_.notify_all();
}
std::uint64_t MemoryScreen::changes() const {
  std::lock_guard lock(mu_);
  // A screen that is not still changes with every read.
  return still_ ? changes_ : changes_ + reads_;
}
bool MemoryScreen::wait_for_change(std::uint64_t seen,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::atomic<bool>* interrupted) {
  std::unique_lock lock(mu_);
  const auto now_changes = [&] { return still_ ? changes_ : changes_ + reads_; };
  changed_.wait_until(lock, deadline, [&] { return now_changes() != seen || interrupted->load(); });
  return now_changes() != seen;
}
void MemoryScreen::wake_waiters() {
  { std::lock_guard lock(mu_); }
  changed_.notify_all();
}
void MemoryScreen::fail_monitors(std::string text) {
  std::lock_guard lock(mu_);
  monitor_failure_ = std::move(text);
}
void MemoryScreen::fail_windows(std::string text) {
  std::lock_guard lock(mu_);
  window_failure_ = std::move(text);
}
void MemoryScreen::set_single_pictures(bool on) {
  std::lock_guard lock(mu_);
  single_pictures_ = on;
}
void MemoryScreen::set_grab_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  grab_delay_ = delay;
}
void MemoryScreen::set_pointer(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mu_);
  pointer_x_ = x;
  pointer_y_ = y;
}
std::vector<std::uint32_t> MemoryScreen::withdrawn() const {
  std::lock_guard lock(mu_);
  return withdrawn_;
}
std::uint64_t MemoryScreen::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

bool MemoryScreen::available() {
  std::lock_guard lock(mu_);
  return available_;
}

Result<std::vector<MonitorEntry>> MemoryScreen::monitors() {
  std::lock_guard lock(mu_);
  if (!monitor_failure_.empty()) return fail(monitor_failure_);
  std::vector<MonitorEntry> out;
  for (const auto& m : monitors_) out.push_back(m.entry);
  return out;
}

std::vector<DisplayPath> MemoryScreen::display_paths() {
  std::lock_guard lock(mu_);
  std::vector<DisplayPath> out;
  if (!monitor_failure_.empty()) return out;
  for (const auto& m : monitors_) {
    if (!m.path.gdi_name.empty()) out.push_back(m.path);
  }
  return out;
}

std::vector<MonitorLayout> MemoryScreen::layout() {
  std::lock_guard lock(mu_);
  std::vector<MonitorLayout> out;
  if (!monitor_failure_.empty()) return out;
  for (const auto& m : monitors_) {
    out.push_back({m.entry.rect, m.entry.handle, m.work_area.value_or(m.entry.rect)});
  }
  return out;
}

std::optional<double> MemoryScreen::scale_at(double x, double y) {
  std::lock_guard lock(mu_);
  for (const auto& m : monitors_) {
    if (contains(m.entry.rect, x, y)) return m.scale;
  }
  return std::nullopt;
}

bool MemoryScreen::set_monitor_position(std::string_view name, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mu_);
  for (auto& m : monitors_) {
    if (m.entry.device_name == name) {
      m.entry.rect.x = x;
      m.entry.rect.y = y;
      return true;
    }
  }
  return false;
}

Result<std::vector<TopLevelWindow>> MemoryScreen::windows(std::size_t max) {
  std::lock_guard lock(mu_);
  if (!window_failure_.empty()) return fail(window_failure_);
  std::vector<TopLevelWindow> out;
  for (const auto& w : windows_) {
    if (out.size() >= max) break;
    out.push_back(w.info);
  }
  return out;
}

std::optional<TopLevelWindow> MemoryScreen::window(std::uint32_t id) {
  std::lock_guard lock(mu_);
  for (const auto& w : windows_) {
    if (w.info.id == id) return w.info;
  }
  return std::nullopt;
}

bool MemoryScreen::window_exists(std::uint32_t id) {
  return window(id).has_value();
}

std::optional<WindowPlace> MemoryScreen::window_place(std::uint32_t id) {
  auto w = window(id);
  if (!w) return std::nullopt;
  return WindowPlace{w->rect, w->process_id, w->viewable && !w->minimised};
}

Result<std::unique_ptr<ScreenReader>> MemoryScreen::open_reader(const GrabArea& area) {
  std::lock_guard lock(mu_);
  if (!available_) return fail("no display");
  if (area.kind == GrabArea::Kind::window) {
    bool found = std::any_of(windows_.begin(), windows_.end(),
                             [&](const Window& w) { return w.info.id == area.handle; });
    if (!found) return fail("the window is gone");
  }
  if (area.area.width <= 0 || area.area.height <= 0) return fail(kCropFailedText);
  return std::unique_ptr<ScreenReader>(std::make_unique<MemoryReader>(this, area));
}

ReadResult MemoryScreen::grab(const GrabArea& area) {
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mu_);
    delay = grab_delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard lock(mu_);
  if (!single_pictures_) return {ReadResult::Outcome::unavailable, {}, "single pictures are off"};
  return read_locked(area);
}

ReadResult MemoryScreen::grab_for_reader(const GrabArea& area) {
  std::lock_guard lock(mu_);
  return read_locked(area);
}

void MemoryScreen::set_compose(bool on) {
  std::lock_guard lock(mu_);
  compose_ = on;
}

ReadResult MemoryScreen::compose(const ScreenRect& area,
                                 const std::vector<std::uint32_t>& leave_out) {
  std::lock_guard lock(mu_);
  if (!compose_) return {ReadResult::Outcome::unavailable, {}, "composing is off"};
  return read_locked({GrabArea::Kind::display, 0, area, false}, leave_out);
}

ReadResult MemoryScreen::read_locked(const GrabArea& asked,
                                     const std::vector<std::uint32_t>& leave_out) {
  GrabArea area = asked;
  if (area.kind == GrabArea::Kind::window && area.whole_window) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const Window& w) { return w.info.id == area.handle; });
    if (it == windows_.end()) return {ReadResult::Outcome::gone, {}, "the window is gone"};
    area.area = {0, 0, it->info.rect.width, it->info.rect.height};
  }
  if (area.area.width <= 0 || area.area.height <= 0) {
    return {ReadResult::Outcome::skipped, {}, kCropFailedText};
  }
  ReadResult r;
  Picture& p = r.picture;
  p.width = area.area.width;
  p.height = area.area.height;
  p.bgra.assign(static_cast<std::size_t>(p.width) * p.height * 4, 255);
  if (area.kind == GrabArea::Kind::window) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const Window& w) { return w.info.id == area.handle; });
    if (it == windows_.end()) return {ReadResult::Outcome::gone, {}, "the window is gone"};
    const auto& info = it->info;
    if (!info.viewable || area.area.x + area.area.width > info.rect.width ||
        area.area.y + area.area.height > info.rect.height) {
      return {ReadResult::Outcome::skipped, {}, kCropFailedText};
    }
    paint(p, 0, 0, {0, 0, p.width, p.height}, it->bgra);
  } else {
    if (!still_) painted_ = reads_;
    std::uint8_t red = static_cast<std::uint8_t>(painted_ & 0xff);
    for (std::int32_t y = 0; y < p.height; ++y) {
      for (std::int32_t x = 0; x < p.width; ++x) {
        std::size_t at = (static_cast<std::size_t>(y) * p.width + x) * 4;
        p.bgra[at] = static_cast<std::uint8_t>((area.area.x + x) & 0xff);
        p.bgra[at + 1] = static_cast<std::uint8_t>((area.area.y + y) & 0xff);
        p.bgra[at + 2] = red;
      }
    }
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
      const auto& info = it->info;
      if (!info.viewable || info.minimised) continue;
      if (std::find(withdrawn_.begin(), withdrawn_.end(), info.id) != withdrawn_.end()) continue;
      if (std::find(leave_out.begin(), leave_out.end(), info.id) != leave_out.end()) continue;
      paint(p, area.area.x, area.area.y, info.rect, it->bgra);
    }
    if (area.cursor) {
      paint(p, area.area.x, area.area.y, {pointer_x_, pointer_y_, 4, 4}, {255, 255, 255, 255});
    }
  }
  ++reads_;
  r.outcome = ReadResult::Outcome::picture;
  return r;
}

std::vector<std::uint32_t> MemoryScreen::withdraw_windows(const std::vector<std::uint32_t>& ids) {
  std::lock_guard lock(mu_);
  std::vector<std::uint32_t> out;
  for (auto id : ids) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const Window& w) { return w.info.id == id; });
    if (it == windows_.end() || !it->info.viewable) continue;
    if (std::find(withdrawn_.begin(), withdrawn_.end(), id) != withdrawn_.end()) continue;
    withdrawn_.push_back(id);
    out.push_back(id);
  }
  return out;
}

void MemoryScreen::restore_windows(const std::vector<std::uint32_t>& ids) {
  std::lock_guard lock(mu_);
  for (auto id : ids) {
    withdrawn_.erase(std::remove(withdrawn_.begin(), withdrawn_.end(), id), withdrawn_.end());
  }
}

}  // namespace orvane::platform
