// Global shortcuts against the test display: chords typed with xdotool reach the handler
// once per press and release, and a chord another program holds cannot be registered.
#include <gtest/gtest.h>
// After gtest: Xlib defines macros (None, Bool, Status) that gtest's names would meet.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status
#undef None
#undef Bool

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shortcuts/linux/x11_shortcuts.hpp"

namespace orvane::platform::shortcuts {
namespace {

using namespace std::chrono_literals;

class Seen {
 public:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(s));
    cv_.notify_all();
  }
  // Waits until `n` items arrived (up to 5 s), then a little longer for stray ones.
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return items_.size() >= n; });
    lock.unlock();
    std::this_thread::sleep_for(300ms);
    lock.lock();
    return items_;
  }
  // What arrived within one second (for checks that nothing does).
  std::vector<std::string> settle() {
    std::this_thread::sleep_for(1s);
    std::lock_guard lock(mu_);
    return items_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    items_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

void type(const std::string& keys) {
  ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
}

TEST(X11GlobalShortcuts, ATypedChordIsPressedAndReleasedOnce) {
  auto service = x11_global_shortcuts();
  ASSERT_TRUE(service.ok()) << service.error_text();
  Seen seen;
  (*service)->set_handler([&](const Accelerator& a, KeyState st) {
    seen.add(accelerator_text(a) + (st == KeyState::pressed ? " down" : " up"));
  });
  auto chord = *parse_accelerator("CmdOrCtrl+Alt+K");
  ASSERT_TRUE((*service)->register_shortcut(chord).ok());
  EXPECT_TRUE((*service)->is_registered(chord));

  type("ctrl+alt+k");
  EXPECT_EQ(seen.wait(2), (std::vector<std::string>{"Ctrl+Alt+K down", "Ctrl+Alt+K up"}));

  // Other modifiers, or the key alone, are other chords.
  seen.clear();
  type("ctrl+k alt+k k");
  EXPECT_TRUE(seen.settle().empty());

  // Caps Lock on does not matter.
  seen.clear();
  type("Caps_Lock ctrl+alt+k Caps_Lock");
  EXPECT_EQ(seen.wait(2), (std::vector<std::string>{"Ctrl+Alt+K down", "Ctrl+Alt+K up"}));

  ASSERT_TRUE((*service)->unregister_shortcut(chord).ok());
  seen.clear();
  type("ctrl+alt+k");
  EXPECT_TRUE(seen.settle().empty());
}

TEST(X11GlobalShortcuts, AChordHeldByAnotherProgramIsRefused) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode j = XKeysymToKeycode(other, XK_j);
  XGrabKey(other, j, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  auto service = x11_global_shortcuts();
  ASSERT_TRUE(service.ok()) << service.error_text();
  auto held = (*service)->register_shortcut(*parse_accelerator("Ctrl+Alt+J"));
  ASSERT_FALSE(held.ok());
  EXPECT_EQ(held.error_text(), "the shortcut Ctrl+Alt+J is held by another program");
  EXPECT_TRUE(held.error().is(base::ErrorKind::denied));
  EXPECT_FALSE((*service)->is_registered(*parse_accelerator("Ctrl+Alt+J")));

  // Once the other program lets go, the chord can be had.
  XUngrabKey(other, j, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  EXPECT_TRUE((*service)->register_shortcut(*parse_accelerator("Ctrl+Alt+J")).ok());
  XCloseDisplay(other);
}

}  // namespace
}  // namespace orvane::platform::shortcuts
