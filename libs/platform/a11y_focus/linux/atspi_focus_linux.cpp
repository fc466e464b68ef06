// The AT-SPI reading of the focused element. libatspi is not thread-safe, so every call
// into it runs on the process's AT-SPI worker thread; callers hand it a request and wait
// for the answer.
#include <atspi/atspi.h>

#include <chrono>
#include <memory>

#include "orvane/base/log.hpp"
#include "platform/a11y_focus/a11y_focus.hpp"
#include "platform/a11y_focus/linux/atspi_facts.hpp"
#include "platform/atspi/atspi_worker.hpp"

namespace orvane::platform {
namespace {

constexpr std::string_view kTarget = "orvane::a11y_focus::imp";
// How long a caller waits for the AT-SPI thread's answer.
constexpr auto kAnswerWait = std::chrono::milliseconds(1500);

template <class T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

void clear_error(GError*& e) {
  if (e != nullptr) g_error_free(e);
  e = nullptr;
}

class AtspiFocusProbe : public FocusProbe {
 public:
  AtspiFocusProbe() : worker_(atspi::Worker::get()) {
    if (!worker_.usable()) {
      log::debug(kTarget, "no accessibility bus; the focused element cannot be read");
      return;
    }
    worker_.run([this] { listen(); }, kAnswerWait);
  }

  FocusedElement focused_element() override {
    if (!worker_.usable()) return {};
    struct Answer {
      FocusedElement element;
    };
    auto answer = std::make_shared<Answer>();
    if (!worker_.run([this, answer] { answer->element = read_focus(); }, kAnswerWait)) return {};
    return answer->element;
  }

 private:
  // On the worker thread: follows focus announcements.
  void listen() {
    GError* err = nullptr;
    listener_ = atspi_event_listener_new(&AtspiFocusProbe::on_event, this, nullptr);
    if (!atspi_event_listener_register(listener_, "object:state-changed:focused", &err)) {
      log::warn(kTarget, "could not follow focus changes: {}",
                err != nullptr ? err->message : "unknown error");
      clear_error(err);
    }
  }

  static void on_event(AtspiEvent* event, void* data) {
    auto* self = static_cast<AtspiFocusProbe*>(data);
    if (event->source == nullptr) {
      g_boxed_free(ATSPI_TYPE_EVENT, event);
      return;
    }
    if (event->detail1 != 0) {
      self->focused_.reset(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
    } else if (self->focused_.get() == event->source) {
      self->focused_.reset();
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  static bool has_state(AtspiAccessible* a, AtspiStateType state) {
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(a));
    return states && atspi_state_set_contains(states.get(), state);
  }

  // The focused element of the active window, searched when no announcement was seen
  // (focus that was set before we started listening).
  AtspiAccessible* search_focus() {
    GError* err = nullptr;
    GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop.get(), &err);
    clear_error(err);
    for (gint i = 0; i < apps; ++i) {
      GPtr<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &err));
      clear_error(err);
      if (!app) continue;
      const gint windows = atspi_accessible_get_child_count(app.get(), &err);
      clear_error(err);
      for (gint w = 0; w < windows; ++w) {
        GPtr<AtspiAccessible> win(atspi_accessible_get_child_at_index(app.get(), w, &err));
        clear_error(err);
        if (!win || !has_state(win.get(), ATSPI_STATE_ACTIVE)) continue;
        if (AtspiAccessible* found = focused_below(win.get())) return found;
      }
    }
    return nullptr;
  }

  static AtspiAccessible* focused_below(AtspiAccessible* window) {
    GPtr<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
    if (!collection) return nullptr;
    GPtr<AtspiStateSet> wanted(atspi_state_set_new(nullptr));
    atspi_state_set_add(wanted.get(), ATSPI_STATE_FOCUSED);
    GPtr<AtspiMatchRule> rule(atspi_match_rule_new(
        wanted.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GError* err = nullptr;
    GArray* found = atspi_collection_get_matches(
        collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &err);
    clear_error(err);
    if (found == nullptr) return nullptr;
    AtspiAccessible* first = nullptr;
    for (guint i = 0; i < found->len; ++i) {
      auto* a = g_array_index(found, AtspiAccessible*, i);
      if (first == nullptr) {
        first = a;
      } else {
        g_object_unref(a);
      }
    }
    g_array_free(found, TRUE);
    return first;
  }

  FocusedElement read_focus() {
    if (focused_ && !has_state(focused_.get(), ATSPI_STATE_FOCUSED)) focused_.reset();
    if (!focused_) focused_.reset(search_focus());
    if (!focused_) return {};
    AtspiAccessible* a = focused_.get();

    atspi::ElementFacts facts;
    GError* err = nullptr;
    AtspiRole role = atspi_accessible_get_role(a, &err);
    if (err == nullptr && role != ATSPI_ROLE_INVALID) facts.role = static_cast<int>(role);
    clear_error(err);
    {
      GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(a));
      if (states) {
        facts.editable_state = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
        facts.read_only_state = atspi_state_set_contains(states.get(), ATSPI_STATE_READ_ONLY);
      }
    }
    if (GPtr<AtspiComponent> component(atspi_accessible_get_component_iface(a)); component) {
      AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &err);
      if (err == nullptr && r != nullptr) {
        facts.extents = FocusRect{static_cast<double>(r->x), static_cast<double>(r->y),
                                  static_cast<double>(r->width), static_cast<double>(r->height)};
      }
      clear_error(err);
      if (r != nullptr) g_free(r);
    }
    guint pid = atspi_accessible_get_process_id(a, &err);
    if (err == nullptr) facts.process = pid;
    clear_error(err);
    return atspi::classify(facts);
  }

  atspi::Worker& worker_;
  AtspiEventListener* listener_ = nullptr;
  GPtr<AtspiAccessible> focused_;  // touched on the AT-SPI thread only
};

}  // namespace

std::shared_ptr<FocusProbe> atspi_focus_probe() {
  // One connection per process, kept until the process ends (its thread never stops,
  // so the object is never destroyed).
  static auto* probe = new std::shared_ptr<FocusProbe>(std::make_shared<AtspiFocusProbe>());
  return *probe;
}

}  // namespace orvane::platform
