// The CLIPBOARD selection on X11. The owner thread answers TARGETS and TIMESTAMP itself
// and hands every content request to a serving thread with an X connection of its own,
// which renders the content, writes it to the requestor's property (in INCR chunks when
// it is larger than one chunk) and sends the notification. Readers use a connection and
// a hidden window of their own per read.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <list>
#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/local_input/clipboard.hpp"
#include "platform/screen/linux/x11_connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#undef Status

namespace orvane::platform {
namespace {

constexpr std::string_view kX11ClipboardLog = "orvane::desk";
using Clock = std::chrono::steady_clock;

// Waits for an event that `match` accepts, until the deadline; false on time-out.
template <class Match>
bool wait_event(Display* dpy, XEvent& ev, Clock::time_point deadline, Match match) {
  const int fd = ConnectionNumber(dpy);
  for (;;) {
    while (XPending(dpy) > 0) {
      XNextEvent(dpy, &ev);
      if (match(ev)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
}

std::size_t chunk_size(Display* dpy) {
  long units = XExtendedMaxRequestSize(dpy);
  if (units == 0) units = XMaxRequestSize(dpy);
  const std::size_t bytes = static_cast<std::size_t>(units) * 4;
  return std::min<std::size_t>(bytes > 4096 ? bytes - 2048 : 1024, 1 << 20);
}

void notify(Display* dpy, const XSelectionRequestEvent& req, Atom property) {
  XEvent ev{};
  ev.xselection.type = SelectionNotify;
  ev.xselection.display = dpy;
  ev.xselection.requestor = req.requestor;
  ev.xselection.selection = req.selection;
  ev.xselection.target = req.target;
  ev.xselection.property = property;
  ev.xselection.time = req.time;
  XSendEvent(dpy, req.requestor, False, NoEventMask, &ev);
  XFlush(dpy);
}

// Serves one content request on a connection of its own.
void serve(XSelectionRequestEvent req, std::shared_ptr<ClipboardContent> content) {
  auto conn = x11::Connection::open();
  if (!conn) return;
  Display* dpy = conn->dpy();
  const Atom property = req.property != None ? req.property : req.target;
  if (!content) {
    notify(dpy, req, None);
    return;
  }
  const std::uint64_t size = content->size();
  const std::size_t chunk = chunk_size(dpy);
  std::string buf(chunk, '\0');
  if (size <= chunk) {
    std::size_t have = 0;
    while (have < size) {
      auto n = content->read_at(have, buf.data() + have, chunk - have);
      if (!n.ok() || n.value() == 0) break;
      have += n.value();
    }
    if (have != size) {
      notify(dpy, req, None);
      return;
    }
    XChangeProperty(dpy, req.requestor, property, req.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(buf.data()), static_cast<int>(have));
    notify(dpy, req, conn->sync_errors() == 0 ? property : None);
    return;
  }
  // INCR: announce the size, then one chunk per deletion of the property.
  XSelectInput(dpy, req.requestor, PropertyChangeMask);
  const long announced = static_cast<long>(std::min<std::uint64_t>(size, 0x7FFFFFFF));
  XChangeProperty(dpy, req.requestor, property, conn->atom("INCR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&announced), 1);
  notify(dpy, req, property);
  std::uint64_t offset = 0;
  for (;;) {
    XEvent ev;
    const bool deleted = wait_event(dpy, ev, Clock::now() + std::chrono::seconds(10), [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == req.requestor &&
             e.xproperty.atom == property && e.xproperty.state == PropertyDelete;
    });
    if (!deleted || conn->dead()) {
      log::debug(kX11ClipboardLog, "roam: a paste stopped taking the clipboard's chunks");
      break;
    }
    std::size_t n = 0;
    if (offset < size) {
      auto got = content->read_at(offset, buf.data(), chunk);
      if (!got.ok()) {
        log::warn(kX11ClipboardLog, "roam: a streaming paste stopped ({})", got.error().text());
        break;
      }
      n = got.value();
    }
    XChangeProperty(dpy, req.requestor, property, req.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(buf.data()), static_cast<int>(n));
    XFlush(dpy);
    offset += n;
    if (n == 0) break;
  }
  XSelectInput(dpy, req.requestor, NoEventMask);
  conn->sync_errors();
}

struct ReadReply {
  Atom type = None;
  int format = 0;
  std::string bytes;  // format 32 items as longs, as Xlib gives them
};

std::optional<ReadReply> take_property(Display* dpy, ::Window w, Atom prop) {
  ReadReply out;
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, prop, offset, 1 << 20, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) != Success) {
      return std::nullopt;
    }
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (data != nullptr) {
      out.bytes.append(reinterpret_cast<const char*>(data), items * unit);
      XFree(data);
    }
    out.type = type;
    out.format = format;
    offset += static_cast<long>(items * (format == 32 ? 4 : static_cast<unsigned long>(format / 8)) / 4);
    if (after == 0) break;
  }
  XDeleteProperty(dpy, w, prop);
  return out;
}

std::optional<ReadReply> read_selection(const std::string& target) {
  auto conn = x11::Connection::open();
  if (!conn) return std::nullopt;
  Display* dpy = conn->dpy();
  const Atom clipboard = conn->atom("CLIPBOARD");
  if (XGetSelectionOwner(dpy, clipboard) == None) return std::nullopt;
  const ::Window w = XCreateSimpleWindow(dpy, conn->root(), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, w, PropertyChangeMask);
  const Atom prop = conn->atom("ORVANE_CLIPBOARD_READ");
  XConvertSelection(dpy, clipboard, conn->atom(target.c_str()), prop, w, CurrentTime);
  XFlush(dpy);
  XEvent ev;
  std::optional<ReadReply> out;
  if (wait_event(dpy, ev, Clock::now() + std::chrono::seconds(2), [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == w;
      }) &&
      ev.xselection.property != None) {
    out = take_property(dpy, w, prop);
    if (out && out->type == conn->atom("INCR")) {
      ReadReply whole;
      for (;;) {
        XEvent pe;
        if (!wait_event(dpy, pe, Clock::now() + std::chrono::seconds(10), [&](const XEvent& e) {
              return e.type == PropertyNotify && e.xproperty.window == w &&
                     e.xproperty.atom == prop && e.xproperty.state == PropertyNewValue;
            })) {
          out.reset();
          break;
        }
        auto part = take_property(dpy, w, prop);
        if (!part) {
          out.reset();
          break;
        }
        if (part->bytes.empty()) {
          whole.type = part->type;
          whole.format = part->format;
          out = std::move(whole);
          break;
        }
        whole.bytes += part->bytes;
      }
    }
  }
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
  return out;
}

class X11Clipboard : public SystemClipboard {
 public:
  ~X11Clipboard() override {
    owner_.stop();
    std::lock_guard lock(serve_mu_);
    serving_.clear();
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }

  Status offer(ClipboardOffer offer) override {
    if (!start()) return fail("this machine has no clipboard owner window");
    auto pending = std::make_shared<Pending>();
    pending->offer = std::make_shared<ClipboardOffer>(std::move(offer));
    auto reply = pending->reply.get_future();
    {
      std::lock_guard lock(mu_);
      pending_ = pending;  // a request still waiting is dropped: its caller's wait ends
    }
    const char byte = 1;
    if (::write(pipe_[1], &byte, 1) != 1) {
      std::lock_guard lock(mu_);
      pending_.reset();
      return fail("the clipboard owner would not take the promise");
    }
    if (reply.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      return fail("the clipboard owner did not answer");
    }
    try {
      return reply.get();
    } catch (const std::future_error&) {
      return fail("the clipboard owner did not answer");
    }
  }

  bool owns() override {
    {
      std::lock_guard lock(mu_);
      if (current_ == nullptr) return false;
    }
    // Another program that took the clipboard a moment ago may not have been heard of yet:
    // the owner's thread learns it from an event it may still have to read. The display
    // server says who owns it now.
    auto conn = x11::Connection::open();
    if (!conn) return true;
    return XGetSelectionOwner(conn->dpy(), conn->atom("CLIPBOARD")) == owner_window_.load();
  }

  std::optional<std::vector<std::string>> targets() override {
    {
      std::lock_guard lock(mu_);
      if (current_) return current_->targets;
    }
    auto reply = read_selection("TARGETS");
    if (!reply || reply->format != 32) return std::nullopt;
    auto conn = x11::Connection::open();
    if (!conn) return std::nullopt;
    std::vector<std::string> out;
    const std::size_t n = reply->bytes.size() / sizeof(long);
    for (std::size_t i = 0; i < n; ++i) {
      long atom = 0;
      std::memcpy(&atom, reply->bytes.data() + i * sizeof(long), sizeof(long));
      auto name = conn->atom_name(static_cast<Atom>(atom));
      if (!name.empty()) out.push_back(name);
    }
    return out;
  }

  std::optional<std::string> read(const std::string& target) override {
    std::shared_ptr<ClipboardOffer> own;
    {
      std::lock_guard lock(mu_);
      own = current_;
    }
    if (own) {
      bool listed = false;
      for (const auto& t : own->targets) listed = listed || t == target;
      if (!listed || !own->render) return std::nullopt;
      auto content = own->render(target);
      if (!content) return std::nullopt;
      return read_all(*content);
    }
    auto reply = read_selection(target);
    if (!reply) return std::nullopt;
    return reply->bytes;
  }

 private:
  struct Pending {
    std::shared_ptr<ClipboardOffer> offer;
    std::promise<Status> reply;
  };
  struct Serving {
    base::OwnedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  bool start() {
    std::call_once(started_, [this] {
      if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
      auto up = std::make_shared<std::promise<bool>>();
      auto answer = up->get_future();
      try {
        owner_ = base::OwnedThread("orvane-roam-clipboard",
                                   [this, up](const base::CancelToken& token) { run(token, *up); });
      } catch (const std::exception&) {
        return;
      }
      if (answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
        up_ = answer.get();
      }
    });
    return up_;
  }

  void reap() {
    std::lock_guard lock(serve_mu_);
    serving_.remove_if([](const Serving& s) { return s.done->load(); });
  }

  void run(const base::CancelToken& token, std::promise<bool>& up) {
    auto conn = x11::Connection::open();
    if (!conn) {
      up.set_value(false);
      return;
    }
    Display* dpy = conn->dpy();
    const ::Window win = XCreateSimpleWindow(dpy, conn->root(), 0, 0, 1, 1, 0, 0, 0);
    owner_window_.store(win);
    XSelectInput(dpy, win, PropertyChangeMask);
    const Atom clipboard = conn->atom("CLIPBOARD"), targets = conn->atom("TARGETS"),
               timestamp = conn->atom("TIMESTAMP"), stamp = conn->atom("ORVANE_CLIPBOARD_STAMP");
    XSync(dpy, False);
    up.set_value(true);
    // The thread sleeps until the server or a caller has something for it: a stop comes
    // through the same pipe as a new offer. A lost server wakes it too (its socket closes).
    token.on_cancel([fd = pipe_[1]] {
      const char byte = 0;
      (void)!::write(fd, &byte, 1);
    });
    Time owned_at = CurrentTime;
    while (!token.cancelled() && !conn->dead()) {
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {pipe_[0], POLLIN, 0}};
      if (XPending(dpy) == 0) ::poll(fds, 2, -1);
      char drain[64];
      while (::read(pipe_[0], drain, sizeof drain) > 0) {
      }
      std::shared_ptr<Pending> pending;
      {
        std::lock_guard lock(mu_);
        pending.swap(pending_);
      }
      if (pending) {
        // A timestamp for the ownership: a zero-length append to our own property.
        XChangeProperty(dpy, win, stamp, stamp, 8, PropModeAppend, nullptr, 0);
        XEvent ev;
        XWindowEvent(dpy, win, PropertyChangeMask, &ev);
        owned_at = ev.xproperty.time;
        XSetSelectionOwner(dpy, clipboard, win, owned_at);
        if (XGetSelectionOwner(dpy, clipboard) != win) {
          pending->reply.set_value(fail("the clipboard would not take a promise"));
        } else {
          std::lock_guard lock(mu_);
          current_ = pending->offer;
          pending->reply.set_value(Status{});
        }
      }
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard) {
          std::lock_guard lock(mu_);
          current_.reset();
        } else if (ev.type == SelectionRequest) {
          const XSelectionRequestEvent req = ev.xselectionrequest;
          std::shared_ptr<ClipboardOffer> offer;
          {
            std::lock_guard lock(mu_);
            offer = current_;
          }
          const Atom property = req.property != None ? req.property : req.target;
          if (!offer || req.selection != clipboard) {
            notify(dpy, req, None);
          } else if (req.target == targets) {
            std::vector<Atom> list = {targets, timestamp};
            for (const auto& t : offer->targets) list.push_back(conn->atom(t.c_str()));
            XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()),
                            static_cast<int>(list.size()));
            notify(dpy, req, property);
          } else if (req.target == timestamp) {
            const long t = static_cast<long>(owned_at);
            XChangeProperty(dpy, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&t), 1);
            notify(dpy, req, property);
          } else {
            const std::string name = conn->atom_name(req.target);
            bool listed = false;
            for (const auto& t : offer->targets) listed = listed || t == name;
            if (!listed || !offer->render) {
              notify(dpy, req, None);
              continue;
            }
            reap();
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard lock(serve_mu_);
            serving_.push_back(Serving{
                base::OwnedThread("orvane-clipboard-serve",
                                  [req, offer, name, done](const base::CancelToken&) {
                                    serve(req, offer->render(name));
                                    done->store(true);
                                  }),
                done});
          }
        }
      }
      conn->take_error();
    }
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
  }

  std::once_flag started_;
  bool up_ = false;
  int pipe_[2] = {-1, -1};
  std::mutex mu_;
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<ClipboardOffer> current_;
  std::atomic<::Window> owner_window_{0};  // the owner thread's window
  std::mutex serve_mu_;
  std::list<Serving> serving_;
  base::OwnedThread owner_;
};

}  // namespace

Result<std::shared_ptr<SystemClipboard>> x11_system_clipboard() {
  static std::mutex mu;
  static std::shared_ptr<SystemClipboard> one;
  std::lock_guard lock(mu);
  if (one) return one;
  auto conn = x11::Connection::open();
  if (!conn) return fail("no X display to reach the clipboard on");
  one = std::make_shared<X11Clipboard>();
  return one;
}

}  // namespace orvane::platform
