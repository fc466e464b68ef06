#include <condition_variable>
#include <deque>
#include <map>
#include <variant>

#include "orvane/base/log.hpp"
#include "platform/local_input/raw_input.hpp"

namespace orvane::platform {

namespace {
using AnyRecord = std::variant<RawMouseRecord, RawKeyRecord>;

struct Feed {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<AnyRecord> records;
  bool mouse = true;
};
}  // namespace

struct MemoryRawInput::Shared {
  mutable std::mutex mu;
  std::vector<std::weak_ptr<Feed>> feeds;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor = std::pair{0, 0};
  KeyboardState keyboard;
  bool button_held = false;
  bool refuse = false;
  std::map<std::uint16_t, std::pair<std::string, std::string>> texts;

  void push(const AnyRecord& r, bool mouse) {
    std::lock_guard lock(mu);
    for (auto& w : feeds) {
      auto f = w.lock();
      if (!f || f->mouse != mouse) continue;
      {
        std::lock_guard fl(f->mu);
        f->records.push_back(r);
      }
      f->cv.notify_all();
    }
  }

  std::unique_ptr<RawInputWatch> subscribe(std::string_view label, bool mouse,
                                           RawMouseHandler on_mouse, RawKeyHandler on_key) {
    auto feed = std::make_shared<Feed>();
    feed->mouse = mouse;
    {
      std::lock_guard lock(mu);
      if (refuse) {
        log::warn("orvane::input", "{} watch unavailable (raw input would not register)", label);
        return nullptr;
      }
      feeds.push_back(feed);
    }
    auto stop = std::make_shared<std::atomic<bool>>(false);
    base::OwnedThread thread(
        "orvane-" + std::string(label) + "-watch",
        [feed, stop, on_mouse = std::move(on_mouse),
         on_key = std::move(on_key)](const base::CancelToken& token) {
          while (!stop->load() && !token.cancelled()) {
            std::deque<AnyRecord> batch;
            {
              std::unique_lock lock(feed->mu);
              feed->cv.wait_for(lock, std::chrono::milliseconds(8),
                                [&] { return !feed->records.empty(); });
              batch.swap(feed->records);
            }
            for (const auto& r : batch) {
              if (const auto* m = std::get_if<RawMouseRecord>(&r)) {
                if (on_mouse) on_mouse(*m);
              } else if (const auto* k = std::get_if<RawKeyRecord>(&r)) {
                if (on_key && k->vkey != 0 && k->vkey != 0xFF) on_key(*k);
              }
            }
          }
        });
    return std::make_unique<RawInputWatch>(stop, std::move(thread));
  }
};

MemoryRawInput::MemoryRawInput() : shared_(std::make_shared<Shared>()) {}
MemoryRawInput::~MemoryRawInput() = default;

void MemoryRawInput::push_mouse(const RawMouseRecord& record) { shared_->push(record, true); }
void MemoryRawInput::push_key(const RawKeyRecord& record) { shared_->push(record, false); }

void MemoryRawInput::set_cursor(std::optional<std::pair<std::int32_t, std::int32_t>> at) {
  std::lock_guard lock(shared_->mu);
  shared_->cursor = at;
}
void MemoryRawInput::set_keyboard_state(KeyboardState state) {
  std::lock_guard lock(shared_->mu);
  shared_->keyboard = state;
}
void MemoryRawInput::set_mouse_button_held(bool held) {
  std::lock_guard lock(shared_->mu);
  shared_->button_held = held;
}
void MemoryRawInput::refuse_subscriptions(bool refuse) {
  std::lock_guard lock(shared_->mu);
  shared_->refuse = refuse;
}
std::size_t MemoryRawInput::watchers() const {
  std::lock_guard lock(shared_->mu);
  std::size_t n = 0;
  for (const auto& w : shared_->feeds) n += w.expired() ? 0 : 1;
  return n;
}
void MemoryRawInput::set_key_text(std::uint16_t vkey, std::string plain, std::string shifted) {
  std::lock_guard lock(shared_->mu);
  shared_->texts[vkey] = {std::move(plain), std::move(shifted)};
}

std::unique_ptr<RawInputWatch> MemoryRawInput::subscribe_mouse(std::string_view label,
                                                               RawMouseHandler handler) {
  return shared_->subscribe(label, true, std::move(handler), {});
}
std::unique_ptr<RawInputWatch> MemoryRawInput::subscribe_keys(std::string_view label,
                                                              RawKeyHandler handler) {
  return shared_->subscribe(label, false, {}, std::move(handler));
}
std::optional<std::pair<std::int32_t, std::int32_t>> MemoryRawInput::cursor_position() {
  std::lock_guard lock(shared_->mu);
  return shared_->cursor;
}
KeyboardState MemoryRawInput::keyboard_state() {
  std::lock_guard lock(shared_->mu);
  return shared_->keyboard;
}
bool MemoryRawInput::mouse_button_held() {
  std::lock_guard lock(shared_->mu);
  return shared_->button_held;
}
std::optional<std::string> MemoryRawInput::key_text(std::uint16_t vkey, std::uint16_t,
                                                    std::uint64_t mods) {
  std::lock_guard lock(shared_->mu);
  bool shift = (mods & kModShift) != 0;
  if (auto it = shared_->texts.find(vkey); it != shared_->texts.end()) {
    const auto& t = shift ? it->second.second : it->second.first;
    if (t.empty()) return std::nullopt;
    return t;
  }
  if (vkey >= 0x41 && vkey <= 0x5A) {
    if ((mods & kModCaps) != 0) shift = !shift;
    return std::string(1, static_cast<char>((shift ? 'A' : 'a') + (vkey - 0x41)));
  }
  if (vkey >= 0x30 && vkey <= 0x39) return std::string(1, static_cast<char>(vkey));
  return std::nullopt;
}

}  // namespace orvane::platform
