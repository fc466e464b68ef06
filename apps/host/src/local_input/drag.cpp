#include "local_input/drag.hpp"

#include <cmath>
#include <future>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/pointer_input/pointer_input.hpp"

namespace orvane::local_input {
namespace {
constexpr std::string_view kDragLog = "orvane::desk";
constexpr auto kProxyAnswerWait = std::chrono::seconds(2);
constexpr auto kPressWait = std::chrono::seconds(2);

struct ProxySlot {
  std::mutex mu;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<PressLatch> latch;
  std::uint32_t window = 0;
  std::function<Status(double, double)> press;
  std::function<bool()> button_held;
  std::shared_ptr<std::atomic<bool>> held_start;
  // Threads of proxies, kept until the next open or the end of the process (a thread ends
  // by itself once its drag is over or it was called off).
  struct Thread {
    std::shared_ptr<std::atomic<bool>> done;
    base::OwnedThread thread;
  };
  std::vector<Thread> threads;
  // Joins the threads that have ended (under the lock).
  void prune() {
    std::erase_if(threads, [](const Thread& t) { return t.done->load(); });
  }
};

ProxySlot& proxy_slot() {
  static auto* slot = new ProxySlot();
  return *slot;
}

}  // namespace

std::vector<LocalOfferItem> run_drag_peek(const DragPeeker& peek) {
  std::vector<LocalOfferItem> items;
  auto got = peek();
  if (!got.ok()) {
    log::debug(kDragLog, "roam: the drag peek did not go up: {}", got.error().text());
    return items;
  }
  const auto& r = got.value();
  if (!r.hit) {
    log::debug(kDragLog, "roam: the drag never hit-tested the peek ms={} nudges={}", r.took.count(),
               r.nudges);
    return items;
  }
  if (r.uri_list) {
    for (const auto& path : paths_of_uri_list(*r.uri_list)) {
      if (auto item = local_file_offer_item(path)) items.push_back(std::move(*item));
    }
  }
  if (items.empty()) {
    log::debug(kDragLog, "roam: the drag hit-tested the peek and carried no file ms={}", r.took.count());
  } else {
    log::debug(kDragLog, "roam: the drag hit-tested the peek ms={}", r.took.count());
  }
  return items;
}

std::vector<LocalOfferItem> run_drag_peek() {
  return run_drag_peek([] { return platform::x11_drag_peek(); });
}

void cancel_held_drag() {
  auto held = platform::x11_cancel_held_drag();
  if (!held.ok()) {
    log::debug(kDragLog, "roam: the thread holding the mouse would not take the cancel");
  } else if (!held.value()) {
    log::debug(kDragLog, "roam: nothing holds the mouse, so there is no drag to call off");
  }
}

void PressLatch::settle(State state) {
  std::lock_guard lock(mu_);
  if (state_ != State::waiting) return;
  state_ = state;
  cv_.notify_all();
}

bool PressLatch::is_waiting() const {
  std::lock_guard lock(mu_);
  return state_ == State::waiting;
}

std::optional<std::string> PressLatch::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [this] { return state_ != State::waiting; });
  if (state_ == State::pressed) return std::nullopt;
  if (state_ == State::cancelled) return "the drag proxy was cancelled before its press";
  state_ = State::cancelled;
  cv_.notify_all();
  return "the drag proxy did not receive its press in time";
}

DragProxySystem x11_drag_proxy_system() {
  DragProxySystem sys;
  sys.run = [](const platform::DragProxyHooks& hooks) { return platform::run_x11_drag_proxy(hooks); };
  sys.press = [](double x, double y) -> Status {
    auto input = platform::xtest_pointer_input();
    if (!input.ok()) return input.error();
    const platform::PointerPoint at{static_cast<std::int32_t>(std::lround(x)),
                                    static_cast<std::int32_t>(std::lround(y))};
    if (auto moved = input.value()->move_pointer(at); !moved.ok()) return moved;
    return input.value()->press_button(1, true);
  };
  sys.button_held = [] {
    auto held = platform::x11_left_button_held();
    return held.ok() && held.value();
  };
  return sys;
}

std::optional<std::string> open_drag_proxy(std::vector<OfferedBlob> blobs, FetchFile fetch,
                                           OpenReader open_reader,
                                           const std::filesystem::path& staging,
                                           DragProxySystem sys) {
  (void)open_reader;  // a drop on X11 takes files: they are fetched and staged
  if (blobs.empty()) return std::string("nothing to drag");
  close_drag_proxy();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto held_start = std::make_shared<std::atomic<bool>>(false);
  auto latch = std::make_shared<PressLatch>();
  auto promise = std::make_shared<ClipboardPromise>();
  promise->blobs = std::move(blobs);
  promise->fetch = std::move(fetch);
  promise->staging = staging;
  promise->staged.resize(promise->blobs.size());
  struct Reply {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::uint32_t> window;
    std::optional<std::string> error;
    bool ended = false;
  };
  auto reply = std::make_shared<Reply>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto tell = [reply](auto&& set) {
    std::lock_guard lock(reply->mu);
    set(*reply);
    reply->cv.notify_all();
  };
  base::OwnedThread thread;
  try {
    thread = base::OwnedThread("orvane-roam-drag", [=](const base::CancelToken&) {
      platform::DragProxyHooks hooks;
      hooks.up = [&](std::uint32_t w) { tell([w](Reply& r) { r.window = w; }); };
      hooks.cancelled = [cancel] { return cancel->load(); };
      hooks.held_start = [held_start] { return held_start->load(); };
      hooks.pressed = [latch] {
        if (!latch->is_waiting()) return false;
        log::debug(kDragLog, "roam: the arriving press landed in the proxy");
        latch->settle(PressLatch::State::pressed);
        return true;
      };
      hooks.uri_list = [promise]() -> std::optional<std::string> {
        std::string text;
        for (std::size_t i = 0; i < promise->blobs.size(); ++i) {
          auto path = fetch_promised_file(*promise, i);
          if (!path) return std::nullopt;
          text += file_uri(*path) + "\r\n";
        }
        return text;
      };
      auto ended = sys.run(hooks);
      latch->settle(PressLatch::State::cancelled);
      done->store(true);
      if (!ended.ok()) {
        tell([&](Reply& r) {
          r.error = ended.error().text();
          r.ended = true;
        });
        return;
      }
      if (ended.value().started) {
        log::debug(kDragLog, "roam: the arriving drag ended ({})",
                   ended.value().dropped ? "dropped" : "nothing took it");
      }
      tell([](Reply& r) { r.ended = true; });
    });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  std::unique_lock lock(reply->mu);
  reply->cv.wait_for(lock, kProxyAnswerWait,
                     [&] { return reply->window || reply->error || reply->ended; });
  if (reply->window) {
    ProxySlot& slot = proxy_slot();
    std::lock_guard slot_lock(slot.mu);
    slot.cancel = cancel;
    slot.latch = latch;
    slot.window = *reply->window;
    slot.press = sys.press;
    slot.button_held = sys.button_held;
    slot.held_start = held_start;
    slot.prune();
    slot.threads.push_back({done, std::move(thread)});
    return std::nullopt;
  }
  cancel->store(true);
  std::optional<std::string> error = reply->error;
  lock.unlock();
  {
    ProxySlot& slot = proxy_slot();
    std::lock_guard slot_lock(slot.mu);
    slot.prune();
    slot.threads.push_back({done, std::move(thread)});
  }
  if (error) return error;
  return std::string("the proxy did not go up in time");
}

std::optional<std::string> press_into_drag_proxy(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    return std::string("the returning drag has no valid position");
  }
  std::shared_ptr<PressLatch> latch;
  std::function<Status(double, double)> press;
  std::function<bool()> button_held;
  std::shared_ptr<std::atomic<bool>> held_start;
  {
    ProxySlot& slot = proxy_slot();
    std::lock_guard lock(slot.mu);
    if (!slot.latch) return std::string("there is no drag proxy to resume");
    latch = slot.latch;
    press = slot.press;
    button_held = slot.button_held;
    held_start = slot.held_start;
  }
  if (button_held && held_start && latch->is_waiting() && button_held()) {
    log::debug(kDragLog, "roam: the drag starts from the button held here");
    held_start->store(true);
    latch->settle(PressLatch::State::pressed);
    return std::nullopt;
  }
  if (!press || !press(x, y).ok()) {
    close_drag_proxy();
    return std::string("the returning drag's press was refused");
  }
  auto error = latch->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kPressWait));
  if (error) close_drag_proxy();
  return error;
}

void close_drag_proxy() {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<PressLatch> latch;
  {
    ProxySlot& slot = proxy_slot();
    std::lock_guard lock(slot.mu);
    cancel = std::move(slot.cancel);
    latch = std::move(slot.latch);
    slot.window = 0;
    slot.press = nullptr;
    slot.button_held = nullptr;
    slot.held_start.reset();
  }
  if (cancel) cancel->store(true);
  if (latch) latch->settle(PressLatch::State::cancelled);
}

bool drag_proxy_is_open() {
  ProxySlot& slot = proxy_slot();
  std::lock_guard lock(slot.mu);
  return slot.latch != nullptr;
}

std::optional<std::pair<double, double>> pointer_position_now() {
  auto input = platform::xtest_pointer_input();
  if (!input.ok()) return std::nullopt;
  auto at = input.value()->pointer_position();
  if (!at.ok()) return std::nullopt;
  return std::pair<double, double>(at.value().x, at.value().y);
}

}  // namespace orvane::local_input
