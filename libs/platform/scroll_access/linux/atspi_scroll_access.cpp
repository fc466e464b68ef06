// Scroll positions through AT-SPI. A scrollable element (a scroll pane, a document) shows
// its position through its scroll bars: children of role scroll bar, vertical or
// horizontal by their state, whose value runs from their minimum to their maximum. Every
// call to the bus runs on the process's AT-SPI thread.
#include <atspi/atspi-constants.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "orvane/base/log.hpp"
#include "platform/atspi/atspi_worker.hpp"
#include "platform/screen/screen.hpp"
#include "platform/scroll_access/scroll_access.hpp"

namespace orvane::platform {
namespace {

constexpr std::string_view kTarget = "orvane::platform::scroll_access";
constexpr auto kAnswerWait = std::chrono::milliseconds(3000);
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxWindows = 60;

using atspi::Bus;
using atspi::Ref;

std::optional<ElementRect> extents_of(Bus& bus, const Ref& a) {
  auto r = bus.extents(a);
  if (!r) return std::nullopt;
  return ElementRect{static_cast<double>(r->x), static_cast<double>(r->y),
                     static_cast<double>(r->width), static_cast<double>(r->height)};
}

bool overlaps(const ElementRect& a, const ScreenRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The accessible object of a top-level window: among the applications of the window's
// process, the top-level object with the window's title whose rectangle meets the
// window's; failing the title, the one whose rectangle meets it.
Ref window_object(Bus& bus, const TopLevelWindow& window) {
  const Ref desktop = Bus::desktop();
  Ref best;
  int best_score = 0;
  const int apps = bus.child_count(desktop);
  for (int i = 0; i < apps; ++i) {
    const Ref app = bus.child_at(desktop, i);
    if (!app) continue;
    if (window.process_id != 0) {
      const auto pid = bus.process_id(app);
      if (!pid || *pid != window.process_id) continue;
    }
    const int windows = bus.child_count(app);
    for (int w = 0; w < windows; ++w) {
      const Ref top = bus.child_at(app, w);
      if (!top) continue;
      auto rect = extents_of(bus, top);
      const bool meets = rect && overlaps(*rect, window.rect);
      if (!meets) continue;
      const int score = (bus.name(top).value_or("") == window.title ? 2 : 0) + 1;
      if (score > best_score) {
        best_score = score;
        best = top;
      }
    }
  }
  return best;
}

// The scroll bar of an element along an axis, with its range: none when the element has
// none or the bar has no range (the content fits).
struct Bar {
  Ref object;
  atspi::ValueRange range;
};
std::optional<Bar> scroll_bar(Bus& bus, const Ref& element, ScrollAxis axis) {
  const int n = bus.child_count(element);
  for (int i = 0; i < n; ++i) {
    const Ref child = bus.child_at(element, i);
    if (!child || bus.role(child) != ATSPI_ROLE_SCROLL_BAR) continue;
    const atspi::States states = bus.states(child);
    bool vertical = states.has(ATSPI_STATE_VERTICAL);
    bool horizontal = states.has(ATSPI_STATE_HORIZONTAL);
    if (!vertical && !horizontal) {
      auto r = extents_of(bus, child);
      if (!r) continue;
      vertical = r->height > r->width;
      horizontal = !vertical;
    }
    if ((axis == ScrollAxis::vertical) != vertical) continue;
    auto range = bus.value(child);
    if (!range || !(range->max > range->min)) continue;
    return Bar{child, *range};
  }
  return std::nullopt;
}

std::optional<double> fraction_of(const Bar& bar) {
  const atspi::ValueRange& r = bar.range;
  return std::clamp((r.current - r.min) / (r.max - r.min), 0.0, 1.0);
}

Ref follow_path(Bus& bus, Ref from, const std::vector<std::uint32_t>& path) {
  for (std::uint32_t index : path) {
    if (!from) return {};
    if (static_cast<int>(index) >= bus.child_count(from)) return {};
    from = bus.child_at(from, static_cast<int>(index));
  }
  return from;
}

class AtspiScrollAccess : public ScrollAccess {
 public:
  explicit AtspiScrollAccess(std::shared_ptr<ScreenSystem> screen) : screen_(std::move(screen)) {}

  std::optional<ScrollElement> resolve(std::uint32_t window, std::string_view path,
                                       ScrollAxis axis) override {
    auto top = screen_->window(window);
    auto steps = parse_element_path(path);
    if (!top || !steps) return std::nullopt;
    struct Out {
      std::optional<ScrollElement> element;
    };
    auto out = std::make_shared<Out>();
    atspi::Worker::get().run(
        [out, top = *top, steps = *steps, axis](Bus& bus) {
          const Ref element = follow_path(bus, window_object(bus, top), steps);
          if (!element) return;
          auto rect = extents_of(bus, element);
          if (!rect || rect->width <= 0 || rect->height <= 0) return;
          ScrollElement e;
          e.role = bus.role(element) == ATSPI_ROLE_DOCUMENT_WEB ? "AXWebArea" : "AXScrollArea";
          e.rect = *rect;
          if (auto bar = scroll_bar(bus, element, axis)) e.position = fraction_of(*bar);
          out->element = std::move(e);
        },
        kAnswerWait);
    return out->element;
  }

  bool set_position(std::uint32_t window, std::string_view path, double fraction,
                    ScrollAxis axis) override {
    auto top = screen_->window(window);
    auto steps = parse_element_path(path);
    if (!top || !steps) return false;
    struct Out {
      bool done = false;
    };
    auto out = std::make_shared<Out>();
    const double to = std::clamp(fraction, 0.0, 1.0);
    atspi::Worker::get().run(
        [out, top = *top, steps = *steps, axis, to](Bus& bus) {
          const Ref element = follow_path(bus, window_object(bus, top), steps);
          if (!element) return;
          auto bar = scroll_bar(bus, element, axis);
          if (!bar) return;
          const atspi::ValueRange& r = bar->range;
          out->done = bus.set_value(bar->object, r.min + to * (r.max - r.min));
          if (!out->done) log::debug(kTarget, "setting a scroll position failed");
        },
        kAnswerWait);
    return out->done;
  }

  std::optional<double> position_at(double x, double y, ScrollAxis axis) override {
    auto windows = screen_->windows(kMaxWindows);
    if (!windows.ok()) return std::nullopt;
    std::optional<TopLevelWindow> under;
    for (const auto& w : *windows) {
      if (!w.viewable || w.minimised) continue;
      if (x >= w.rect.x && y >= w.rect.y && x < w.rect.x + w.rect.width &&
          y < w.rect.y + w.rect.height) {
        under = w;
        break;
      }
    }
    if (!under) return std::nullopt;
    struct Out {
      std::optional<double> position;
    };
    auto out = std::make_shared<Out>();
    atspi::Worker::get().run(
        [out, top = *under, x, y, axis](Bus& bus) {
          std::vector<Ref> chain;
          chain.push_back(window_object(bus, top));
          if (!chain.back()) return;
          for (int depth = 0; depth < kMaxDepth; ++depth) {
            const Ref inner = bus.accessible_at_point(chain.back(), static_cast<std::int32_t>(x),
                                                      static_cast<std::int32_t>(y));
            if (!inner || inner == chain.back()) break;
            chain.push_back(inner);
          }
          for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (auto bar = scroll_bar(bus, *it, axis)) {
              out->position = fraction_of(*bar);
              return;
            }
          }
        },
        kAnswerWait);
    return out->position;
  }

 private:
  std::shared_ptr<ScreenSystem> screen_;
};

}  // namespace

std::shared_ptr<ScrollAccess> atspi_scroll_access(std::shared_ptr<ScreenSystem> screen) {
  return std::make_shared<AtspiScrollAccess>(std::move(screen));
}

}  // namespace orvane::platform
