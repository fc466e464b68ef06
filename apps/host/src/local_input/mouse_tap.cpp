#include "local_input/mouse_tap.hpp"

#include "platform/pointer_input/injected_ledger.hpp"

#include <cmath>
#include <cstdlib>

namespace orvane::local_input {

std::uint64_t count_click(ClickCounter& c, platform::RawInput& input, std::uint8_t button,
                          std::int32_t x, std::int32_t y,
                          std::chrono::steady_clock::time_point now) {
  const auto limit = std::chrono::milliseconds(input.double_click_ms());
  const auto [cx, cy] = input.double_click_size();
  const bool more = c.button == button && now - c.last <= limit &&
                    2 * std::llabs(static_cast<long long>(x) - c.x) <= cx &&
                    2 * std::llabs(static_cast<long long>(y) - c.y) <= cy;
  c.count = more ? c.count + 1 : 1;
  c.button = button;
  c.last = now;
  c.x = x;
  c.y = y;
  return c.count;
}

std::uint64_t current_modifier_flags(platform::RawInput& input) {
  return platform::modifier_flags_of(input.keyboard_state(), true);
}

void emit_pointer_events(const platform::RawMouseRecord& r, ClickCounter& counter,
                         platform::RawInput& input, const PointerSink& sink) {
  if (r.buttons == 0) return;
  const auto at = input.cursor_position();
  if (!at) return;
  const std::uint64_t mods = current_modifier_flags(input);
  struct Row {
    std::uint32_t flag;
    PointerEvent::Kind kind;
    std::uint8_t button;
  };
  static constexpr Row kRows[] = {
      {0x1, PointerEvent::Kind::down, 0},   {0x2, PointerEvent::Kind::up, 0},
      {0x4, PointerEvent::Kind::down, 1},   {0x8, PointerEvent::Kind::up, 1},
      {0x10, PointerEvent::Kind::down, 2},  {0x20, PointerEvent::Kind::up, 2},
      {0x40, PointerEvent::Kind::down, 3},  {0x80, PointerEvent::Kind::up, 3},
      {0x100, PointerEvent::Kind::down, 3}, {0x200, PointerEvent::Kind::up, 3}};
  for (const auto& row : kRows) {
    if ((r.buttons & row.flag) == 0) continue;
    PointerEvent e;
    e.kind = row.kind;
    e.button = row.button;
    if (row.kind == PointerEvent::Kind::down) {
      e.clicks = count_click(counter, input, row.button, at->first, at->second);
    }
    e.x = at->first;
    e.y = at->second;
    e.mods = mods;
    sink(e);
  }
  if ((r.buttons & 0xC00) != 0) {
    std::uint32_t lines = input.wheel_lines();
    if (lines == 0xFFFFFFFFu) lines = 12;
    if (lines == 0) lines = 3;
    const double amount = static_cast<double>(r.wheel) / 120.0 * lines;
    if (amount == 0) return;
    PointerEvent e;
    e.kind = PointerEvent::Kind::scroll;
    if ((r.buttons & 0x800) != 0) {
      e.dx = amount;
    } else {
      e.dy = -amount;
    }
    e.x = at->first;
    e.y = at->second;
    e.mods = mods;
    sink(e);
  }
}

MouseTap::MouseTap(std::shared_ptr<platform::RawInput> input)
    : input_(std::move(input)), channel_(std::make_shared<base::Broadcast<PointerEvent>>(256)) {}

MouseTap::Subscription MouseTap::subscribe() {
  auto receiver = channel_->subscribe();
  std::lock_guard lock(mu_);
  ++subscribers_;
  if (!watch_ && input_) {
    auto counter = std::make_shared<ClickCounter>();
    std::weak_ptr<base::Broadcast<PointerEvent>> channel = channel_;
    auto input = input_;
    watch_ = input_->subscribe_mouse(
        "mouse", [counter, channel, input](const platform::RawMouseRecord& r) {
          emit_pointer_events(r, *counter, *input, [&](PointerEvent e) {
            if (auto ch = channel.lock()) ch->send(e);
          });
        });
  }
  return Subscription(shared_from_this(), std::move(receiver));
}

bool MouseTap::watching() const {
  std::lock_guard lock(mu_);
  return watch_ != nullptr;
}

void MouseTap::release() {
  std::unique_ptr<platform::RawInputWatch> ending;
  {
    std::lock_guard lock(mu_);
    const std::size_t before = subscribers_;
    if (subscribers_ > 0) --subscribers_;
    if (before <= 1) ending = std::move(watch_);
  }
  // Stopped and joined outside the lock: a new subscription meanwhile starts afresh.
  ending.reset();
}

MouseTap::Subscription::~Subscription() {
  if (tap_) tap_->release();
}

void record_pointer_event(const RecordingPointerSink& sink, PointerEvent event) {
  if (sink.paused && sink.paused->load()) return;
  event.t = sink.clock ? sink.clock().value_or(0.0) : 0.0;
  if (sink.record) sink.record(event);
}

std::unique_ptr<platform::RawInputWatch> subscribe_recording(
    std::shared_ptr<platform::RawInput> input, RecordingPointerSink sink) {
  auto counter = std::make_shared<ClickCounter>();
  auto keep = input;
  return input->subscribe_mouse("mouse", [counter, keep, sink = std::move(sink)](
                                             const platform::RawMouseRecord& r) {
    emit_pointer_events(r, *counter, *keep, [&](PointerEvent e) { record_pointer_event(sink, e); });
  });
}

bool is_local_hand(const platform::RawMouseRecord& r) {
  if (!r.synthetic) return true;
  // X buttons of the press flags: left 1, middle 2, right 3, extras 8 and 9.
  const std::pair<std::uint32_t, unsigned> presses[] = {
      {0x1, 1}, {0x10, 2}, {0x4, 3}, {0x40, 8}, {0x100, 9}};
  for (const auto& [flag, button] : presses) {
    if ((r.buttons & flag) && platform::take_faked(platform::FakedKind::button, button, true)) {
      return false;
    }
  }
  if ((r.dx != 0 || r.dy != 0) && platform::take_faked(platform::FakedKind::motion, 0, true)) {
    return false;
  }
  return true;
}

std::unique_ptr<platform::RawInputWatch> watch_local_hand(
    platform::RawInput& input, std::string_view label,
    std::function<void(bool button_down, double distance)> moved) {
  return input.subscribe_mouse(
      label, [moved = std::move(moved)](const platform::RawMouseRecord& r) {
        const bool down = (r.buttons & kRawButtonDowns) != 0;
        const double distance =
            std::abs(static_cast<double>(r.dx)) + std::abs(static_cast<double>(r.dy));
        if (!down && distance == 0) return;
        if (!is_local_hand(r)) return;
        moved(down, distance);
      });
}

}  // namespace orvane::local_input
