// The AT-SPI reading of the focused element. Every call to the bus runs on the process's
// AT-SPI worker thread; callers hand it a request and wait for the answer.
#include <atspi/atspi-constants.h>

#include <chrono>
#include <memory>
#include <optional>

#include "orvane/base/log.hpp"
#include "platform/a11y_focus/a11y_focus.hpp"
#include "platform/a11y_focus/linux/atspi_facts.hpp"
#include "platform/atspi/atspi_worker.hpp"

namespace orvane::platform {
namespace {

using atspi::Bus;
using atspi::Ref;

constexpr std::string_view kAtspiFocusLinuxLog = "orvane::a11y_focus::imp";
// How long a caller waits for the AT-SPI thread's answer.
constexpr auto kAnswerWait = std::chrono::milliseconds(1500);

class AtspiFocusProbe : public FocusProbe {
 public:
  AtspiFocusProbe() : worker_(atspi::Worker::get()) {
    if (!worker_.usable()) {
      log::debug(kAtspiFocusLinuxLog, "no accessibility bus; the focused element cannot be read");
      return;
    }
    worker_.run([this](Bus& bus) { listen(bus); }, kAnswerWait);
  }

  FocusedElement focused_element() override {
    if (!worker_.usable()) return {};
    struct Answer {
      FocusedElement element;
    };
    auto answer = std::make_shared<Answer>();
    if (!worker_.run([this, answer](Bus& bus) { answer->element = read_focus(bus); },
                     kAnswerWait)) {
      return {};
    }
    return answer->element;
  }

 private:
  // On the worker thread: follows focus announcements.
  void listen(Bus& bus) {
    const bool followed = bus.follow_state_changes("focused", [this](const Ref& source, bool set) {
      if (set) {
        focused_ = source;
      } else if (focused_ && *focused_ == source) {
        focused_.reset();
      }
    });
    if (!followed) log::warn(kAtspiFocusLinuxLog, "could not follow focus changes");
  }

  // The focused element of the active window, searched when no announcement was seen
  // (focus that was set before we started listening).
  static std::optional<Ref> search_focus(Bus& bus) {
    const Ref desktop = Bus::desktop();
    const int apps = bus.child_count(desktop);
    for (int i = 0; i < apps; ++i) {
      const Ref app = bus.child_at(desktop, i);
      if (!app) continue;
      const int windows = bus.child_count(app);
      for (int w = 0; w < windows; ++w) {
        const Ref win = bus.child_at(app, w);
        if (!win || !bus.states(win).has(ATSPI_STATE_ACTIVE)) continue;
        if (Ref found = bus.first_with_state(win, ATSPI_STATE_FOCUSED)) return found;
      }
    }
    return std::nullopt;
  }

  FocusedElement read_focus(Bus& bus) {
    if (focused_ && !bus.states(*focused_).has(ATSPI_STATE_FOCUSED)) focused_.reset();
    if (!focused_) focused_ = search_focus(bus);
    if (!focused_) return {};
    const Ref a = *focused_;

    atspi::ElementFacts facts;
    if (auto role = bus.role(a); role && *role != ATSPI_ROLE_INVALID) facts.role = *role;
    const atspi::States states = bus.states(a);
    facts.editable_state = states.has(ATSPI_STATE_EDITABLE);
    facts.read_only_state = states.has(ATSPI_STATE_READ_ONLY);
    if (auto r = bus.extents(a)) {
      facts.extents = FocusRect{static_cast<double>(r->x), static_cast<double>(r->y),
                                static_cast<double>(r->width), static_cast<double>(r->height)};
    }
    if (auto pid = bus.process_id(a)) facts.process = *pid;
    return atspi::classify(facts);
  }

  atspi::Worker& worker_;
  std::optional<Ref> focused_;  // touched on the AT-SPI thread only
};

}  // namespace

std::shared_ptr<FocusProbe> atspi_focus_probe() {
  // One connection per process, kept until the process ends (its thread never stops,
  // so the object is never destroyed).
  static auto* probe = new std::shared_ptr<FocusProbe>(std::make_shared<AtspiFocusProbe>());
  return *probe;
}

}  // namespace orvane::platform
