#include "local_input/grab.hpp"

#include <algorithm>
#include <bitset>

#include "local_input/key_tap.hpp"
#include "orvane/base/log.hpp"

namespace orvane::local_input {
namespace {

constexpr std::string_view kGrabLog = "orvane::desk_grab";
constexpr std::uint64_t kChord =
    platform::kModShift | platform::kModCtrl | platform::kModAlt | platform::kModCmd;

std::int64_t micros_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

std::string_view grab_refusal_text(GrabRefusal r) {
  switch (r) {
    case GrabRefusal::no_way: return "this computer has no way to hand over its own input";
    case GrabRefusal::keyboard_taken: return "something else on this computer is taking the keyboard";
    case GrabRefusal::keyboard_maybe_taken: return "something else may have the keyboard";
    case GrabRefusal::not_allowed: return "Orvane has not been allowed to watch this computer's input";
    case GrabRefusal::already_held: return "the input is already being held";
    case GrabRefusal::no_way_back: return "Orvane could not arm the way back";
  }
  return "";
}

std::string_view grab_end_name(GrabEnd e) {
  static constexpr std::string_view kNames[] = {"Chord", "SecureInput", "TapDisabled", "Wedged",
                                                "Idle",  "Deadline",    "Sink",        "Dropped"};
  return kNames[static_cast<int>(e)];
}

std::string_view grab_end_text(GrabEnd e) {
  static constexpr std::string_view kTexts[] = {
      "you asked for it back",
      "something else took the keyboard",
      "this computer stopped delivering its input to Orvane",
      "Orvane stopped keeping up, so it let go",
      "nothing happened for two minutes",
      "the time was up",
      "the pointer left this computer",
      "it was stopped"};
  return kTexts[static_cast<int>(e)];
}

std::vector<std::pair<std::string_view, bool>> modifier_key_changes(std::uint64_t last,
                                                                   std::uint64_t now) {
  static constexpr std::pair<std::uint64_t, std::string_view> kOrder[] = {
      {platform::kModShift, "Shift"},
      {platform::kModCtrl, "Control"},
      {platform::kModAlt, "Alt"},
      {platform::kModCmd, "Meta"}};
  std::vector<std::pair<std::string_view, bool>> out;
  for (const auto& [flag, name] : kOrder) {
    if ((now & flag) != 0 && (last & flag) == 0) out.emplace_back(name, true);
  }
  for (const auto& [flag, name] : kOrder) {
    if ((now & flag) == 0 && (last & flag) != 0) out.emplace_back(name, false);
  }
  return out;
}

struct InputGrab::Core {
  std::optional<std::int64_t> limit_us;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  GrabSink sink;
  std::shared_ptr<platform::RawInput> input;
  std::shared_ptr<MouseLink> link;
  std::atomic<std::uint64_t> swallowed{0};
  std::atomic<std::int64_t> delivery_started{0}, delivery_finished{0}, last_input{0};
  std::mutex mod_mu;
  std::uint64_t reported_flags = 0;
  std::atomic<bool> active{true};
  mutable std::mutex end_mu;
  std::optional<GrabEnd> end;

  // Hook-thread state.
  std::uint8_t sides = 0;
  bool caps = false;
  std::bitset<256> pressed;

  void release(GrabEnd reason) {
    const bool was = active.exchange(false);
    if (link) link->unlink();
    std::lock_guard lock(end_mu);
    if (!end) end = reason;
    if (was) {
      log::info(kGrabLog, "roam: let go of this machine's input — {} ({})", grab_end_text(reason),
                grab_end_name(reason));
    }
  }

  std::uint8_t deliver(const std::vector<GrabEvent>& events, std::uint64_t flags, bool injected) {
    if (!active.load()) return 1;
    if ((flags & kChord) == kChord) {
      release(GrabEnd::chord);
      return 0;
    }
    if (injected) return 1;
    const std::int64_t now = micros_since(started);
    last_input = now;
    delivery_started = now;
    std::uint8_t verdict = events.empty() ? 1 : 1;
    bool any_gone = false, all_nonzero = true;
    for (const auto& e : events) {
      const std::uint8_t v = sink ? sink(e) : 0;
      if (v == 2) any_gone = true;
      if (v == 0) all_nonzero = false;
    }
    if (!events.empty()) verdict = any_gone ? 2 : (all_nonzero ? 1 : 0);
    delivery_finished = micros_since(started);
    if (verdict == 0) {
      swallowed++;
      return 0;
    }
    if (verdict == 2) {
      release(GrabEnd::sink);
      return 1;
    }
    return 1;
  }

  std::uint64_t side_flags() const {
    return platform::modifier_flags_of({sides, false}, false);
  }

  std::vector<GrabEvent> translate_key(const platform::RawKeyRecord& r) {
    std::vector<GrabEvent> out;
    const std::uint16_t c = r.vkey;
    const bool down = !r.key_up;
    if (c == 0x10 || c == 0x11 || c == 0x12 || c == 0x5B || c == 0x5C ||
        (c >= 0xA0 && c <= 0xA5)) {
      std::lock_guard lock(mod_mu);
      const std::uint64_t now = side_flags();
      for (const auto& [name, d] : modifier_key_changes(reported_flags, now)) {
        GrabEvent e;
        e.kind = GrabEvent::Kind::key;
        e.key = std::string(name);
        e.down = d;
        out.push_back(e);
      }
      reported_flags = now;
      return out;
    }
    GrabEvent e;
    e.kind = GrabEvent::Kind::key;
    e.down = down;
    if (c < 256) {
      e.repeat = down && pressed.test(c);
      pressed.set(c, down);
    }
    if (c == 0x14 && down) caps = !caps;
    static constexpr std::pair<std::uint16_t, std::string_view> kNames[] = {
        {0x08, "Backspace"}, {0x09, "Tab"},      {0x0D, "Enter"},      {0x14, "CapsLock"},
        {0x1B, "Escape"},    {0x20, " "},        {0x21, "PageUp"},     {0x22, "PageDown"},
        {0x23, "End"},       {0x24, "Home"},     {0x25, "ArrowLeft"},  {0x26, "ArrowUp"},
        {0x27, "ArrowRight"}, {0x28, "ArrowDown"}, {0x2E, "Delete"}};
    for (const auto& [code, name] : kNames) {
      if (code == c) e.key = std::string(name);
    }
    if (c >= 0x70 && c <= 0x83) e.key = "F" + std::to_string(c - 0x70 + 1);
    if (!e.key && input) {
      auto text =
          input->key_text(c, r.make_code, side_flags() | (caps ? platform::kModCaps : 0));
      // Exactly one character.
      if (text && !text->empty()) {
        std::size_t chars = 0;
        for (unsigned char ch : *text) chars += (ch & 0xC0) != 0x80 ? 1 : 0;
        if (chars == 1) e.key = *text;
      }
    }
    out.push_back(std::move(e));
    return out;
  }

  int on_record(const platform::HoldRecord& r) {
    if (r.kind == platform::HoldRecord::Kind::key) {
      const auto& k = r.key;
      int bit = -1;
      if (k.vkey == 0x10) bit = k.make_code == 0x36 ? 1 : 0;
      if (k.vkey == 0x11) bit = k.extended ? 3 : 2;
      if (k.vkey == 0x12) bit = k.extended ? 5 : 4;
      if (k.vkey >= 0xA0 && k.vkey <= 0xA5) bit = k.vkey - 0xA0;
      if (k.vkey == 0x5B) bit = 6;
      if (k.vkey == 0x5C) bit = 7;
      if (bit >= 0) {
        if (k.key_up) {
          sides = static_cast<std::uint8_t>(sides & ~(1u << bit));
        } else {
          sides = static_cast<std::uint8_t>(sides | (1u << bit));
        }
      }
      const std::uint64_t flags = side_flags();
      std::vector<GrabEvent> events;
      if (!r.injected) events = translate_key(k);
      const std::uint8_t verdict = deliver(events, flags, r.injected);
      if (events.empty() && !r.injected && active.load()) {
        swallowed++;
        return 0;
      }
      return verdict;
    }
    const std::uint64_t flags = side_flags();
    std::vector<GrabEvent> events;
    if (!r.injected) {
      if (r.kind == platform::HoldRecord::Kind::move) {
        GrabEvent e;
        e.kind = GrabEvent::Kind::move;
        e.dx = r.dx;
        e.dy = r.dy;
        events.push_back(e);
      } else if (r.button >= 4 && r.button <= 7) {
        if (r.down) {
          const std::uint32_t lines = input ? std::min<std::uint32_t>(input->wheel_lines(), 12) : 3;
          const double notch = (r.button == 4 || r.button == 7) ? 1.0 : -1.0;
          const double amount = notch * (lines == 0 ? 3 : lines) * 16.0;
          GrabEvent e;
          e.kind = GrabEvent::Kind::scroll;
          if (r.button <= 5) {
            e.dy = amount;
          } else {
            e.dx = -amount;
          }
          events.push_back(e);
        }
      } else {
        static constexpr std::uint8_t kButtons[] = {0, 1, 3, 2, 0, 0, 0, 0, 4, 5};
        if (r.button < 10 && kButtons[r.button] != 0) {
          GrabEvent e;
          e.kind = GrabEvent::Kind::button;
          e.button = kButtons[r.button];
          e.down = r.down;
          events.push_back(e);
        }
      }
    }
    const bool was_active = active.load();
    const std::uint8_t verdict = deliver(events, flags, r.injected);
    if (r.kind == platform::HoldRecord::Kind::move && !r.injected && was_active) {
      if (verdict != 0) swallowed++;
      return 0;
    }
    return verdict;
  }
};

std::variant<std::shared_ptr<InputGrab>, GrabRefusal> InputGrab::hold(
    const GrabSystem& sys, GrabSink sink, std::optional<std::chrono::microseconds> limit) {
  auto core = std::make_shared<Core>();
  if (limit) core->limit_us = limit->count();
  core->sink = std::move(sink);
  core->input = sys.input;
  core->link = sys.link;
  if (sys.input) core->caps = sys.input->keyboard_state().caps;
  std::shared_ptr<InputGrab> grab(new InputGrab());
  grab->core_ = core;
  if (!sys.holder) return GrabRefusal::not_allowed;
  auto hold = sys.holder->hold(
      [core](const platform::HoldRecord& r) { return core->on_record(r); },
      [core] { return core->active.load(); });
  if (!hold.ok()) {
    core->active = false;
    return GrabRefusal::not_allowed;
  }
  grab->hold_ = std::move(hold.value());
  try {
    grab->watchdog_ = base::OwnedThread(
        "roam-watchdog", [core, tick = sys.tick, wedged = sys.wedged.count(),
                          idle = sys.idle.count()](const base::CancelToken& token) {
          while (core->active.load()) {
            if (token.wait_for(tick)) return;
            if (!core->active.load()) return;
            const std::int64_t now = micros_since(core->started);
            const std::int64_t ds = core->delivery_started, df = core->delivery_finished;
            if (ds > df && now - ds > wedged) {
              core->release(GrabEnd::wedged);
            } else if (now - core->last_input > idle) {
              core->release(GrabEnd::idle);
            } else if (core->limit_us && now >= *core->limit_us) {
              core->release(GrabEnd::deadline);
            } else if (core->link) {
              core->link->relink();
            }
          }
        });
  } catch (const std::exception&) {
    core->release(GrabEnd::dropped);
    return GrabRefusal::no_way_back;
  }
  if (core->link && !core->link->link()) {
    log::warn(kGrabLog, "roam: holding the input, but the cursor would not stay still");
  }
  log::info(kGrabLog, "roam: holding this machine's input");
  return grab;
}

InputGrab::~InputGrab() {
  if (core_) core_->release(GrabEnd::dropped);
  watchdog_.stop();
  hold_.reset();
}

void InputGrab::release(GrabEnd reason) { core_->release(reason); }

std::optional<GrabEnd> InputGrab::end_reason() const {
  std::lock_guard lock(core_->end_mu);
  return core_->end;
}

GrabEnd InputGrab::finish() {
  release(GrabEnd::dropped);
  return end_reason().value_or(GrabEnd::dropped);
}

bool InputGrab::active() const { return core_->active.load(); }
std::uint64_t InputGrab::swallowed() const { return core_->swallowed.load(); }

double InputGrab::remaining() const {
  if (!core_->limit_us) return 0;
  const double left = static_cast<double>(*core_->limit_us - micros_since(core_->started)) / 1e6;
  return std::max(0.0, left);
}

std::uint8_t InputGrab::deliver(const std::vector<GrabEvent>& events, std::uint64_t flags,
                                bool injected) {
  return core_->deliver(events, flags, injected);
}

std::optional<std::string> GrabTryOut::start(double seconds) {
  std::lock_guard lock(slot_mu_);
  if (slot_ && slot_->active()) return std::string(grab_refusal_text(GrabRefusal::already_held));
  if (!(seconds >= 1)) seconds = 1;  // NaN too
  seconds = std::min(seconds, 60.0);
  auto held = InputGrab::hold(
      sys_, [](const GrabEvent&) -> std::uint8_t { return 0; },
      std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1'000'000)));
  if (auto* refusal = std::get_if<GrabRefusal>(&held)) {
    log::warn(kGrabLog, "roam: not holding the input — {}", grab_refusal_text(*refusal));
    return std::string(grab_refusal_text(*refusal));
  }
  if (slot_) slot_->release(GrabEnd::dropped);
  slot_ = std::get<std::shared_ptr<InputGrab>>(std::move(held));
  std::lock_guard last(last_mu_);
  last_end_.reset();
  return std::nullopt;
}

void GrabTryOut::finish_locked() {
  auto grab = std::move(slot_);
  if (!grab) return;
  const std::uint64_t swallowed = grab->swallowed();
  const GrabEnd end = grab->finish();
  grab.reset();
  std::lock_guard last(last_mu_);
  last_end_ = end;
  last_swallowed_ = swallowed;
}

void GrabTryOut::stop() {
  std::lock_guard lock(slot_mu_);
  finish_locked();
}

json::Value GrabTryOut::state() {
  std::lock_guard lock(slot_mu_);
  json::Value v = json::Value::object();
  v["supported"] = true;
  if (slot_ && slot_->active()) {
    v["armed"] = true;
    v["swallowed"] = slot_->swallowed();
    v["remaining"] = slot_->remaining();
    v["ended"] = nullptr;
    return v;
  }
  if (slot_) finish_locked();
  std::lock_guard last(last_mu_);
  v["armed"] = false;
  v["swallowed"] = last_end_ ? last_swallowed_ : 0;
  v["remaining"] = 0;
  if (last_end_) {
    v["ended"] = std::string(grab_end_text(*last_end_));
  } else {
    v["ended"] = nullptr;
  }
  return v;
}

bool MouseLink::link() {
  std::lock_guard flag(flag_mu_);
  if (linked_) return true;
  linked_ = true;
  if (!pin_) return false;
  auto at = pin_->cursor_position();
  if (!at.ok()) return false;
  std::lock_guard point(point_mu_);
  point_ = at.value();
  return pin_->confine(*point_).ok();
}

void MouseLink::relink() {
  std::lock_guard flag(flag_mu_);
  if (!linked_ || !pin_) return;
  std::lock_guard point(point_mu_);
  if (point_) (void)pin_->confine(*point_);
}

void MouseLink::unlink() {
  std::lock_guard flag(flag_mu_);
  if (!linked_) return;
  linked_ = false;
  {
    std::lock_guard point(point_mu_);
    point_.reset();
  }
  if (pin_) pin_->lift();
}

bool MouseLink::linked() const {
  std::lock_guard flag(flag_mu_);
  return linked_;
}

}  // namespace orvane::local_input
