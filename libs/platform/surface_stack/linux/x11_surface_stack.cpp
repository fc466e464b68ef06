// Stacking through the window manager on X11.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#undef Status

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "orvane/base/thread.hpp"
#include "platform/screen/linux/x11_connection.hpp"
#include "platform/surface_stack/surface_stack.hpp"

namespace orvane::platform {

namespace {

// What Xlib hands out to be given back with XFree.
struct XFreeDeleter {
  void operator()(void* p) const {
    if (p != nullptr) ::XFree(p);
  }
};
using XWindowList = std::unique_ptr<::Window, XFreeDeleter>;
using XCursorImage = std::unique_ptr<XFixesCursorImage, XFreeDeleter>;

class X11SurfaceStacking final : public SurfaceStacking {
 public:
  explicit X11SurfaceStacking(std::unique_ptr<x11::Connection> c) : c_(std::move(c)) {
    int event = 0, error = 0;
    xfixes_ = XFixesQueryExtension(c_->dpy(), &event, &error) != 0;
    try {
      restacker_ = base::spawn_named("surface-restack", [this] { run_restacks(); });
    } catch (const std::system_error&) {
      // No thread: restacks are done by their callers.
    }
  }
  ~X11SurfaceStacking() override {
    {
      std::lock_guard lock(pending_mu_);
      ending_ = true;
    }
    pending_cv_.notify_all();
    if (restacker_.joinable()) restacker_.join();
  }

  // Handed to a thread of its own, the latest order replacing one not yet done: a restack
  // asks the server whether each window still exists and waits for the window manager's
  // answers, round trips that the caller (often the GTK main loop) must not wait for.
  void restack(const std::vector<std::uint32_t>& top_down, const std::vector<std::int64_t>& bands,
               GoneWindows gone) override {
    if (!restacker_.joinable()) return restack_now(top_down, bands, gone, true);
    {
      std::lock_guard lock(pending_mu_);
      pending_ = Pending{top_down, bands, std::move(gone)};
    }
    pending_cv_.notify_one();
  }

 private:
  struct Pending {
    std::vector<std::uint32_t> order;
    std::vector<std::int64_t> bands;
    GoneWindows gone;
  };

  void run_restacks() {
    for (;;) {
      Pending next;
      {
        std::unique_lock lock(pending_mu_);
        pending_cv_.wait(lock, [this] { return ending_ || pending_.has_value(); });
        if (ending_) return;
        next = std::move(*pending_);
        pending_.reset();
      }
      restack_now(next.order, next.bands, next.gone, true);
      // The window manager restacks the windows it manages when it gets to the requests,
      // and again as it shows them, moving their frames past the windows placed here: a
      // while later, unless another order came, those are placed again.
      std::unique_lock lock(pending_mu_);
      if (pending_cv_.wait_for(lock, std::chrono::milliseconds(150),
                               [this] { return ending_ || pending_.has_value(); })) {
        continue;
      }
      lock.unlock();
      restack_now(next.order, next.bands, {}, false);
    }
  }

  // A window of an order with its top-level window (the manager's frame, or itself).
  struct Live {
    ::Window window;
    ::Window top;
    std::int64_t band;
    bool unmanaged;
    bool viewable;
  };

  // Whether the managed windows of an order, every one shown, stand among the root's
  // children in the order's order, no other shown window among them or above them that
  // overlaps one of them below it but our unmanaged ones: what asking the manager for the
  // order would leave.
  bool managed_stand_as_asked_locked(const std::vector<Live>& live) {
    std::vector<::Window> wanted;
    std::vector<XWindowAttributes> placed;
    for (const Live& l : live) {
      if (l.unmanaged) continue;
      XWindowAttributes a{};
      if (!l.viewable || XGetWindowAttributes(c_->dpy(), l.top, &a) == 0) {
        (void)c_->take_error();
        return false;
      }
      wanted.push_back(l.top);
      placed.push_back(a);
    }
    if (wanted.empty()) return false;
    const auto overlaps = [](const XWindowAttributes& a, const XWindowAttributes& b) {
      const int ar = a.x + a.width + 2 * a.border_width, ab = a.y + a.height + 2 * a.border_width;
      const int br = b.x + b.width + 2 * b.border_width, bb = b.y + b.height + 2 * b.border_width;
      return ar > b.x && br > a.x && ab > b.y && bb > a.y;
    };
    ::Window root = 0, parent = 0;
    ::Window* raw = nullptr;
    unsigned int n = 0;
    if (XQueryTree(c_->dpy(), c_->root(), &root, &parent, &raw, &n) == 0) {
      (void)c_->take_error();
      return false;
    }
    const XWindowList children(raw);
    const auto ours = [&](::Window w) {
      return std::any_of(live.begin(), live.end(), [&](const Live& l) { return l.top == w; });
    };
    std::size_t next = 0;
    for (unsigned int i = n; i-- > 0 && next < wanted.size();) {
      const ::Window child = raw[i];
      if (child == wanted[next]) {
        ++next;
        continue;
      }
      if (std::find(wanted.begin(), wanted.end(), child) != wanted.end()) return false;
      if (ours(child)) continue;
      XWindowAttributes a{};
      if (XGetWindowAttributes(c_->dpy(), child, &a) == 0) {
        (void)c_->take_error();
        continue;
      }
      if (a.map_state != IsViewable || a.c_class == InputOnly) continue;
      for (std::size_t k = next; k < placed.size(); ++k) {
        if (overlaps(a, placed[k])) return false;
      }
    }
    return next == wanted.size();
  }

  // A window manager may keep a record of the stacking that the screen does not show: icewm,
  // as a window becomes transient for another, or as that one comes back to the layer
  // above, moves it above its owner in its record but not on the screen; asked then for the
  // order its record has already, it does nothing, and the HUD stayed under the drawing
  // overlay. So each shown managed window that stands below one of a lower band is first
  // asked to go below the highest such one, where the screen shows it: a change to such a
  // record, which the manager then puts on the screen, before the order's requests. (openbox
  // takes it as a request to go to the bottom of the window's layer; the window is under
  // that lower one already, and the order's requests raise it again at once.)
  void tell_manager_what_stands_locked(const std::vector<Live>& live) {
    ::Window root = 0, parent = 0;
    ::Window* raw = nullptr;
    unsigned int n = 0;
    if (XQueryTree(c_->dpy(), c_->root(), &root, &parent, &raw, &n) == 0) {
      (void)c_->take_error();
      return;
    }
    const XWindowList children(raw);
    std::map<::Window, unsigned int> at;  // root child -> place, bottom first
    for (unsigned int i = 0; i < n; ++i) at[raw[i]] = i;
    const auto place = [&](const Live& l) -> std::optional<unsigned int> {
      if (l.unmanaged || !l.viewable) return std::nullopt;
      const auto it = at.find(l.top);
      if (it == at.end()) return std::nullopt;
      return it->second;
    };
    for (const Live& high : live) {
      const auto high_at = place(high);
      if (!high_at) continue;
      const Live* over = nullptr;
      unsigned int over_at = 0;
      for (const Live& low : live) {
        const auto low_at = place(low);
        if (low.band < high.band && low_at && *low_at > *high_at && (!over || *low_at > over_at)) {
          over = &low;
          over_at = *low_at;
        }
      }
      if (over == nullptr) continue;
      XWindowChanges changes{};
      changes.sibling = over->window;
      changes.stack_mode = Below;
      XReconfigureWMWindow(c_->dpy(), high.window, c_->screen(), CWSibling | CWStackMode, &changes);
    }
  }

  // Windows the window manager has reparented are stacked by asking it (XReconfigureWMWindow).
  // Our override-redirect windows (the native surfaces) it never stacks, and a request for
  // one relative to a reparented window is refused (that sibling is no sibling of it) and
  // goes to the manager, which drops it: such a window stayed where mapping it had raised
  // it, above every managed window, the HUDs included. It is placed here itself, among the
  // top-level windows (the manager's frames): below the nearest shown window before it that
  // is unmanaged too or of a higher band, and above the managed windows of its own band.
  // Without `ask_manager` only the unmanaged windows are placed.
  void restack_now(const std::vector<std::uint32_t>& top_down,
                   const std::vector<std::int64_t>& bands, const GoneWindows& gone,
                   bool ask_manager) {
    std::vector<std::uint32_t> dead;
    {
      std::lock_guard lock(mu_);
      if (c_->dead()) return;
      const auto band_of = [&](std::size_t i) -> std::int64_t {
        return i < bands.size() ? bands[i] : 0;
      };
      ::Window previous = 0;
      std::vector<Live> live;
      for (std::size_t i = 0; i < top_down.size(); ++i) {
        const ::Window w = top_down[i];
        XWindowAttributes a{};
        if (w == 0 || XGetWindowAttributes(c_->dpy(), w, &a) == 0) {
          (void)c_->take_error();
          dead.push_back(top_down[i]);
          continue;
        }
        const ::Window top = frame_of(w);
        XWindowAttributes top_attrs{};
        const bool viewable = top != 0 && XGetWindowAttributes(c_->dpy(), top, &top_attrs) != 0 &&
                              top_attrs.map_state == IsViewable;
        (void)c_->take_error();
        live.push_back({w, top, band_of(i), a.override_redirect != 0 && top == w, viewable});
      }
      // The managed windows first, then ours placed among their frames. Windows that stand
      // as asked already are not asked for again: openbox takes a request to go below a
      // sibling as one to go to the bottom of the window's layer, so the requests, sent top
      // first, put each window for a moment under the ones after it (a HUD under the
      // full-display overlay, which then took a press meant for the HUD), and the same
      // order is asked for again and again (the overlays' sync asks for it every second).
      const bool ask = ask_manager && !managed_stand_as_asked_locked(live);
      if (ask) {
        asked_manager_at_ = std::chrono::steady_clock::now();
        tell_manager_what_stands_locked(live);
      }
      bool previous_above = false;
      const Atom state = c_->atom("_NET_WM_STATE");
      const Atom above = c_->atom("_NET_WM_STATE_ABOVE");
      for (const Live& l : live) {
        if (l.unmanaged || !ask) continue;
        XWindowChanges changes{};
        unsigned int mask = CWStackMode;
        const auto states = c_->long_property(l.window, state);
        const bool kept_above =
            states && std::find(states->begin(), states->end(), above) != states->end();
        if (previous == 0) {
          changes.stack_mode = Above;
        } else if (previous_above && !kept_above) {
          // Below a window of the layer above, it goes to the bottom of its own layer: asked
          // to go directly below that window, icewm put it at the top of its layer, above the
          // windows there (a lowered drawing overlay above the focused editor).
          changes.stack_mode = Below;
        } else {
          changes.sibling = previous;
          changes.stack_mode = Below;
          mask |= CWSibling;
        }
        // Sent to the window manager when it has reparented the window.
        XReconfigureWMWindow(c_->dpy(), l.window, c_->screen(), mask, &changes);
        previous = l.window;
        previous_above = kept_above;
      }
      for (std::size_t i = 0; i < live.size(); ++i) {
        const Live& l = live[i];
        if (!l.unmanaged) continue;
        XWindowChanges changes{};
        unsigned int mask = CWStackMode;
        // The nearest shown window before it that is unmanaged or of a higher band.
        const Live* over = nullptr;
        for (std::size_t k = i; k-- > 0 && over == nullptr;) {
          if (live[k].viewable && (live[k].unmanaged || live[k].band > l.band)) over = &live[k];
        }
        // Under a managed window of a higher band: directly above the highest shown managed
        // window of its own band or a lower one, which the manager keeps below the higher
        // band's windows, also those it shows later.
        const Live* under = nullptr;
        if (over != nullptr && !over->unmanaged) {
          for (const Live& m : live) {
            if (!m.unmanaged && m.viewable && m.band <= l.band) {
              under = &m;
              break;
            }
          }
        }
        if (under != nullptr) {
          changes.sibling = under->top;
          changes.stack_mode = Above;
          mask |= CWSibling;
        } else if (over != nullptr) {
          changes.sibling = over->top;
          changes.stack_mode = Below;
          mask |= CWSibling;
        } else {
          changes.stack_mode = Above;
        }
        XConfigureWindow(c_->dpy(), l.window, mask, &changes);
      }
      (void)c_->sync_errors();
    }
    if (gone && !dead.empty()) gone(dead);
  }

 public:
  bool exists(std::uint32_t window) override {
    std::lock_guard lock(mu_);
    return exists_locked(window);
  }

  // One query of the root's children, the frames of the windows remembered from the last
  // time while they are among them; the windows' attributes are read only for a pair
  // found out of order. Windows that stand among the root's children themselves are not
  // managed (ours, or withdrawn) and are passed over.
  std::optional<bool> managed_in_band_order(const std::vector<std::uint32_t>& top_down,
                                            const std::vector<std::int64_t>& bands) override {
    std::lock_guard lock(mu_);
    if (c_->dead()) return std::nullopt;
    ::Window root = 0, parent = 0;
    ::Window* raw = nullptr;
    unsigned int n = 0;
    if (XQueryTree(c_->dpy(), c_->root(), &root, &parent, &raw, &n) == 0) {
      (void)c_->take_error();
      return std::nullopt;
    }
    const XWindowList children(raw);
    std::map<::Window, unsigned int> at;  // root child -> place, bottom first
    for (unsigned int i = 0; i < n; ++i) at[raw[i]] = i;
    struct Placed {
      ::Window frame;
      unsigned int place;
      std::int64_t band;
    };
    std::vector<Placed> placed;
    std::map<::Window, ::Window> frames;
    for (std::size_t i = 0; i < top_down.size(); ++i) {
      const ::Window w = top_down[i];
      if (w == 0 || at.count(w) != 0) continue;
      ::Window frame = 0;
      if (auto known = frames_.find(w); known != frames_.end() && at.count(known->second) != 0) {
        frame = known->second;
      } else {
        frame = frame_of(w);
      }
      if (frame == 0 || frame == w || at.count(frame) == 0) continue;
      frames[w] = frame;
      placed.push_back({frame, at[frame], i < bands.size() ? bands[i] : 0});
    }
    frames_ = std::move(frames);
    const auto shown = [&](::Window frame) {
      XWindowAttributes a{};
      const bool ok = XGetWindowAttributes(c_->dpy(), frame, &a) != 0;
      (void)c_->take_error();
      return ok && a.map_state == IsViewable;
    };
    for (const Placed& high : placed) {
      for (const Placed& low : placed) {
        if (low.band < high.band && low.place > high.place && shown(high.frame) &&
            shown(low.frame)) {
          // The manager takes the requests of a restack one by one, and may stand the
          // windows out of order between two of them: not told until it has had them.
          if (std::chrono::steady_clock::now() - asked_manager_at_ <
              std::chrono::milliseconds(250)) {
            return std::nullopt;
          }
          return false;
        }
      }
    }
    return true;
  }

  bool covered(std::uint32_t window, const std::vector<std::uint32_t>& band) override {
    std::lock_guard lock(mu_);
    if (c_->dead()) return false;
    std::vector<::Window> band_frames;
    for (auto b : band) band_frames.push_back(frame_of(b));
    const ::Window frame = frame_of(window);
    XWindowAttributes mine{};
    if (frame == 0 || XGetWindowAttributes(c_->dpy(), frame, &mine) == 0) {
      (void)c_->take_error();
      return false;
    }
    ::Window root = 0, parent = 0;
    ::Window* raw = nullptr;
    unsigned int n = 0;
    if (XQueryTree(c_->dpy(), c_->root(), &root, &parent, &raw, &n) == 0) return false;
    const XWindowList children(raw);
    // Bottom to top: look upwards from our frame.
    std::size_t at = n;
    for (unsigned int i = 0; i < n; ++i) {
      if (raw[i] == frame) at = i;
    }
    if (at == n) return false;
    int looked = 0;
    for (std::size_t i = at + 1; i < n && looked < 32; ++i, ++looked) {
      const ::Window above = raw[i];
      if (std::find(band_frames.begin(), band_frames.end(), above) != band_frames.end()) continue;
      XWindowAttributes a{};
      if (XGetWindowAttributes(c_->dpy(), above, &a) == 0) {
        (void)c_->take_error();
        continue;
      }
      if (a.map_state != IsViewable || a.c_class == InputOnly) continue;
      const int ar = a.x + a.width + 2 * a.border_width, ab = a.y + a.height + 2 * a.border_width;
      const int mr = mine.x + mine.width, mb = mine.y + mine.height;
      if (mr > a.x && ar > mine.x && mb > a.y && ab > mine.y) return true;
    }
    return false;
  }

  std::optional<PointerSpot> pointer() override {
    std::lock_guard lock(mu_);
    auto q = query_pointer_locked();
    if (!q) return std::nullopt;
    return PointerSpot{q->x, q->y};
  }

  std::optional<PointerButtons> pointer_buttons() override {
    std::lock_guard lock(mu_);
    auto q = query_pointer_locked();
    if (!q) return std::nullopt;
    return buttons_of(*q);
  }

  std::optional<PointerReading> pointer_reading() override {
    std::lock_guard lock(mu_);
    auto q = query_pointer_locked();
    if (!q) return std::nullopt;
    return PointerReading{PointerSpot{q->x, q->y}, buttons_of(*q)};
  }

  Result<bool> pointer_confined_or_hidden() override {
    std::lock_guard lock(mu_);
    if (c_->dead() || !xfixes_) return fail("the cursor picture cannot be read");
    const XCursorImage image(XFixesGetCursorImage(c_->dpy()));
    if (!image) return fail("the cursor picture cannot be read");
    const std::size_t count = static_cast<std::size_t>(image->width) * image->height;
    for (std::size_t i = 0; i < count; ++i) {
      if (((image->pixels[i] >> 24) & 0xff) != 0) return false;
    }
    return true;
  }

 private:
  // Where the pointer is on the root window, with its buttons' and modifiers' mask; none
  // when the display is gone or the pointer is on another screen.
  struct PointerQuery {
    int x = 0, y = 0;
    unsigned int mask = 0;
  };
  static PointerButtons buttons_of(const PointerQuery& q) {
    return PointerButtons{(q.mask & (Button1Mask | Button2Mask | Button3Mask)) != 0,
                          (q.mask & Mod1Mask) != 0};
  }
  std::optional<PointerQuery> query_pointer_locked() {
    if (c_->dead()) return std::nullopt;
    ::Window root = 0, child = 0;
    int wx = 0, wy = 0;
    PointerQuery q;
    if (XQueryPointer(c_->dpy(), c_->root(), &root, &child, &q.x, &q.y, &wx, &wy, &q.mask) == 0) {
      return std::nullopt;
    }
    return q;
  }
  bool exists_locked(::Window w) {
    if (c_->dead() || w == 0) return false;
    XWindowAttributes a{};
    const bool ok = XGetWindowAttributes(c_->dpy(), w, &a) != 0;
    (void)c_->take_error();
    return ok;
  }
  // The child of the root that holds the window: the window manager's frame, or the
  // window itself when it is not reparented.
  ::Window frame_of(::Window w) {
    ::Window current = w;
    for (int depth = 0; depth < 16 && current != 0; ++depth) {
      ::Window root = 0, parent = 0;
      ::Window* raw = nullptr;
      unsigned int n = 0;
      if (XQueryTree(c_->dpy(), current, &root, &parent, &raw, &n) == 0) {
        (void)c_->take_error();
        return 0;
      }
      const XWindowList children(raw);
      if (parent == root || parent == 0) return current;
      current = parent;
    }
    return 0;
  }

  std::mutex mu_;
  std::unique_ptr<x11::Connection> c_;
  bool xfixes_ = false;
  // When a restack last sent the manager requests, and the frames the last look at the
  // band order found (window -> the root's child that holds it).
  std::chrono::steady_clock::time_point asked_manager_at_{};
  std::map<::Window, ::Window> frames_;
  std::mutex pending_mu_;
  std::condition_variable pending_cv_;
  std::optional<Pending> pending_;
  bool ending_ = false;
  std::thread restacker_;
};

}  // namespace

std::shared_ptr<SurfaceStacking> x11_surface_stacking() {
  auto c = x11::Connection::open();
  if (!c) return nullptr;
  return std::make_shared<X11SurfaceStacking>(std::move(c));
}

}  // namespace orvane::platform
