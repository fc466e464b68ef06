// The AT-SPI reading of the focused element. libatspi is not thread-safe, so every call
// into it runs on one thread that owns a main context of its own; callers hand it a
// request and wait for the answer.
#include <atspi/atspi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/a11y_focus/a11y_focus.hpp"
#include "platform/a11y_focus/linux/atspi_facts.hpp"

namespace orvane::platform {
namespace {

constexpr std::string_view kTarget = "orvane::a11y_focus::imp";
// How long a caller waits for the AT-SPI thread's answer.
constexpr auto kAnswerWait = std::chrono::milliseconds(1500);
// How long one call to an application may take before it counts as failed.
constexpr gint kCallTimeoutMs = 800;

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
  AtspiFocusProbe() {
    std::promise<void> ready;
    auto started = ready.get_future();
    base::spawn_named("orvane-atspi", [this, &ready] { run(ready); }).detach();
    started.wait();
  }

  FocusedElement focused_element() override {
    if (!usable_) return {};
    struct Call {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      FocusedElement answer;
      AtspiFocusProbe* self = nullptr;
    };
    auto call = std::make_shared<Call>();
    call->self = this;
    auto* boxed = new std::shared_ptr<Call>(call);
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& c = *static_cast<std::shared_ptr<Call>*>(data);
          FocusedElement answer = c->self->read_focus();
          std::lock_guard lock(c->mu);
          c->answer = answer;
          c->done = true;
          c->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
    std::unique_lock lock(call->mu);
    if (!call->cv.wait_for(lock, kAnswerWait, [&] { return call->done; })) return {};
    return call->answer;
  }

 private:
  // The AT-SPI thread: connects, follows focus announcements, serves requests.
  void run(std::promise<void>& ready) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      log::debug(kTarget, "no session bus; the focused element cannot be read");
      ready.set_value();
      return;
    }
    int rc = atspi_init();
    if (rc != 0 && rc != 1) {
      log::warn(kTarget, "the accessibility bus is not reachable; focus cannot be read");
      ready.set_value();
      return;
    }
    atspi_set_main_context(context_);
    atspi_set_timeout(kCallTimeoutMs, -1);
    GError* err = nullptr;
    listener_ = atspi_event_listener_new(&AtspiFocusProbe::on_event, this, nullptr);
    if (!atspi_event_listener_register(listener_, "object:state-changed:focused", &err)) {
      log::warn(kTarget, "could not follow focus changes: {}",
                err != nullptr ? err->message : "unknown error");
      clear_error(err);
    }
    usable_ = true;
    GMainLoop* loop = g_main_loop_new(context_, FALSE);
    ready.set_value();
    g_main_loop_run(loop);  // runs until the process ends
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

  GMainContext* context_ = nullptr;
  AtspiEventListener* listener_ = nullptr;
  GPtr<AtspiAccessible> focused_;  // touched on the AT-SPI thread only
  std::atomic<bool> usable_{false};
};

}  // namespace

std::shared_ptr<FocusProbe> atspi_focus_probe() {
  // One connection per process, kept until the process ends (its thread never stops,
  // so the object is never destroyed).
  static auto* probe = new std::shared_ptr<FocusProbe>(std::make_shared<AtspiFocusProbe>());
  return *probe;
}

}  // namespace orvane::platform
