#include <algorithm>

#include "platform/native_surface/native_window.hpp"

namespace orvane::platform {

class MemoryNativeWindow : public NativeWindow {
 public:
  MemoryNativeWindow(std::shared_ptr<MemoryNativeWindows::Shared> shared, std::uint32_t id,
                     double scale)
      : shared_(std::move(shared)), id_(id), scale_(scale) {}
  ~MemoryNativeWindow() override {
    std::lock_guard lock(shared_->mu);
    auto& w = shared_->windows;
    w.erase(std::remove_if(w.begin(), w.end(), [&](const auto& s) { return s.id == id_; }),
            w.end());
  }
  std::uint32_t id() const override { return id_; }
  double dpi_scale() const override { return scale_; }
  Status push(std::span<const std::uint8_t> bitmap, PixelBox box, bool whole) override {
    std::lock_guard lock(shared_->mu);
    shared_->pushes.push_back({id_, box, whole});
    for (auto& s : shared_->windows) {
      if (s.id == id_) s.bitmap.assign(bitmap.begin(), bitmap.end());
    }
    return {};
  }
  bool busy() override {
    std::lock_guard lock(shared_->mu);
    return shared_->busy;
  }
  void set_visible(bool visible) override {
    std::lock_guard lock(shared_->mu);
    for (auto& s : shared_->windows) {
      if (s.id == id_) s.visible = visible;
    }
  }
  bool composited() const override {
    std::lock_guard lock(shared_->mu);
    return shared_->composited;
  }
  void on_look_change(std::function<void()> changed) override {
    std::lock_guard lock(shared_->mu);
    for (auto& s : shared_->windows) {
      if (s.id == id_) s.look_changed = std::move(changed);
    }
  }

 private:
  std::shared_ptr<MemoryNativeWindows::Shared> shared_;
  std::uint32_t id_;
  double scale_;
};

Result<std::unique_ptr<NativeWindow>> MemoryNativeWindows::create(std::int32_t x, std::int32_t y,
                                                                  std::int32_t width,
                                                                  std::int32_t height) {
  std::lock_guard lock(shared_->mu);
  shared_->creations.push_back({x, y, width, height});
  if (shared_->failures > 0) {
    --shared_->failures;
    return fail(ErrorKind::unavailable, "no window could be made");
  }
  const std::uint32_t id = shared_->next_id++;
  shared_->windows.push_back({id, {}, true});
  return std::unique_ptr<NativeWindow>(
      std::make_unique<MemoryNativeWindow>(shared_, id, shared_->scale));
}

void MemoryNativeWindows::set_scale(double scale) {
  std::lock_guard lock(shared_->mu);
  shared_->scale = scale;
}

void MemoryNativeWindows::set_busy(bool busy) {
  std::lock_guard lock(shared_->mu);
  shared_->busy = busy;
}

void MemoryNativeWindows::set_composited(bool composited) {
  std::vector<std::function<void()>> told;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->composited == composited) return;
    shared_->composited = composited;
    for (const auto& s : shared_->windows) {
      if (s.look_changed) told.push_back(s.look_changed);
    }
  }
  for (auto& changed : told) changed();
}

void MemoryNativeWindows::fail_creations(int count) {
  std::lock_guard lock(shared_->mu);
  shared_->failures = count;
}

std::vector<MemoryNativeWindows::Push> MemoryNativeWindows::pushes() const {
  std::lock_guard lock(shared_->mu);
  return shared_->pushes;
}

std::vector<std::array<std::int32_t, 4>> MemoryNativeWindows::creations() const {
  std::lock_guard lock(shared_->mu);
  return shared_->creations;
}

void MemoryNativeWindows::clear_pushes() {
  std::lock_guard lock(shared_->mu);
  shared_->pushes.clear();
}

std::vector<std::uint32_t> MemoryNativeWindows::live() const {
  std::lock_guard lock(shared_->mu);
  std::vector<std::uint32_t> out;
  for (const auto& s : shared_->windows) out.push_back(s.id);
  return out;
}

std::vector<std::uint8_t> MemoryNativeWindows::shown(std::uint32_t window) const {
  std::lock_guard lock(shared_->mu);
  for (const auto& s : shared_->windows) {
    if (s.id == window) return s.bitmap;
  }
  return {};
}

bool MemoryNativeWindows::visible(std::uint32_t window) const {
  std::lock_guard lock(shared_->mu);
  for (const auto& s : shared_->windows) {
    if (s.id == window) return s.visible;
  }
  return false;
}

}  // namespace orvane::platform
