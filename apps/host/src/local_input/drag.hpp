// Drags between machines, this machine's half: the peek that learns which files a local
// drag carries when it leaves the screen, and calling off a drag that the pointer took
// to another machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local_input/clipboard.hpp"
#include "platform/local_input/drag.hpp"

namespace orvane::local_input {

using DragPeeker = std::function<Result<platform::DragPeekResult>()>;

// The body of the peek thread ("orvane-roam-peek"): the files of the drag under the
// pointer; none when no drag hit-tested the peek, when it carried no file, or on failure.
std::vector<LocalOfferItem> run_drag_peek(const DragPeeker& peek);
std::vector<LocalOfferItem> run_drag_peek();

// Calls off the drag of whatever application holds the pointer; only logs.
void cancel_held_drag();

// Shared by the proxy's opener, its thread and the proxy slot: waiting (0) until the
// arriving press lands (1) or the proxy is called off (2); the first change is final.
class PressLatch {
 public:
  enum class State : std::uint8_t { waiting = 0, pressed = 1, cancelled = 2 };
  void settle(State state);
  bool is_waiting() const;
  // Nothing once pressed; else "the drag proxy was cancelled before its press", or, when
  // still waiting after `timeout` (then cancelled), "the drag proxy did not receive its
  // press in time".
  std::optional<std::string> wait(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::waiting;
};

// What the proxy runs with: the window's run (the X11 one by default) and the press
// injected into it.
struct DragProxySystem {
  std::function<Result<platform::DragProxyEnd>(const platform::DragProxyHooks&)> run;
  std::function<Status(double x, double y)> press;
  // Whether the hand already holds the left button here: then no press is injected and the
  // proxy starts from the held button.
  std::function<bool()> button_held;
};
DragProxySystem x11_drag_proxy_system();

// Opens the proxy for a drag of a peer's blobs arriving with the button held; the files
// are fetched and staged under `staging` when a target asks for them. Blocks at most about
// 2 s; an error text on failure. Closes any earlier proxy first.
std::optional<std::string> open_drag_proxy(std::vector<OfferedBlob> blobs, FetchFile fetch,
                                           OpenReader open_reader,
                                           const std::filesystem::path& staging,
                                           DragProxySystem sys = x11_drag_proxy_system());
// Injects the arriving press at (x, y) and waits (at most about 2 s) until it landed; when
// the hand already holds the left button, the proxy is told to start from it instead.
std::optional<std::string> press_into_drag_proxy(double x, double y);
void close_drag_proxy();
bool drag_proxy_is_open();
// Where this machine's pointer is, in screen pixels; none when it cannot be read.
std::optional<std::pair<double, double>> pointer_position_now();

}  // namespace orvane::local_input
