// Scroll positions through AT-SPI. A scrollable element (a scroll pane, a document) shows
// its position through its scroll bars: children of role scroll bar, vertical or
// horizontal by their state, whose value runs from their minimum to their maximum. Every
// call into libatspi runs on the process's AT-SPI thread.
#include <atspi/atspi.h>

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

struct Unref {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

void clear(GError*& e) {
  if (e != nullptr) g_error_free(e);
  e = nullptr;
}

std::optional<ElementRect> extents_of(AtspiAccessible* a) {
  GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(a));
  if (!component) return std::nullopt;
  GError* err = nullptr;
  AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &err);
  std::optional<ElementRect> out;
  if (err == nullptr && r != nullptr) {
    out = ElementRect{static_cast<double>(r->x), static_cast<double>(r->y),
                      static_cast<double>(r->width), static_cast<double>(r->height)};
  }
  clear(err);
  if (r != nullptr) g_free(r);
  return out;
}

std::string name_of(AtspiAccessible* a) {
  GError* err = nullptr;
  gchar* name = atspi_accessible_get_name(a, &err);
  clear(err);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

AtspiRole role_of(AtspiAccessible* a) {
  GError* err = nullptr;
  AtspiRole role = atspi_accessible_get_role(a, &err);
  clear(err);
  return role;
}

int child_count(AtspiAccessible* a) {
  GError* err = nullptr;
  int n = atspi_accessible_get_child_count(a, &err);
  clear(err);
  return std::max(n, 0);
}

GPtr<AtspiAccessible> child_at(AtspiAccessible* a, int i) {
  GError* err = nullptr;
  GPtr<AtspiAccessible> c(atspi_accessible_get_child_at_index(a, i, &err));
  clear(err);
  return c;
}

bool overlaps(const ElementRect& a, const ScreenRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The accessible object of a top-level window: among the applications of the window's
// process, the top-level object with the window's title whose rectangle meets the
// window's; failing the title, the one whose rectangle meets it.
GPtr<AtspiAccessible> window_object(const TopLevelWindow& window) {
  GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  GPtr<AtspiAccessible> best;
  int best_score = 0;
  const int apps = child_count(desktop.get());
  for (int i = 0; i < apps; ++i) {
    GPtr<AtspiAccessible> app = child_at(desktop.get(), i);
    if (!app) continue;
    if (window.process_id != 0) {
      GError* err = nullptr;
      const guint pid = atspi_accessible_get_process_id(app.get(), &err);
      const bool failed = err != nullptr;
      clear(err);
      if (failed || pid != window.process_id) continue;
    }
    const int windows = child_count(app.get());
    for (int w = 0; w < windows; ++w) {
      GPtr<AtspiAccessible> top = child_at(app.get(), w);
      if (!top) continue;
      auto rect = extents_of(top.get());
      const bool meets = rect && overlaps(*rect, window.rect);
      if (!meets) continue;
      const int score = (name_of(top.get()) == window.title ? 2 : 0) + 1;
      if (score > best_score) {
        best_score = score;
        best = std::move(top);
      }
    }
  }
  return best;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
  GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(a));
  return states && atspi_state_set_contains(states.get(), state);
}

// The scroll bar of an element along an axis, with its range: none when the element has
// none or the bar has no range (the content fits).
struct Bar {
  GPtr<AtspiValue> value;
  double min = 0;
  double max = 0;
  double current = 0;
};
std::optional<Bar> scroll_bar(AtspiAccessible* element, ScrollAxis axis) {
  const int n = child_count(element);
  for (int i = 0; i < n; ++i) {
    GPtr<AtspiAccessible> child = child_at(element, i);
    if (!child || role_of(child.get()) != ATSPI_ROLE_SCROLL_BAR) continue;
    bool vertical = has_state(child.get(), ATSPI_STATE_VERTICAL);
    bool horizontal = has_state(child.get(), ATSPI_STATE_HORIZONTAL);
    if (!vertical && !horizontal) {
      auto r = extents_of(child.get());
      if (!r) continue;
      vertical = r->height > r->width;
      horizontal = !vertical;
    }
    if ((axis == ScrollAxis::vertical) != vertical) continue;
    GPtr<AtspiValue> value(atspi_accessible_get_value_iface(child.get()));
    if (!value) continue;
    GError* err = nullptr;
    Bar bar;
    bar.min = atspi_value_get_minimum_value(value.get(), &err);
    if (err == nullptr) bar.max = atspi_value_get_maximum_value(value.get(), &err);
    if (err == nullptr) bar.current = atspi_value_get_current_value(value.get(), &err);
    const bool failed = err != nullptr;
    clear(err);
    if (failed || !(bar.max > bar.min)) continue;
    bar.value = std::move(value);
    return bar;
  }
  return std::nullopt;
}

std::optional<double> fraction_of(const Bar& bar) {
  return std::clamp((bar.current - bar.min) / (bar.max - bar.min), 0.0, 1.0);
}

GPtr<AtspiAccessible> follow_path(GPtr<AtspiAccessible> from,
                                  const std::vector<std::uint32_t>& path) {
  for (std::uint32_t index : path) {
    if (!from) return nullptr;
    if (static_cast<int>(index) >= child_count(from.get())) return nullptr;
    from = child_at(from.get(), static_cast<int>(index));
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
        [out, top = *top, steps = *steps, axis] {
          GPtr<AtspiAccessible> element = follow_path(window_object(top), steps);
          if (!element) return;
          auto rect = extents_of(element.get());
          if (!rect || rect->width <= 0 || rect->height <= 0) return;
          ScrollElement e;
          e.role = role_of(element.get()) == ATSPI_ROLE_DOCUMENT_WEB ? "AXWebArea" : "AXScrollArea";
          e.rect = *rect;
          if (auto bar = scroll_bar(element.get(), axis)) e.position = fraction_of(*bar);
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
        [out, top = *top, steps = *steps, axis, to] {
          GPtr<AtspiAccessible> element = follow_path(window_object(top), steps);
          if (!element) return;
          auto bar = scroll_bar(element.get(), axis);
          if (!bar) return;
          GError* err = nullptr;
          const gboolean ok = atspi_value_set_current_value(
              bar->value.get(), bar->min + to * (bar->max - bar->min), &err);
          if (err != nullptr)
            log::debug(kTarget, "setting a scroll position failed: {}", err->message);
          out->done = ok && err == nullptr;
          clear(err);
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
        [out, top = *under, x, y, axis] {
          std::vector<GPtr<AtspiAccessible>> chain;
          chain.push_back(window_object(top));
          if (!chain.back()) return;
          for (int depth = 0; depth < kMaxDepth; ++depth) {
            GPtr<AtspiComponent> component(
                atspi_accessible_get_component_iface(chain.back().get()));
            if (!component) break;
            GError* err = nullptr;
            GPtr<AtspiAccessible> inner(atspi_component_get_accessible_at_point(
                component.get(), static_cast<gint>(x), static_cast<gint>(y),
                ATSPI_COORD_TYPE_SCREEN, &err));
            clear(err);
            if (!inner || inner.get() == chain.back().get()) break;
            chain.push_back(std::move(inner));
          }
          for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (auto bar = scroll_bar(it->get(), axis)) {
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
