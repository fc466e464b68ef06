#include "platform/shell/linux/gtk_shell.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
// Xlib names a type Status with a macro; ours is orvane::Status.
#undef Status

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "orvane/base/environment.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/stall_watch.hpp"
#include "orvane/base/thread.hpp"
#include "platform/shell/bridge_scripts.hpp"
#include "platform/shell/linux/frame_input.hpp"
#include "platform/shell/linux/gtk_file_drag.hpp"
#include "platform/shell/linux/opener_linux.hpp"
#include "platform/shell/linux/paint_shape.hpp"
#include "platform/shell/linux/server_shape.hpp"
#include "platform/shell/linux/wm_ping.hpp"
#include "platform/shell/page_painting.hpp"
#include "platform/shell/session_bus.hpp"
#include "platform/shell/shell_log.hpp"
#include "platform/shell/user_files.hpp"

namespace orvane::platform::shell {

namespace fs = std::filesystem;

// Whether the machine has a GPU to render with: a render node of the kernel's display drivers.
// Without one, OpenGL is rendered on the processor. Read once; says which in the log.
// Whether the system has a GPU render node.
static bool has_render_node() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

static bool gpu_renders() {
  static const bool renders = [] {
    const bool found = has_render_node();
    log::emit(log::Level::info, kTarget,
              found ? "pages are composed on the GPU"
                    : "no GPU renders here (no render node in /dev/dri): opaque pages paint "
                      "without the engine's OpenGL layers");
    return found;
  }();
  return renders;
}

std::string app_origin(std::string_view scheme) {
  std::string s(scheme);
  s += "://localhost";
  return s;
}

namespace {

constexpr const char* kNotOnMain = "window work runs on the main thread";
// How often a page's web process measures the memory it holds.
constexpr double kPageMemoryPollSeconds = 300;
// How long a window stays hidden before its page's process goes.
constexpr guint kHiddenPageLetGoSeconds = 30;
// How many of the scripts told a page loading again wait for it (the newest).
constexpr std::size_t kHeldScriptsLimit = 256;

// ---- posting to the main thread ----

std::atomic<bool> g_loop_gone{false};

// Jobs for the main thread wait in a queue of their own, and the poster wakes the loop
// through an eventfd after letting go of the queue's lock. Posting never takes the main
// context's lock: a poster that the main loop's wake-up takes off its core (or that runs at a
// low priority on a busy machine) would otherwise hold that lock while the loop, just woken,
// waits for it before it can answer anything.
// A job for the main loop and the name it holds the loop under.
struct MainJob {
  base::stall::JobName name;
  std::function<void()> run;
};

struct MainQueue {
  std::mutex mu;
  std::deque<MainJob> jobs;
  int wake = -1;
  pid_t owner = 0;  // the process that made it
};

void wake_main(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One job a dispatch, so that window events (the window manager's pings among them) are
// answered between the jobs of a long queue.
gboolean run_queued_job(gint fd, GIOCondition, gpointer data) {
  auto* q = static_cast<MainQueue*>(data);
  // A child forked while the queue was in use has a copy of its lock and shares its eventfd:
  // a main loop of its own leaves both to the parent.
  if (::getpid() != q->owner) return G_SOURCE_REMOVE;
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::optional<MainJob> job;
  bool more = false;
  {
    std::lock_guard lock(q->mu);
    if (!q->jobs.empty()) {
      job.emplace(std::move(q->jobs.front()));
      q->jobs.pop_front();
    }
    more = !q->jobs.empty();
  }
  if (more) wake_main(fd);
  if (job && job->run) {
    base::stall::JobScope scope(job->name.text());
    base::run_contained(job->run);
  }
  return G_SOURCE_CONTINUE;
}

// The queue, made with its watch on the default main context at the first post; none when
// no eventfd can be had.
MainQueue* main_queue() {
  static MainQueue* q = []() -> MainQueue* {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    auto* made = new MainQueue();  // lives as long as the process: any thread may post
    made->wake = fd;
    made->owner = ::getpid();
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, &run_queued_job, made, nullptr);
    return made;
  }();
  return q;
}

gboolean run_job(gpointer data) {
  auto* job = static_cast<MainJob*>(data);
  base::stall::JobScope scope(job->name.text());
  base::run_contained(job->run);
  return G_SOURCE_REMOVE;
}

// ---- the stall watch over the main loop ----

// The loop is busy from the moment its poll returns until it polls again: everything it
// dispatches in between (events, idle jobs, timeouts, page calls) is one job of the watch,
// renamed by the dispatches that know what they run.
GPollFunc g_plain_poll = nullptr;

gint watched_poll(GPollFD* fds, guint nfds, gint timeout) {
  base::stall::idle();
  const gint n = g_plain_poll(fds, nfds, timeout);
  base::stall::busy("the main loop's dispatch");
  return n;
}

// A window event is named by its kind and the title of its window, so that a warning about
// one (a web view's draw that waits for its page's process to paint, say) says which.
std::string event_job_name(GdkEvent* event) {
  std::string name = "the window event ";
  GEnumClass* kinds = static_cast<GEnumClass*>(g_type_class_ref(GDK_TYPE_EVENT_TYPE));
  const GEnumValue* kind = g_enum_get_value(kinds, event->type);
  name += kind != nullptr ? kind->value_nick : std::to_string(int(event->type));
  g_type_class_unref(kinds);
  GdkWindow* window = event->any.window;
  gpointer data = nullptr;
  if (window != nullptr) gdk_window_get_user_data(gdk_window_get_toplevel(window), &data);
  if (data != nullptr && GTK_IS_WINDOW(data)) {
    const char* title = gtk_window_get_title(GTK_WINDOW(data));
    name += " of \"";
    name += title != nullptr ? title : "";
    name += '"';
  }
  return name;
}

void watched_event(GdkEvent* event, gpointer) {
  base::stall::JobScope scope(event_job_name(event));
  gtk_main_do_event(event);
}

// The display server's process, when the connection is a local socket to it; none else.
pid_t display_server_process() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return 0;
  const int fd = ConnectionNumber(GDK_DISPLAY_XDISPLAY(display));
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return 0;
  return peer.pid;
}

void watch_main_loop() {
  if (!base::stall::enabled() || g_plain_poll != nullptr) return;
  g_plain_poll = g_main_context_get_poll_func(nullptr);
  if (g_plain_poll == nullptr) return;
  base::stall::watch_this_thread("the main loop");
  // GTK and the web engine ask the display server and wait for its answers: on a busy
  // machine, a wait of the loop is often the server's own wait for a core.
  base::stall::waits_on_process(display_server_process(), "display server");
  g_main_context_set_poll_func(nullptr, &watched_poll);
  gdk_event_handler_set(&watched_event, nullptr, nullptr);
}
void drop_job(gpointer data) {
  delete static_cast<MainJob*>(data);
}

bool post_to_main(base::stall::JobName name, std::function<void()> job) {
  if (g_loop_gone.load()) return false;
  if (MainQueue* q = main_queue()) {
    {
      std::lock_guard lock(q->mu);
      q->jobs.push_back(MainJob{name, std::move(job)});
    }
    wake_main(q->wake);
    return true;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_job, new MainJob{name, std::move(job)}, &drop_job);
  return true;
}

// ---- answers to page calls ----

// Holds the reply of one call until it is answered; a call dropped unanswered is answered
// with an error, so no page waits for ever.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> done{false};

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  // The reply and the script context are the engine's, of the main thread. The last holder
  // of a call may be the worker that answered it, and the last hold on the context may be
  // the call's (the engine lets go of the context its calls come in after a second without
  // calls): they are let go of on the main thread, or left be once its loop has ended.
  ~PendingReply() {
    auto release = [r = std::exchange(reply, nullptr), c = std::exchange(context, nullptr)] {
      if (r != nullptr) webkit_script_message_reply_unref(r);
      if (c != nullptr) g_object_unref(c);
    };
    if (g_main_context_is_owner(nullptr))
      release();
    else
      (void)post_to_main("a page call's end", std::move(release));
  }

  // Main thread only.
  void send(bool ok, const std::string& body, bool raw) {
    const std::string text = raw ? encode_bytes_reply(body) : encode_reply(ok, body);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

void answer(const std::shared_ptr<PendingReply>& pending, bool ok, std::string body,
            bool raw = false) {
  if (pending->done.exchange(true)) return;
  post_to_main("a page call's answer",
               [pending, ok, raw, body = std::move(body)] { pending->send(ok, body, raw); });
}

std::string js_error_text(std::string_view text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
  }
  s += '"';
  return s;
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v != nullptr && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// ---- URI schemes ----

std::string uri_host(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  const char* host = g_uri_get_host(parsed);
  std::string out = host != nullptr ? host : "";
  g_uri_unref(parsed);
  return out;
}

std::string request_path(WebKitURISchemeRequest* request) {
  // The path as it stands in the URI (still percent-encoded), with its query.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return "/";
  std::string out = g_uri_get_path(parsed);
  if (const char* q = g_uri_get_query(parsed)) {
    out += '?';
    out += q;
  }
  g_uri_unref(parsed);
  return out.empty() ? "/" : out;
}

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeAnswer a) {
  if (!a.found) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = nullptr;
  gint64 length = -1;
  if (a.file) {
    GFile* file = g_file_new_for_path(a.file->c_str());
    GFileInputStream* in = g_file_read(file, nullptr, nullptr);
    g_object_unref(file);
    if (in == nullptr) {
      a = SchemeAnswer{true, 404, "text/plain", {}, std::nullopt, {}};
    } else {
      stream = G_INPUT_STREAM(in);
      std::error_code ec;
      const auto size = fs::file_size(*a.file, ec);
      length = ec ? -1 : static_cast<gint64>(size);
    }
  }
  if (stream == nullptr) {
    auto* body = new std::string(std::move(a.body));
    length = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  if (!a.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response, a.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : a.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

struct SchemeRoute {
  SchemeHandler handler;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* route = static_cast<SchemeRoute*>(data);
  SchemeAnswer a;
  if (uri_host(webkit_uri_scheme_request_get_uri(request)) != "localhost") {
    a.found = false;
  } else {
    const std::string path = request_path(request);
    base::run_contained([&] { a = route->handler(path); });
  }
  finish_scheme_request(request, std::move(a));
}

// ---- windows ----

class GtkShell;
struct PaintReading;

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkShell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  ~GtkWindowImpl() override;

  const std::string& label() const override { return label_; }

  Status show() override {
    if (!usable()) return gone();
    stop_letting_go();
    if (std::exchange(page_let_go_, false)) load_page_again();
    // Its page loading again (made anew, or let go of), the window comes up once that page
    // has loaded (the window before showing meanwhile, where it showed): mapped before, a
    // transparent one showed nothing and took no input.
    if (page_loading_again_) {
      show_when_loaded_ = true;
      return {};
    }
    hold_view_until_loaded();
    show_window();
    take_focus_asked();
    return {};
  }
  Status hide() override {
    if (!usable()) return gone();
    // A window not on the screen yet (its page loading again) keeps the focus asked for its
    // coming up: the program keeps a surface hidden while its page loads (a crop window
    // shown again for an episode, its page let go of), and one that asked for the focus as
    // it came up showed without it, its Enter going to the window before.
    if (gtk_widget_get_visible(window_)) focus_when_loaded_ = false;
    show_when_loaded_ = show_when_withdrawn_ = false;
    // The frame it goes out of is the one it is shown in again.
    if (options_.decorations && gtk_widget_get_mapped(window_)) (void)frame_extents();
    note_withdrawing();
    gtk_widget_hide(window_);
    let_go_when_hidden();
    return {};
  }
  // A shown window's page is loaded again once its process has ended (on_web_process_gone).
  // A hidden one's view keeps no process until the window is shown again: then the page loads
  // in a new one. Either way the page is loading again (page_loading_again_) until that load
  // is done, as a page made anew is: what the program tells it meanwhile reaches it then,
  // and a window shown meanwhile comes up then.
  Status release_page() override {
    if (!usable()) return gone();
    stop_letting_go();
    if (page_let_go_) return {};
    page_ready_ = false;
    first_load_done_ = false;
    first_paint_awaited_ = false;
    page_let_go_ = !shown();
    page_loading_again_ = true;
    webkit_web_view_terminate_web_process(view_);
    return {};
  }
  Status focus() override {
    if (!usable()) return gone();
    // Its page loading again, or its mapping waiting for the window manager: it takes the
    // focus as it comes up (presented now, it would be mapped at once).
    if (page_loading_again_ || show_when_withdrawn_) {
      focus_when_loaded_ = true;
      return {};
    }
    GdkWindow* w = gtk_widget_get_window(window_);
    const guint32 time = w != nullptr ? gdk_x11_get_server_time(w) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    if (view_held_) {
      focus_view_when_shown_ = true;
    } else {
      gtk_widget_grab_focus(GTK_WIDGET(view_));
    }
    return {};
  }
  Status unminimize() override {
    if (!usable()) return gone();
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  }
  Status set_position(Position outer) override {
    if (!usable()) return gone();
    const double scale = scale_now();
    gtk_window_move(GTK_WINDOW(window_), static_cast<gint>(std::lround(outer.x / scale)),
                    static_cast<gint>(std::lround(outer.y / scale)));
    if (!gtk_widget_get_mapped(window_)) {
      asked_position_ = outer;
    } else {
      // For the rest of this job of the loop, the window is where it was sent.
      keep_outer_for_this_job(outer);
    }
    return {};
  }
  Status set_size(double w, double h) override {
    if (!usable()) return gone();
    const gint width = static_cast<gint>(std::lround(w)),
               height = static_cast<gint>(std::lround(h));
    if (size_pinned_) pin_size(width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    if (!gtk_widget_get_mapped(window_)) {
      asked_size_ = {width, height};
      // Shown at this size, the window shows nothing read at another.
      forget_readings_unless(width, height);
    }
    return {};
  }
  Status set_always_on_top(bool on) override {
    if (!usable()) return gone();
    always_on_top_ = on;
    gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    if (!on) {
      // Let go, it goes to the bottom of the others (icewm kept it at the top of them, above
      // the window that had the focus).
      if (GdkWindow* gw = realized(); gw != nullptr && gtk_widget_get_mapped(window_)) {
        gdk_window_lower(gw);
      }
      check_not_above_soon();
    }
    return {};
  }
  Status set_stays_above(std::optional<std::string> label) override;
  // The window this one is kept above (set_stays_above) is shown: the relation is written
  // again, for window managers that read it only of a window they manage.
  void kept_above_shown(const std::string& label) {
    if (stays_above_ == label) apply_stays_above();
  }
  Status set_title(std::string_view title) override {
    if (!usable()) return gone();
    options_.title = std::string(title);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    return {};
  }

  // A window not shown yet is where it was asked to be (or where GDK last put it): GDK would
  // ask the server for a frame that the window manager has not made yet.
  Result<Position> outer_position() const override {
    GdkWindow* w = realized();
    if (w == nullptr) return not_realized();
    if (!gtk_widget_get_mapped(window_)) {
      if (asked_position_) return *asked_position_;
      gint x = 0, y = 0;
      gdk_window_get_position(w, &x, &y);
      const double s = scale_now();
      return Position{static_cast<std::int32_t>(std::lround(x * s)),
                      static_cast<std::int32_t>(std::lround(y * s))};
    }
    // The frame's place takes a few round trips to the display server; it is asked once in
    // a job of the loop (a placement reads it, moves the window and reads it again).
    if (outer_known_) return *outer_known_;
    GdkRectangle r{};
    gdk_window_get_frame_extents(w, &r);
    const double s = scale_now();
    const Position at{static_cast<std::int32_t>(std::lround(r.x * s)),
                      static_cast<std::int32_t>(std::lround(r.y * s))};
    keep_outer_for_this_job(at);
    return at;
  }
  Result<Position> inner_position() const override {
    GdkWindow* w = realized();
    if (w == nullptr) return not_realized();
    gint x = 0, y = 0;
    gdk_window_get_origin(w, &x, &y);
    const double s = scale_now();
    return Position{static_cast<std::int32_t>(std::lround(x * s)),
                    static_cast<std::int32_t>(std::lround(y * s))};
  }
  // A window not shown yet has no frame: its outer size is its own.
  Result<Size> outer_size() const override {
    GdkWindow* w = realized();
    if (w == nullptr) return not_realized();
    if (!gtk_widget_get_mapped(window_)) return inner_size();
    GdkRectangle r{};
    gdk_window_get_frame_extents(w, &r);
    const double s = scale_now();
    return Size{static_cast<std::uint32_t>(std::lround(r.width * s)),
                static_cast<std::uint32_t>(std::lround(r.height * s))};
  }
  // A window not shown yet has the size it was asked for (or its default size): GTK works
  // out the size of an unmapped window from its monitor's work area, several round trips to
  // the server.
  Result<Size> inner_size() const override {
    if (!usable()) return gone();
    gint w = 0, h = 0;
    if (!gtk_widget_get_mapped(window_)) {
      if (asked_size_) {
        std::tie(w, h) = *asked_size_;
      } else {
        gtk_window_get_default_size(GTK_WINDOW(window_), &w, &h);
      }
    }
    if (w <= 0 || h <= 0) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    const double s = scale_now();
    return Size{static_cast<std::uint32_t>(std::lround(w * s)),
                static_cast<std::uint32_t>(std::lround(h * s))};
  }
  // A shown window's frame is read from where it stands around the window; a hidden one's
  // from what the window manager tells on the window (xfwm4 keeps it there), else the frame
  // it stood in when last shown (openbox clears it as the window goes).
  Result<FrameExtents> frame_extents() const override {
    GdkWindow* w = realized();
    if (w == nullptr) return not_realized();
    if (!options_.decorations) return FrameExtents{};
    if (gtk_widget_get_mapped(window_)) {
      if (auto standing = frame_standing(w)) last_frame_ = *standing;
    } else if (auto told = frame_told(w)) {
      return *told;
    }
    return last_frame_.value_or(FrameExtents{});
  }
  Result<double> scale_factor() const override {
    if (!usable()) return gone();
    return scale_now();
  }
  bool is_visible() const override { return usable() && shown(); }
  bool is_focused() const override { return usable() && gtk_window_is_active(GTK_WINDOW(window_)); }
  bool is_minimized() const override {
    GdkWindow* w = realized();
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  bool is_maximized() const override {
    return usable() && gtk_window_is_maximized(GTK_WINDOW(window_));
  }
  bool is_always_on_top() const override { return always_on_top_; }
  std::string title() const override {
    if (!usable()) return {};
    const char* t = gtk_window_get_title(GTK_WINDOW(window_));
    return t != nullptr ? t : "";
  }
  std::uint32_t native_id() const override {
    GdkWindow* w = realized();
    return w != nullptr ? static_cast<std::uint32_t>(GDK_WINDOW_XID(w)) : 0;
  }

  Status eval(std::string script) override {
    if (!usable()) return gone();
    if (page_loading_again_) {
      hold_script(std::move(script), nullptr);
      return {};
    }
    wake_paint_shape();
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  void eval_checked(std::string script, std::function<void(bool)> done) override {
    if (!usable()) {
      if (done) done(false);
      return;
    }
    if (page_loading_again_) {
      hold_script(std::move(script), std::move(done));
      return;
    }
    wake_paint_shape();
    auto* held = new std::function<void(bool)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> cb(
              static_cast<std::function<void(bool)>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          const bool ok = value != nullptr && error == nullptr;
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);
          if (*cb) base::run_contained([&] { (*cb)(ok); });
        },
        held);
  }
  std::optional<std::string> current_url() const override {
    if (!usable()) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr) return std::nullopt;
    return std::string(uri);
  }
  void on_navigation(std::function<bool(const std::string&)> guard) override {
    navigation_guard_ = std::move(guard);
  }
  void on_page_load(std::function<void(const std::string&, PageLoad)> hook) override {
    load_hook_ = std::move(hook);
  }
  Status set_click_through(bool on) override {
    if (!usable()) return gone();
    click_through_ = on;
    if (transparent_) {
      apply_shape();
      request_paint_shape();
      wake_paint_shape();
      return {};
    }
    if (on) {
      cairo_region_t* parts = pointer_region();
      gtk_widget_input_shape_combine_region(window_, parts);
      cairo_region_destroy(parts);
    } else {
      gtk_widget_input_shape_combine_region(window_, nullptr);
    }
    taking_changed();
    return {};
  }

  Status set_pointer_parts(std::vector<WindowPart> parts) override {
    if (!usable()) return gone();
    std::vector<cairo_rectangle_int_t> rects;
    for (const WindowPart& p : parts) {
      if (!(p.width > 0) || !(p.height > 0) || !std::isfinite(p.x) || !std::isfinite(p.y) ||
          !std::isfinite(p.width) || !std::isfinite(p.height)) {
        continue;
      }
      const auto edge = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
      const int x0 = edge(std::floor(p.x)), y0 = edge(std::floor(p.y));
      const int x1 = edge(std::ceil(p.x + p.width)), y1 = edge(std::ceil(p.y + p.height));
      if (x1 > x0 && y1 > y0) rects.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    const auto same = [](const cairo_rectangle_int_t& a, const cairo_rectangle_int_t& b) {
      return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    if (std::equal(rects.begin(), rects.end(), pointer_parts_.begin(), pointer_parts_.end(),
                   same)) {
      return {};
    }
    pointer_parts_ = std::move(rects);
    ++parts_told_;
    if (transparent_) {
      apply_shape();
      wake_paint_shape();
    } else if (click_through_) {
      cairo_region_t* parts_region = pointer_region();
      gtk_widget_input_shape_combine_region(window_, parts_region);
      cairo_region_destroy(parts_region);
      taking_changed();
    }
    return {};
  }

  Status set_keyboard_focus(bool on) override {
    if (!usable()) return gone();
    GdkWindow* w = gtk_widget_get_window(window_);
    if (w == nullptr || !gtk_widget_get_mapped(window_)) return fail("the window is not shown");
    GdkDisplay* display = gdk_window_get_display(w);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    const ::Window own = GDK_WINDOW_XID(w);
    // A window of the tree that goes meanwhile makes an X error, which is dropped here.
    gdk_x11_display_error_trap_push(display);
    const ::Window holder = x_focus_holder(dpy);
    const bool ours = holds_focus(dpy, holder, own);
    const ::Window active = active_window(dpy);
    // The focus is still (or again) in the window it came from.
    const bool where_it_was = focus_before_ != None && holds_focus(dpy, holder, focus_before_);
    const bool nowhere = no_window(dpy, holder);
    gdk_x11_display_error_trap_pop_ignored(display);
    // Already the window manager's active window, with the focus in it.
    const bool made_active = ours && active == own;
    if (on) {
      if (!focus_lent_) {
        focus_lent_ = true;
        // With the X focus here, or in no window, while another window is active, the window
        // manager is about to hand the focus to that one (xfwm4 does, after a colour was
        // picked from the screen).
        focus_before_ = made_active ? None : (ours || nowhere) ? active : holder;
      }
      // The focus is asked for as the user's click that began the typing: window managers
      // that prevent focus stealing weigh a request by the time of the user's act it answers
      // against the user's last act in the window that has the focus.
      const guint32 time =
          last_press_time_ != GDK_CURRENT_TIME ? last_press_time_ : gdk_x11_get_server_time(w);
      gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
      gdk_x11_window_set_user_time(w, time);
      gtk_window_present_with_time(GTK_WINDOW(window_), time);
      gtk_widget_grab_focus(GTK_WIDGET(view_));
      // Until the window manager has made this window the active one, and for as long as it
      // refuses to (xfwm4 hands the focus straight back to the window the user came from),
      // the keyboard is held here: no key typed meanwhile reaches another window.
      if (!made_active) grab_keyboard();
      return {};
    }
    // Still held here: the window manager has not made this window the active one (yet).
    const bool awaited = keyboard_grabbed_;
    release_keyboard();
    if (!focus_lent_) {
      gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
      return {};
    }
    focus_lent_ = false;
    const ::Window back = std::exchange(focus_before_, 0);
    // The user moved the focus on, or nothing is known to hand it to: it stays where it is.
    // Where the window manager has not acted on this window's request yet, the window that
    // still has the focus is asked for again after it, so that the request comes to nothing.
    if (!no_window(dpy, back) && (ours || (awaited && where_it_was))) {
      gdk_x11_display_error_trap_push(display);
      // Asked of the window manager for the application window that holds `back`, as a
      // pager would (it keeps its own idea of the active window), and set directly for one
      // that does not answer; both before this window refuses the focus, so that the
      // manager does not pick a window of its own to fall back to.
      if (const ::Window client = client_of(dpy, back); client != None) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = client;
        e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;
        e.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(w));
        XSendEvent(dpy, DefaultRootWindow(dpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
      }
      XSetInputFocus(dpy, back, RevertToPointerRoot, CurrentTime);
      XSync(dpy, False);
      gdk_x11_display_error_trap_pop_ignored(display);
    }
    gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
    return {};
  }

  Status start_file_drag(std::vector<std::filesystem::path> paths, std::vector<FileDropPlace> own,
                         std::function<void(FileDragEnd)> done) override {
    if (!usable()) return gone();
    return start_gtk_file_drag(std::move(paths), std::move(own), std::move(done));
  }

  void on_close_requested(std::function<bool()> handler) override {
    close_handler_ = std::move(handler);
  }
  void on_focus_changed(std::function<void(bool)> handler) override {
    focus_handler_ = std::move(handler);
  }
  void on_destroyed(std::function<void()> handler) override {
    destroyed_handler_ = std::move(handler);
  }
  void on_native_replaced(std::function<void(std::uint32_t, std::uint32_t)> handler) override {
    if (handler) replaced_handlers_.push_back(std::move(handler));
  }
  Status close() override;
  Status add_permission_handler(PermissionHandler handler) override {
    if (!usable()) return gone();
    if (permission_handlers_.empty()) take_permission_requests();
    permission_handlers_.push_back(std::move(handler));
    return {};
  }

  // ---- used by the shell ----
  Status build(const WindowOptions& o, WebKitWebContext* context, const GtkShellConfig& config);
  // Gives the window what it asks of the window manager for its stacking and the taskbar:
  // kept above or below the others, kept off the taskbar and pager, kept above the window of
  // its set_stays_above label. At build, and again for a window made anew. Main thread.
  void apply_window_hints();
  // The desktop changed under the window (a compositing manager came or went, or the window
  // manager was replaced): a panel's window and page are made anew for it, hidden ones too (a
  // hidden one made anew only as it is next shown missed what the program tells it just
  // before it shows it, as its page listens only once it has loaded and mounted). A window
  // that may take the pointer whole (a drawing, a crop window) keeps its window and page,
  // which hold what the program does not (the drawing's undo history, the episode): it
  // follows the change in place (on_composited_changed), and nothing of its page's painting
  // is switched.
  // `change`: the desktop's count of changes now; a window made since the last of them is
  // made for the desktop as it is already.
  void follow_desktop_change(unsigned change) {
    if (window_ == nullptr || made_for_change_ == change) return;
    if (transparent_ && options_.always_lets_pointer_through) remake();
  }
  bool usable() const { return window_ != nullptr && std::this_thread::get_id() == main_thread_; }
  GtkWindow* gtk_window() const { return usable() ? GTK_WINDOW(window_) : nullptr; }
  // `repaints`: the event may change what the page shows, so that a page shown from its
  // snapshots is looked at again.
  void deliver(const std::string& script, bool repaints) {
    // What the program tells a page loading again (made anew, or let go of) reaches it once
    // it has loaded (the pointer's place, told many times a second, only while it shows).
    if (window_ != nullptr && page_loading_again_) {
      if (repaints) hold_script(script, nullptr);
      return;
    }
    if (window_ != nullptr && page_ready_) {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
      if (repaints) wake_paint_shape();
    }
  }

 private:
  static Error gone() { return fail(kNotOnMain); }
  static Error not_realized() { return fail("the window is not on screen yet"); }
  GdkWindow* realized() const {
    if (!usable()) return nullptr;
    return gtk_widget_get_window(window_);
  }
  // The frame's place, kept until the loop has finished the job that read or sent it: no
  // event of the window can come in between.
  void keep_outer_for_this_job(Position at) const {
    outer_known_ = at;
    if (outer_forget_queued_) return;
    outer_forget_queued_ = true;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          if (auto self = static_cast<std::weak_ptr<const GtkWindowImpl>*>(data)->lock()) {
            self->outer_known_.reset();
            self->outer_forget_queued_ = false;
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<const GtkWindowImpl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<const GtkWindowImpl>*>(data); });
  }

  // A window the user may not resize is held at the size the program gives it by the size
  // limits it tells the window manager (the least and the greatest size both that size).
  // GTK's own non-resizable windows have the same limits, but GTK works them out from the
  // monitor's work area each time it lays the window out: round trips to the display server
  // at every realize, show and configure.
  void pin_size(gint width, gint height) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  double scale_now() const {
    return window_ != nullptr ? static_cast<double>(gtk_widget_get_scale_factor(window_)) : 1.0;
  }

  // A window shown before its page first loaded shows its page once it has: the web view's
  // first paint waits on the main loop (up to half a second) for its page's process, which
  // is still busy loading, to paint. Loaded, the page paints at once.
  void hold_view_until_loaded() {
    if (first_load_done_ || view_held_) return;
    view_held_ = true;
    gtk_widget_hide(GTK_WIDGET(view_));
  }
  void show_held_view() {
    if (!view_held_) return;
    view_held_ = false;
    gtk_widget_show(GTK_WIDGET(view_));
    if (focus_view_when_shown_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    focus_view_when_shown_ = false;
  }

  // Painted without the engine's OpenGL layers, a web view's first draw once it is on the
  // screen waits on the main loop (up to half a second) for its page's process to paint the
  // whole view, even with the page loaded. So until the page has painted once after the view
  // was first shown (two of its animation frames: the second begins after the first one's
  // paint has been sent, on the same channel as the answer) the view's draws show the
  // window's background; then the view is drawn from what the page painted, without a wait.
  // A page that shows no frame within two seconds is drawn the engine's way.
  static void on_view_mapped(GtkWidget*, gpointer data) {
    static_cast<GtkWindowImpl*>(data)->await_first_paint();
  }
  static gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->wake_paint_shape();
    return self->first_paint_pending_ ? TRUE : FALSE;
  }
  void await_first_paint() {
    if (!paints_in_software_ || first_paint_awaited_) return;
    first_paint_awaited_ = true;
    first_paint_pending_ = true;
    static constexpr const char* kTwoFrames =
        "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
        "done(true))));";
    webkit_web_view_call_async_javascript_function(
        view_, kTwoFrames, -1, nullptr, kBridgeWorld, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::weak_ptr<GtkWindowImpl>> held(
              static_cast<std::weak_ptr<GtkWindowImpl>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);
          if (auto self = held->lock()) self->end_first_paint_wait();
        },
        new std::weak_ptr<GtkWindowImpl>(weak_from_this()));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 2000,
        [](gpointer data) -> gboolean {
          if (auto self = static_cast<std::weak_ptr<GtkWindowImpl>*>(data)->lock())
            self->end_first_paint_wait();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<GtkWindowImpl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<GtkWindowImpl>*>(data); });
  }
  void end_first_paint_wait() {
    if (!first_paint_pending_) return;
    first_paint_pending_ = false;
    if (view_ != nullptr) gtk_widget_queue_draw(GTK_WIDGET(view_));
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_focus_event(GtkWidget*, GdkEventFocus* event, gpointer data);
  // Shown, the window is wherever the window manager put it: what was asked is forgotten.
  static void on_mapped(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->asked_position_.reset();
    self->asked_size_.reset();
    self->outer_known_.reset();
    self->map_unseen_ = true;
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data);
  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                        gpointer data);

  // ---- transparent windows ----
  // With a compositing manager a transparent window uses its ARGB visual whole. Without
  // one X11 shows its transparent pixels black, so the window's visible shape is cut to
  // what the page paints (read from snapshots of the page, alpha over one half), whatever
  // the window does with the pointer: what lies below it stays the live desktop. X11 gives a
  // window the pointer only inside its visible shape, so one that takes the pointer whole
  // has an input-only window of the same place and size directly below it meanwhile (it
  // hides nothing), whose pointer events go to the page: windows above it (the HUDs' panels
  // over a drawing, the colour sampler) take the pointer as they would over the window.
  // Whether the window is shown as a compositing manager shows it (its visual whole).
  bool composited() const;
  // Whether a compositing manager runs on its screen.
  bool screen_composited() const;

 public:
  // Its GDK window, when it has one.
  GdkWindow* gdk_window() const {
    return window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
  }
  // The input-only window below it while it takes the pointer whole without a compositing
  // manager; null else.
  GdkWindow* shown_catcher() const { return catcher_shown_ ? catcher_ : nullptr; }
  // Puts the input-only window directly below this window's frame again. Main thread only.
  void stack_catcher();
  // Where this window takes the pointer, in the root's coordinates; empty while it is not
  // shown. Main thread only.
  cairo_region_t* taking_on_screen() const;
  // The window this one is kept above (set_stays_above), if any.
  const std::optional<std::string>& kept_above() const { return stays_above_; }
  // Sets where the window takes the pointer: where it is told to (all of it, or its parts),
  // less where the shown windows kept above it take it. A window manager that raises this
  // one above them for a moment (xfwm4 raises the window a panel is kept above as the panel
  // is clicked, and restacks them only after the click was taken) so gives a press meant for
  // them to them. Main thread only.
  void apply_input_shape();

 private:
  void apply_shape();
  // The window's cut on the display server as last set; null: uncut.
  cairo_region_t* cut_ = nullptr;
  // Tells the window this one is kept above that where this one takes the pointer changed.
  void taking_changed();
  // Where the shown windows kept above this one take the pointer, in this window's
  // coordinates (empty while it has no window).
  cairo_region_t* taken_above_here() const;
  // Leaves `above_here` (taken_above_here) out of the input-only window below this one.
  void cut_catcher(const cairo_region_t* above_here);
  // Sets the window's cut (none: null) on the display server itself, beside GDK's.
  void shape_on_server(const cairo_region_t* shown);
  // Without a compositing manager the background of a window that lets the pointer through
  // (a panel), which the display server paints into a part of the window as soon as it shows
  // (taken into its shape, or uncovered), is the snapshot the window shows; with a compositing
  // manager, with no snapshot, or while the window takes the pointer whole, it is GTK's own.
  // The window's own paint comes only at the next frame of its loop, and meanwhile a part
  // taken into its shape as a snapshot came in showed black. (A crop window given the
  // snapshot's background showed black over the Captures panel as it came up for a new
  // episode, where GTK's left the screen as it was until the window's paint.)
  void follow_paint_background(bool paint_changed);
  bool paint_background_ = false;  // whether the background is the snapshot
  // The background GTK gave the window, given back when the snapshot's goes: GDK starts each
  // paint of the window from its background, opaque black when it has none.
  cairo_pattern_t* own_background_ = nullptr;
  void request_paint_shape();
  // The page may look different now (the program told it something, it called the program,
  // its view drew, the window moved): its shape is read again, 200 ms later and then less
  // and less often while the readings find nothing changed (next_paint_look). A page left
  // alone is read no more, so that a shown panel costs nothing while nothing changes.
  void wake_paint_shape();
  bool reads_paint_shape() const {
    return window_ != nullptr && view_ != nullptr && transparent_ && !composited();
  }
  // The next look at the page `after` from now, unless one comes sooner already.
  void look_again_within(std::chrono::milliseconds after);
  // How soon a page that changed is looked at again: soon while a stroke is drawn on a
  // window that takes the pointer (the stroke shows as far as the last look found it).
  std::chrono::milliseconds first_look() const {
    if (button_held_ && !click_through_) return std::chrono::milliseconds(60);
    return *next_paint_look(0);
  }
  void stop_looking();
  // What was read of the page at another size than `width` x `height` has its parts where
  // that size laid them out: it is forgotten, and the window shows only the parts that take
  // the pointer until a reading at its size is in.
  void forget_readings_unless(int width, int height);
  void forget_readings();
  void read_snapshot(cairo_surface_t* shot);
  void take_reading(PaintReading& reading);
  void take_next_snapshot();
  // Whether this window takes the pointer whole while no compositing manager shows it whole.
  bool wants_catcher() const {
    return window_ != nullptr && view_ != nullptr && transparent_ && !click_through_ &&
           gtk_widget_get_mapped(window_) && !composited();
  }
  // Shows, places or hides the input-only window as wants_catcher says.
  void follow_pointer_taking();
  void place_catcher();
  GdkWindow* catcher_ = nullptr;
  bool catcher_shown_ = false;
  static void on_composited_changed(GdkScreen*, gpointer data);
  static gboolean on_window_draw(GtkWidget*, cairo_t* cr, gpointer data);
  static void on_window_map(GtkWidget*, gpointer data);
  static void on_window_unmap(GtkWidget*, gpointer data);
  static gboolean on_window_configure(GtkWidget*, GdkEventConfigure*, gpointer data);
  static gboolean on_shape_tick(gpointer data);
  // Another grab of the keyboard (a file drag's) took it from this window.
  static gboolean on_grab_broken(GtkWidget*, GdkEvent* event, gpointer data) {
    if (event->grab_broken.keyboard != FALSE) {
      static_cast<GtkWindowImpl*>(data)->keyboard_grabbed_ = false;
    }
    return FALSE;
  }
  static void on_view_event(GtkWidget* widget, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    switch (event->type) {
      case GDK_BUTTON_PRESS:
        self->button_held_ = true;
        self->wake_paint_shape();
        break;
      case GDK_BUTTON_RELEASE:
        self->button_held_ = false;
        self->wake_paint_shape();
        break;
      case GDK_MOTION_NOTIFY:
        // Over the input-only window the pointer shows what the page asks for.
        if (self->catcher_shown_) {
          GdkWindow* view = gtk_widget_get_window(widget);
          GdkCursor* cursor = view != nullptr ? gdk_window_get_cursor(view) : nullptr;
          if (gdk_window_get_cursor(self->catcher_) != cursor) {
            gdk_window_set_cursor(self->catcher_, cursor);
          }
        }
        self->wake_paint_shape();
        break;
      case GDK_ENTER_NOTIFY:
      case GDK_LEAVE_NOTIFY:
      case GDK_KEY_PRESS:
      case GDK_KEY_RELEASE:
      case GDK_SCROLL:
        self->wake_paint_shape();
        break;
      default:
        break;
    }
  }
  bool view_pointer_wake_ = false;
  // A button is held on the view (a stroke being drawn): its shape is read again soon.
  bool button_held_ = false;
  // The server time of the last button press on the window's page: the user's act that a
  // request for the keyboard focus answers.
  guint32 last_press_time_ = GDK_CURRENT_TIME;
  static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    const guint32 time = gdk_event_get_time(reinterpret_cast<GdkEvent*>(event));
    if (time != GDK_CURRENT_TIME) static_cast<GtkWindowImpl*>(data)->last_press_time_ = time;
    return FALSE;
  }
  // The window manager's frame takes the pointer where this window does (see
  // frame_input_like_window); a frame that comes with the window's mapping is told then.
  void frame_follows_input() {
    GdkWindow* gw = window_ != nullptr ? gtk_widget_get_window(window_) : nullptr;
    if (gw == nullptr || !gtk_widget_get_mapped(window_)) return;
    GdkDisplay* display = gdk_window_get_display(gw);
    gdk_x11_display_error_trap_push(display);
    frame_input_like_window(GDK_WINDOW_XDISPLAY(gw),
                            static_cast<std::uint32_t>(GDK_WINDOW_XID(gw)));
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  static gboolean on_window_map_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->frame_follows_input();
    self->follow_pointer_taking();
    return FALSE;
  }

  // The window that held the X focus when this one took it (0: none to hand back to), and
  // whether this one holds it lent.
  ::Window focus_before_ = 0;
  bool focus_lent_ = false;
  // The keyboard held by this window while it takes typed text and the window manager has
  // not made it the active window, and the look that lets go of it once it has (0: none).
  bool keyboard_grabbed_ = false;
  guint keyboard_look_ = 0;
  int keyboard_looks_ = 0;
  int active_looks_ = 0;  // looks in a row that found the window active
  static GdkDevice* keyboard_device() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
  }
  void grab_keyboard() {
    GdkWindow* w = gdk_window();
    GdkDevice* keyboard = keyboard_device();
    if (w == nullptr || keyboard == nullptr) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GdkGrabStatus status = gdk_device_grab(
        keyboard, w, GDK_OWNERSHIP_NONE, FALSE,
        GdkEventMask(GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK), nullptr, GDK_CURRENT_TIME);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (status != GDK_GRAB_SUCCESS) {
      log::emit(log::Level::debug, kTarget, "the keyboard could not be held for typed text",
                {{"window", label_}, {"status", std::to_string(int(status))}});
      return;
    }
    keyboard_grabbed_ = true;
    keyboard_looks_ = 0;
    active_looks_ = 0;
    if (keyboard_look_ == 0)
      keyboard_look_ = g_timeout_add(50, &GtkWindowImpl::on_keyboard_look, this);
  }
  void release_keyboard() {
    if (keyboard_look_ != 0) g_source_remove(keyboard_look_);
    keyboard_look_ = 0;
    if (!keyboard_grabbed_) return;
    keyboard_grabbed_ = false;
    if (GdkDevice* keyboard = keyboard_device()) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_device_ungrab(keyboard, GDK_CURRENT_TIME);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }
  // Where the keyboard focus is for the window that holds the keyboard: in it, made the
  // active window by the window manager; still (or again) in the window it came from; or
  // elsewhere, where the user moved it.
  enum class FocusNow : std::uint8_t { made_active, where_it_was, elsewhere };
  FocusNow focus_now() const {
    GdkWindow* w = gdk_window();
    if (w == nullptr) return FocusNow::elsewhere;
    GdkDisplay* display = gdk_window_get_display(w);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    const ::Window own = GDK_WINDOW_XID(w);
    gdk_x11_display_error_trap_push(display);
    const ::Window active = active_window(dpy);
    const ::Window holder = x_focus_holder(dpy);
    FocusNow now = FocusNow::elsewhere;
    if (holds_focus(dpy, holder, own)) {
      now = active == own ? FocusNow::made_active : FocusNow::where_it_was;
    } else if (no_window(dpy, holder) ||
               (focus_before_ != None && holds_focus(dpy, holder, focus_before_))) {
      now = FocusNow::where_it_was;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return now;
  }
  // Looks every 50 ms for two seconds, then every 250 ms: once the window manager has kept
  // the window active for three looks in a row the keyboard is let go of (a manager that
  // refuses may make it active for a moment before it hands the focus back), as it is at
  // once when the user has moved the focus to another window meanwhile; a window manager
  // that refuses leaves it held until the typing ends.
  static gboolean on_keyboard_look(gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->keyboard_look_ = 0;
    if (!self->keyboard_grabbed_) return G_SOURCE_REMOVE;
    const FocusNow now = self->focus_now();
    self->active_looks_ = now == FocusNow::made_active ? self->active_looks_ + 1 : 0;
    if (now == FocusNow::elsewhere || self->active_looks_ >= 3) {
      self->release_keyboard();
      return G_SOURCE_REMOVE;
    }
    const guint next = ++self->keyboard_looks_ < 40 ? 50 : 250;
    self->keyboard_look_ = g_timeout_add(next, &GtkWindowImpl::on_keyboard_look, self);
    return G_SOURCE_REMOVE;
  }

  // The window the window manager takes for the active one (_NET_ACTIVE_WINDOW); None when it
  // names none.
  static ::Window active_window(Display* dpy) {
    ::Window active = None;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy),
                           XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                           &type, &format, &n, &left, &data) == Success &&
        data != nullptr && n == 1 && format == 32) {
      active = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return active;
  }
  // Whether the keyboard focus `holder` is in no window of a program (the root's).
  static bool no_window(Display* dpy, ::Window holder) {
    return holder == None || holder == PointerRoot || holder == DefaultRootWindow(dpy);
  }
  // The X window that has the keyboard focus now (None or PointerRoot when none does).
  static ::Window x_focus_holder(Display* dpy) {
    ::Window holder = None;
    int revert = 0;
    XGetInputFocus(dpy, &holder, &revert);
    return holder;
  }
  // The application window (the one with WM_STATE) that holds `w`, or None.
  static ::Window client_of(Display* dpy, ::Window w) {
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    for (int depth = 0; depth < 16 && w != None && w != PointerRoot; ++depth) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, left = 0;
      unsigned char* data = nullptr;
      const int got = XGetWindowProperty(dpy, w, wm_state, 0, 0, False, AnyPropertyType, &type,
                                         &format, &n, &left, &data);
      if (data != nullptr) XFree(data);
      if (got == Success && type != None) return w;
      w = parent_below_root(dpy, w);
    }
    return None;
  }
  // Whether `holder` is `own` or lies inside it.
  static bool holds_focus(Display* dpy, ::Window holder, ::Window own) {
    for (int depth = 0; depth < 16 && holder != None && holder != PointerRoot; ++depth) {
      if (holder == own) return true;
      holder = parent_below_root(dpy, holder);
    }
    return false;
  }
  // The parent of `w`, or None when that is the root (or `w` cannot be read).
  static ::Window parent_below_root(Display* dpy, ::Window w) {
    ::Window root = None, parent = None;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) return None;
    if (children != nullptr) XFree(children);
    return parent == root ? None : parent;
  }

  // The parts that take the pointer while the window lets it through elsewhere.
  std::vector<cairo_rectangle_int_t> pointer_parts_;
  // How many times parts were told, and how many had been when the snapshot being read was
  // asked for.
  std::uint64_t parts_told_ = 0;
  std::uint64_t parts_at_snapshot_ = 0;
  // The parts as they stood when the snapshot being read was asked for, and when the last
  // one taken in was: a snapshot asked for after a part was told shows what the page paints
  // there.
  std::vector<cairo_rectangle_int_t> parts_asked_;
  std::vector<cairo_rectangle_int_t> parts_read_;
  static cairo_region_t* region_of(const std::vector<cairo_rectangle_int_t>& rects) {
    cairo_region_t* r = cairo_region_create();
    for (const auto& rect : rects) cairo_region_union_rectangle(r, &rect);
    return r;
  }
  cairo_region_t* pointer_region() const { return region_of(pointer_parts_); }
  bool transparent_ = false;
  guint shape_tick_ = 0;
  std::chrono::steady_clock::time_point shape_tick_due_{};  // when shape_tick_ fires
  int quiet_readings_ = 0;                  // snapshots in a row that found the page as it was
  std::optional<GdkRectangle> configured_;  // the window's place and size, as last configured
  bool click_through_ = false;
  cairo_region_t* paint_region_ = nullptr;  // what the page painted, at the last snapshot
  KeptPaint painted_;                       // what the page painted, as the last snapshot showed it
  // The size of the page (the window's, in its own pixels) that the last snapshot showed.
  std::optional<std::pair<int, int>> read_size_;
  // Snapshots in a row left out for showing the page laid out for another size or place.
  int readings_left_out_ = 0;
  bool snapshot_busy_ = false;
  bool snapshot_again_ = false;
  GdkScreen* screen_ = nullptr;

  GtkShell* shell_;
  std::string label_;
  std::string origin_prefix_;  // "<scheme>://localhost/"
  std::thread::id main_thread_ = std::this_thread::get_id();
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool page_ready_ = false;
  bool first_load_done_ = false;
  bool view_held_ = false;  // hidden in a shown window until the first load ends
  bool focus_view_when_shown_ = false;
  // The page paints without the engine's OpenGL layers (an opaque page without a GPU); its
  // view's draws wait until the page has painted after the view was first shown.
  bool paints_in_software_ = false;
  // A panel's page is composed by the engine only when a compositing manager ran as its view
  // was made: the view is made anew when one comes or goes (remake), never switched.
  bool composes_when_composited_ = false;
  // Whether a compositing manager ran as the window was made. A window made without one
  // stays cut to what its page's snapshots paint until it is made anew, also once a manager
  // has come: shown whole at once, its clear pixels showed black over the whole screen under
  // a picom started while drawing. One that goes has the shape cut at once.
  bool made_composited_ = false;

  // ---- made anew ----
  // What the window was made from; its present state (place, size, title, keeping above,
  // pointer parts, click-through, handlers) is kept in this object and given to the window
  // made anew.
  WindowOptions options_;
  WebKitWebContext* context_ = nullptr;
  const GtkShellConfig* config_ = nullptr;
  // Counts the windows made for this object: a snapshot or a page's answer asked of one
  // made before is not taken by the one made since.
  std::uint64_t made_ = 0;
  // The desktop's count of changes when the window was made.
  unsigned made_for_change_ = 0;
  std::vector<std::function<void(std::uint32_t, std::uint32_t)>> replaced_handlers_;
  // The window made before, kept on the screen (its page taking clicks and answering calls)
  // until the one made anew has painted, so that nothing blinks; dropped after a while at the
  // latest.
  GtkWidget* before_ = nullptr;
  WebKitUserContentManager* before_content_ = nullptr;
  GdkWindow* before_catcher_ = nullptr;
  void drop_before_catcher() {
    if (before_catcher_ == nullptr) return;
    gpointer owner = nullptr;
    gdk_window_get_user_data(before_catcher_, &owner);
    if (owner != nullptr) gtk_widget_unregister_window(GTK_WIDGET(owner), before_catcher_);
    gdk_window_destroy(std::exchange(before_catcher_, nullptr));
  }
  // A window lets its page's process go once it has been hidden for kHiddenPageLetGoSeconds
  // (release_page): a page's process holds 30 to 170 MB (its script heap, caches, decoders)
  // that a hidden window does not use. Shown again, it comes up once its page has loaded
  // anew and heard what it was told meanwhile (page_loading_again_).
  bool page_let_go_ = false;  // hidden, its view without a process; loaded again when shown
  guint hidden_let_go_ = 0;
  void let_go_when_hidden() {
    if (page_let_go_ || hidden_let_go_ != 0) return;
    hidden_let_go_ =
        g_timeout_add_seconds(kHiddenPageLetGoSeconds, &GtkWindowImpl::on_hidden_let_go, this);
  }
  void stop_letting_go() {
    if (hidden_let_go_ != 0) g_source_remove(std::exchange(hidden_let_go_, 0u));
  }
  static gboolean on_hidden_let_go(gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->hidden_let_go_ = 0;
    if (self->window_ != nullptr && !gtk_widget_get_visible(self->window_)) {
      (void)self->release_page();
    }
    return G_SOURCE_REMOVE;
  }
  guint before_drop_ = 0;
  // Until a page loading again has loaded (one made anew, one whose process was let go of),
  // scripts for it wait: sent to the view meanwhile, they would reach the document the load
  // replaces, or no process at all, and the page would never hear what it was told just
  // before it was shown (a HUD's state, a crop window's episode). A page hidden a long time
  // keeps the last kHeldScriptsLimit of them.
  bool page_loading_again_ = false;
  // The page's address as it last committed (at first, the one it was made with). A page
  // whose process went before its first load committed has nothing to reload: it is loaded
  // from its address.
  std::string page_uri_;
  void load_page_again() {
    page_loading_again_ = true;
    webkit_web_view_load_uri(view_, page_uri_.c_str());
  }
  bool show_when_loaded_ = false;
  bool focus_when_loaded_ = false;  // the focus taken as the window comes up
  std::deque<std::pair<std::string, std::function<void(bool)>>> held_scripts_;
  void hold_script(std::string script, std::function<void(bool)> done) {
    if (held_scripts_.size() >= kHeldScriptsLimit) {
      auto oldest = std::move(held_scripts_.front());
      held_scripts_.pop_front();
      if (oldest.second) base::run_contained([&] { oldest.second(false); });
    }
    held_scripts_.emplace_back(std::move(script), std::move(done));
  }
  // Sets the window's properties from its options and its present state.
  void apply_window_properties(const WindowOptions& o);
  // Makes the web view of the page, with its settings and its scripts.
  void make_view(const WindowOptions& o);
  // Makes the window and its view from `o` and loads the page.
  void make_native(const WindowOptions& o);
  // Lets go of the window made now (and of everything read from it) and answers it, with
  // its page's content manager, which still answers the page's calls, and its input-only
  // window.
  GtkWidget* detach_native(WebKitUserContentManager** old_content, GdkWindow** old_catcher);
  // Shown, or to be shown once the page made anew has loaded.
  bool shown() const {
    return gtk_widget_get_visible(window_) || show_when_loaded_ || show_when_withdrawn_;
  }
  void remake();
  void drop_before();
  // The window made before goes as the one made anew shows: where it took the pointer is
  // told (taking_changed).
  void drop_before_for_new() {
    const bool had = before_ != nullptr;
    drop_before();
    if (had) taking_changed();
  }
  void drop_before_once_painted();
  void take_permission_requests() {
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view_), TRUE);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkWindowImpl::on_permission_request),
                     this);
  }
  void run_held_scripts();
  bool first_paint_awaited_ = false;
  bool first_paint_pending_ = false;
  bool always_on_top_ = false;
  bool always_on_bottom_ = false;
  bool skip_taskbar_ = false;
  // The label of the window this one is kept above.
  std::optional<std::string> stays_above_;
  void apply_stays_above();
  // A window manager may keep a window that was mapped kept above where it is when asked to
  // let it go (icewm): looked at a moment later, and asked again through the layer below.
  void check_not_above_soon();
  guint above_check_ = 0;
  // A window kept off the taskbar that the window manager marks as asking for attention (a
  // request for the focus it refused) is listed on the taskbar by some (icewm): the mark is
  // taken off again as it comes.
  static GdkFilterReturn on_own_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  GdkWindow* filtered_ = nullptr;  // the GDK window on_own_event is added to
  static gboolean on_any_map_event(GtkWidget*, GdkEvent*, gpointer data);
  // A window hidden a moment ago is mapped again only once the window manager has let go of
  // it (its WM_STATE withdrawn or gone, or 300 ms on), as a client should: mapped before
  // that, marco took it in again without the states it was shown with (kept above, off the
  // taskbar and pager), and the palette lay below the drawing overlay and another program's
  // window; icewm let go of it after it was shown again, leaving it on the screen unmanaged.
  // One hidden while the window manager is still taking it in (mapped, the display server's
  // map of it not seen yet) is waited for as one managed: mapped again at once, icewm took it
  // in all the same, then let go of it, leaving it on the screen unmanaged without its states.
  void note_withdrawing();
  void show_window();
  void withdrawn();
  // The window about to be shown is sent where it was last asked to be while hidden: a
  // window shown again on openbox came up where it stood before, though GTK had been told
  // of the new place.
  void move_to_asked();
  bool map_unseen_ = false;  // mapped; the display server's map of it not seen yet
  // The focus asked for while the window was not on the screen, taken once it is.
  void take_focus_asked();
  bool withdrawing_ = false;  // hidden; the window manager has not let go of it yet
  bool show_when_withdrawn_ = false;
  guint withdraw_wait_ = 0;
  // And once shown, and as the manager changes them, the states the manager holds are read
  // back, and those missing asked for again (twice at most each time the window is shown: a
  // manager may refuse one): openbox, too, dropped them now and then.
  void ask_lost_wm_states();
  int wm_states_asked_ = 0;
  // What set_position and set_size last asked for while the window was not shown (outer
  // position in screen pixels, size in the window's units).
  std::optional<Position> asked_position_;
  std::optional<std::pair<gint, gint>> asked_size_;
  // The frame around the shown window, or none while the window manager has not framed it
  // yet; what the window manager says on the window (_NET_FRAME_EXTENTS), none where it
  // says nothing or all zero. Screen pixels.
  std::optional<FrameExtents> frame_standing(GdkWindow* w) const;
  std::optional<FrameExtents> frame_told(GdkWindow* w) const;
  mutable std::optional<FrameExtents> last_frame_;  // the frame last seen around it
  // Where the shown window's frame is, as read or sent in the loop's present job.
  mutable std::optional<Position> outer_known_;
  mutable bool outer_forget_queued_ = false;
  bool size_pinned_ = false;  // not resizable: held at its size by its size limits
  std::function<bool()> close_handler_;
  std::function<void(bool)> focus_handler_;
  std::function<void()> destroyed_handler_;
  std::function<bool(const std::string&)> navigation_guard_;
  std::function<void(const std::string&, PageLoad)> load_hook_;
  std::vector<PermissionHandler> permission_handlers_;
  bool focused_ = false;  // as last told
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellConfig config) : config_(std::move(config)) {}
  ~GtkShell() override;

  Status init();
  // How many changes of the desktop were noticed so far. Main thread.
  unsigned desktop_changes() const { return desktop_changes_; }

  int run(std::vector<WindowOptions> startup_windows,
          std::function<void(RunEvent)> on_event) override;
  bool run_on_main(base::stall::JobName name, std::function<void()> job) override {
    return post_to_main(name, std::move(job));
  }
  bool run_on_main_after(base::stall::JobName name, std::chrono::milliseconds delay,
                         std::function<void()> job) override {
    if (g_loop_gone.load()) return false;
    const auto ms = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, G_MAXINT));
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &run_job, new MainJob{name, std::move(job)},
                       &drop_job);
    return true;
  }
  bool on_main_thread() const override {
    return std::this_thread::get_id() == main_thread_.load(std::memory_order_acquire);
  }
  void exit(int code) override {
    exit_code_.store(code);
    post_to_main("the main loop's end", [] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }
  void restart() override {
    restart_.store(true);
    exit(0);
  }

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  std::shared_ptr<Window> window(std::string_view label) const override {
    if (!on_main_thread()) return nullptr;
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    if (!on_main_thread()) return out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(open_labels_mu_);
    return open_labels_.find(label) != open_labels_.end();
  }

  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Position> cursor_position() const override;

  Status open_url(std::string_view url) override { return open_with_desktop(url); }
  Status reveal(const fs::path& path) override { return reveal_in_file_manager(path); }
  Status reveal_and_wait(const fs::path& path) override {
    return reveal_in_file_manager_and_wait(path);
  }
  void choose_files(FileDialog dialog, FilesChosen done) override {
    file_dialog(std::move(dialog), std::move(done), false);
  }
  void choose_save_path(FileDialog dialog, FilesChosen done) override {
    file_dialog(std::move(dialog), std::move(done), true);
  }
  void show_message(MessageDialog dialog, MessageAnswered done) override;

  // ---- for the windows ----
  const GtkShellConfig& config() const { return config_; }
  void forget(const std::string& label, const GtkWindowImpl* w) {
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.get() == w) {
      windows_.erase(it);
      std::lock_guard lock(open_labels_mu_);
      open_labels_.erase(label);
    }
  }
  // The thread that reads the snapshots of transparent windows, started when first needed.
  // Main thread only.
  SerialWorker* shape_worker() {
    if (!shape_worker_) shape_worker_ = std::make_unique<SerialWorker>("shell-shapes");
    return shape_worker_.get();
  }
  // Lets go of a snapshot on a thread of its own: the last reference to a full-screen picture
  // frees megabytes, which takes the main loop milliseconds. That thread has the usual
  // priority: returning the memory holds the process's memory map, which the main loop's
  // own allocations wait for, and the shape worker's low priority kept it off a busy core
  // with the map held for tens of milliseconds. Main thread only.
  void let_go_of(cairo_surface_t* surface) {
    if (surface == nullptr) return;
    std::shared_ptr<cairo_surface_t> held(surface, &cairo_surface_destroy);
    if (!release_worker_) {
      release_worker_ = std::make_unique<SerialWorker>("shell-frees", WorkerPriority::usual);
    }
    if (!release_worker_->post([held]() mutable { held.reset(); })) held.reset();
  }
  // An input-only window below one of ours was shown or hidden: while any shows, the
  // windows of the screen are watched, and each one is put directly below its window's frame
  // again whenever the stacking changed (another program's window raised to just below our
  // window would be above it). Main thread only.
  void catchers_changed();
  // The GTK window of the window of that label; null when there is none. Main thread only.
  GtkWindow* gtk_window_of(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->gtk_window();
  }
  // Where the shown windows kept above the window of `label` take the pointer, in the root's
  // coordinates. Main thread only.
  cairo_region_t* taking_above(const std::string& label) const {
    cairo_region_t* above = cairo_region_create();
    for (const auto& [l, w] : windows_) {
      if (l == label || w->kept_above() != label) continue;
      cairo_region_t* taking = w->taking_on_screen();
      cairo_region_union(above, taking);
      cairo_region_destroy(taking);
    }
    return above;
  }
  // Where a window kept above the window of `label` takes the pointer changed: that window
  // sets where it takes it anew. Main thread only.
  void taking_above_changed(const std::string& label) {
    auto it = windows_.find(label);
    if (it != windows_.end()) it->second->apply_input_shape();
  }
  // A window was shown: the windows kept above it write their relation again. Main thread.
  void window_shown(const std::string& label) {
    for (const auto& [l, w] : windows_) {
      if (l != label) w->kept_above_shown(label);
    }
  }

 protected:
  void deliver_to_pages(std::optional<std::string> label, std::string event,
                        std::string payload_json) override;

 private:
  void file_dialog(FileDialog dialog, FilesChosen done, bool save);
  GtkWindow* parent_of(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second->gtk_window();
  }

  GtkShellConfig config_;
  // The thread that runs GTK's loop: set by run(), read from any thread.
  std::atomic<std::thread::id> main_thread_{std::this_thread::get_id()};
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;
  // The labels of windows_, for threads other than the main one.
  mutable std::mutex open_labels_mu_;
  std::set<std::string, std::less<>> open_labels_;
  std::vector<std::unique_ptr<SchemeRoute>> routes_;
  std::unique_ptr<SerialWorker> shape_worker_;
  std::unique_ptr<SerialWorker> release_worker_;
  // Whether the screen's windows are watched, and the look at the input-only windows' places
  // that is due (0: none).
  bool watching_stack_ = false;
  guint stack_look_ = 0;
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  static gboolean on_stack_look(gpointer data);
  // The desktop changed (a compositing manager came or went, or another window manager took
  // over): once it has been still for a moment (a manager restarted goes and comes within
  // milliseconds), every window made for the desktop before follows it.
  void follow_desktop();
  void desktop_changed();
  static void on_screen_composited(GdkScreen*, gpointer data) {
    static_cast<GtkShell*>(data)->desktop_changed();
  }
  static GdkFilterReturn on_root_property(GdkXEvent* xevent, GdkEvent*, gpointer data);
  guint desktop_still_ = 0;
  unsigned desktop_changes_ = 0;  // changes of the desktop noticed so far
  unsigned long window_manager_ = 0;  // the window manager's check window, as last read
  bool window_manager_followed_ = false;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> restart_{false};
};

// ---- the window ----

GtkWindowImpl::~GtkWindowImpl() {
  // Normally gone with the window already; the timer and the screen's signal must not
  // outlive this object whatever ended it.
  stop_looking();
  if (keyboard_look_ != 0) g_source_remove(keyboard_look_);
  if (hidden_let_go_ != 0) g_source_remove(hidden_let_go_);
  if (above_check_ != 0) g_source_remove(above_check_);
  if (withdraw_wait_ != 0) g_source_remove(withdraw_wait_);
  if (before_drop_ != 0) g_source_remove(before_drop_);
  if (before_catcher_ != nullptr) gdk_window_destroy(before_catcher_);
  if (before_content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(before_content_, this);
    g_object_unref(before_content_);
  }
  if (catcher_ != nullptr) gdk_window_destroy(catcher_);
  if (screen_ != nullptr) g_signal_handlers_disconnect_by_data(screen_, this);
  if (paint_region_ != nullptr) cairo_region_destroy(paint_region_);
  if (cut_ != nullptr) cairo_region_destroy(cut_);
  if (painted_.surface != nullptr) cairo_surface_destroy(painted_.surface);
  if (own_background_ != nullptr) cairo_pattern_destroy(own_background_);
}

Status GtkWindowImpl::build(const WindowOptions& o, WebKitWebContext* context,
                            const GtkShellConfig& config) {
  options_ = o;
  context_ = context;
  config_ = &config;
  always_on_top_ = o.always_on_top;
  origin_prefix_ = app_origin(config.app_scheme) + "/";
  make_native(o);
  return {};
}

void GtkWindowImpl::apply_window_properties(const WindowOptions& o) {
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_role(win, o.label.c_str());
  gtk_window_set_default_size(win, static_cast<gint>(std::lround(o.width)),
                              static_cast<gint>(std::lround(o.height)));
  const gint width = static_cast<gint>(std::lround(o.width));
  const gint height = static_cast<gint>(std::lround(o.height));
  size_pinned_ = !o.resizable && width > 0 && height > 0;
  gtk_window_set_resizable(win, o.resizable || size_pinned_);
  GdkGeometry geometry{};
  int hints = 0;
  if (o.min_width || o.min_height) {
    geometry.min_width = static_cast<gint>(std::lround(o.min_width.value_or(0)));
    geometry.min_height = static_cast<gint>(std::lround(o.min_height.value_or(0)));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (o.max_width || o.max_height) {
    geometry.max_width = static_cast<gint>(std::lround(o.max_width.value_or(G_MAXINT16)));
    geometry.max_height = static_cast<gint>(std::lround(o.max_height.value_or(G_MAXINT16)));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (size_pinned_) {
    pin_size(width, height);
  } else if (hints != 0) {
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GdkWindowHints(hints));
  }
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_deletable(win, o.closable);
  always_on_bottom_ = o.always_on_bottom && !always_on_top_;
  skip_taskbar_ = o.skip_taskbar;
  apply_window_hints();
  if (o.visible_on_all_workspaces) gtk_window_stick(win);
  // A window that can take the focus but does not when shown gets it only when asked
  // (focus()) or clicked.
  gtk_window_set_accept_focus(win, o.focusable);
  gtk_window_set_focus_on_map(win, o.focus && o.focusable);
  if (o.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (o.x && o.y) {
    gtk_window_move(win, static_cast<gint>(std::lround(*o.x)),
                    static_cast<gint>(std::lround(*o.y)));
  }
  if (config_->icon && !config_->icon->rgba.empty()) {
    GBytes* bytes = g_bytes_new(config_->icon->rgba.data(), config_->icon->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(config_->icon->width),
        static_cast<int>(config_->icon->height), static_cast<int>(config_->icon->width * 4));
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
}

void GtkWindowImpl::make_view(const WindowOptions& o) {
  // The page side: the carrier in its own world, the bridge and the window's scripts in the
  // page's world, top frame only.
  content_ = webkit_user_content_manager_new();
  const std::string carrier = carrier_script();
  WebKitUserScript* s = webkit_user_script_new_for_world(
      carrier.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, s);
  webkit_user_script_unref(s);
  std::vector<std::string> page_scripts{page_bridge_script(o.label)};
  if (config_->link_opener) page_scripts.push_back(link_opener_script());
  for (const auto& extra : o.init_scripts) page_scripts.push_back(extra);
  for (const auto& text : page_scripts) {
    s = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler,
                                                                         kBridgeWorld);
  g_signal_connect(content_, "script-message-with-reply-received::orvane",
                   G_CALLBACK(&GtkWindowImpl::on_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(
      settings, o.devtools.value_or(std::getenv("ORVANE_DEVTOOLS") != nullptr));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (o.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
  if (o.user_agent) webkit_settings_set_user_agent(settings, o.user_agent->c_str());
  // Without a GPU the web engine composes its layers with OpenGL rendered in software, which
  // costs the page's process and ours about twice the processor time of the engine's own
  // painting; an opaque page paints without it there. A transparent window's page keeps the
  // engine's way: its shape and what it shows over the screen are read from the page as the engine
  // composes it.
  if (!o.transparent && !gpu_renders()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    paints_in_software_ = true;
    g_signal_connect(view_, "map", G_CALLBACK(&GtkWindowImpl::on_view_mapped), this);
    g_signal_connect(view_, "draw", G_CALLBACK(&GtkWindowImpl::on_view_draw), this);
  }
  // Without a compositing manager a panel that lets the pointer through is shown from
  // snapshots of its page, never from the engine's composed layers: composing them anyway
  // cost the page's process its software OpenGL at every change. The engine composes when a
  // compositing manager shows the window as it is. (A window that may take the pointer whole
  // keeps them: its view paints it then.) The way is chosen as the view is made: a manager
  // that comes or goes has the view made anew.
  if (o.transparent && o.always_lets_pointer_through && !gpu_renders()) {
    composes_when_composited_ = true;
    if (!made_composited_) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
  }
  if (std::getenv("ORVANE_WEBVIEW_CONSOLE") != nullptr) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  // Made-up cameras and microphones, for tests of the pages' device requests.
  if (std::getenv("ORVANE_WEBVIEW_MOCK_CAPTURE") != nullptr) {
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  GdkRGBA background{};
  if (o.transparent) {
    background = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &background);
  } else if (o.background_color && gdk_rgba_parse(&background, o.background_color->c_str())) {
    webkit_web_view_set_background_color(view_, &background);
  } else if (o.theme == Theme::dark) {
    gdk_rgba_parse(&background, "#1b1b1f");
    webkit_web_view_set_background_color(view_, &background);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWindowImpl::on_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkWindowImpl::on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWindowImpl::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkWindowImpl::on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkWindowImpl::on_web_process_gone),
                   this);
  if (view_pointer_wake_) {
    g_signal_connect(view_, "event-after", G_CALLBACK(&GtkWindowImpl::on_view_event), this);
  }
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkWindowImpl::on_view_press), this);
  if (!permission_handlers_.empty()) take_permission_requests();
}

void GtkWindowImpl::make_native(const WindowOptions& o) {
  ++made_;
  made_for_change_ = shell_->desktop_changes();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  apply_window_properties(o);
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
    transparent_ = true;
    screen_ = screen;
    made_composited_ = gdk_screen_is_composited(screen);
    g_signal_connect(screen, "composited-changed",
                     G_CALLBACK(&GtkWindowImpl::on_composited_changed), this);
    g_signal_connect(window_, "draw", G_CALLBACK(&GtkWindowImpl::on_window_draw), this);
    g_signal_connect(window_, "map", G_CALLBACK(&GtkWindowImpl::on_window_map), this);
    g_signal_connect(window_, "unmap", G_CALLBACK(&GtkWindowImpl::on_window_unmap), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWindowImpl::on_window_configure),
                     this);
    g_signal_connect(window_, "map-event", G_CALLBACK(&GtkWindowImpl::on_window_map_event), this);
    // Without a compositing manager the page is shown from snapshots: what the pointer does
    // over it (a control lit or pressed) is looked at again.
    view_pointer_wake_ = true;
    // Without a compositing manager a window cut to a shape is not painted by its web
    // view: its page is looked at after each sign of a change while it lets the pointer
    // through. The look runs while the window is mapped only (from "map" to "unmap"): a
    // hidden window wakes nothing.
  }
  if (o.theme == Theme::dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  make_view(o);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "map", G_CALLBACK(&GtkWindowImpl::on_mapped), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(&GtkWindowImpl::on_any_map_event), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWindowImpl::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowImpl::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkWindowImpl::on_focus_event), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkWindowImpl::on_focus_event), this);
  g_signal_connect(window_, "grab-broken-event", G_CALLBACK(&GtkWindowImpl::on_grab_broken), this);
  gtk_widget_realize(window_);
  apply_window_hints();  // now also on the window's own X window
  if (transparent_) apply_shape();
  if (o.theme == Theme::dark) {
    // The window manager draws a dark frame for windows that ask for one.
    GdkWindow* gw = gtk_widget_get_window(window_);
    gdk_property_change(gw, gdk_atom_intern_static_string("_GTK_THEME_VARIANT"),
                        gdk_atom_intern_static_string("UTF8_STRING"), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>("dark"), 4);
  }

  std::string page = o.url;
  while (!page.empty() && page.front() == '/') page.erase(0, 1);
  page_uri_ = origin_prefix_ + page;
  webkit_web_view_load_uri(view_, page_uri_.c_str());
  GtkWindow* win = GTK_WINDOW(window_);
  if (o.maximized) gtk_window_maximize(win);
  if (o.fullscreen) gtk_window_fullscreen(win);
  if (o.visible) {
    hold_view_until_loaded();
    gtk_widget_show(window_);
  } else {
    let_go_when_hidden();
  }
}

GtkWidget* GtkWindowImpl::detach_native(WebKitUserContentManager** old_content,
                                        GdkWindow** old_catcher) {
  GtkWidget* old = std::exchange(window_, nullptr);
  // The window made anew is a window the manager never had.
  withdrawing_ = show_when_withdrawn_ = false;
  if (withdraw_wait_ != 0) g_source_remove(std::exchange(withdraw_wait_, 0));
  release_keyboard();
  focus_lent_ = false;
  focus_before_ = 0;
  stop_looking();
  // The input-only window below it goes with it (drop_before), taking the pointer for its page
  // meanwhile.
  const bool shown_catcher = catcher_shown_;
  catcher_shown_ = false;
  *old_catcher = std::exchange(catcher_, nullptr);
  if (screen_ != nullptr)
    g_signal_handlers_disconnect_by_data(std::exchange(screen_, nullptr), this);
  g_signal_handlers_disconnect_by_data(old, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  // The page before answers its calls for as long as its window shows (drop_before).
  *old_content = std::exchange(content_, nullptr);
  // Everything read from the page or the window made before goes with it.
  if (paint_region_ != nullptr) cairo_region_destroy(std::exchange(paint_region_, nullptr));
  shell_->let_go_of(std::exchange(painted_.surface, nullptr));
  painted_ = {};
  parts_read_.clear();
  parts_asked_.clear();
  read_size_.reset();
  readings_left_out_ = 0;
  quiet_readings_ = 0;
  snapshot_busy_ = snapshot_again_ = false;
  configured_.reset();
  paint_background_ = false;
  if (own_background_ != nullptr) cairo_pattern_destroy(std::exchange(own_background_, nullptr));
  page_ready_ = first_load_done_ = view_held_ = focus_view_when_shown_ = false;
  // The view made anew has a process of its own; a hidden one lets it go in its time.
  stop_letting_go();
  page_let_go_ = false;
  first_paint_awaited_ = first_paint_pending_ = false;
  paints_in_software_ = composes_when_composited_ = false;
  view_pointer_wake_ = button_held_ = false;
  transparent_ = false;
  asked_position_.reset();
  asked_size_.reset();
  outer_known_.reset();
  if (shown_catcher) shell_->catchers_changed();
  return old;
}

void GtkWindowImpl::remake() {
  if (window_ == nullptr) return;
  const bool shown = this->shown();
  const bool mapped = gtk_widget_get_mapped(window_);
  const double scale = scale_now();
  // The place and size it has now (a hidden one: those it was asked for), in window units.
  WindowOptions o = options_;
  o.visible = false;
  o.center = false;
  gint x = 0, y = 0, width = 0, height = 0;
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (!mapped && asked_position_) {
    x = static_cast<gint>(std::lround(asked_position_->x / scale));
    y = static_cast<gint>(std::lround(asked_position_->y / scale));
  } else if (gw != nullptr && mapped) {
    GdkRectangle r{};
    gdk_window_get_frame_extents(gw, &r);
    x = r.x;
    y = r.y;
  } else {
    // Where GTK last saw the window: the place it had as it was hidden.
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  }
  if (!mapped && asked_size_) {
    std::tie(width, height) = *asked_size_;
  } else {
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  }
  o.x = x;
  o.y = y;
  if (width > 0 && height > 0) {
    o.width = width;
    o.height = height;
  }
  const std::uint32_t before = native_id();
  WebKitUserContentManager* old_content = nullptr;
  GdkWindow* old_catcher = nullptr;
  GtkWidget* old = detach_native(&old_content, &old_catcher);
  make_native(o);
  // Until it is shown, the window answers the place and size it was given.
  asked_position_ = Position{static_cast<std::int32_t>(std::lround(x * scale)),
                             static_cast<std::int32_t>(std::lround(y * scale))};
  asked_size_ =
      std::pair{static_cast<gint>(std::lround(o.width)), static_cast<gint>(std::lround(o.height))};
  page_loading_again_ = true;
  log::emit(log::Level::debug, kTarget, "a window was made anew for the desktop as it is now",
            {{"window", label_}, {"shown", shown ? "yes" : "no"}});
  if (mapped) {
    // The window before stays on the screen, its page taking clicks and answering its calls
    // as before, until the one made anew has painted.
    drop_before();
    before_ = old;
    before_content_ = old_content;
    before_catcher_ = old_catcher;
    // It takes the pointer where it did, which the window made anew does not yet.
    taking_changed();
    before_drop_ = g_timeout_add(
        2000,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkWindowImpl*>(data);
          self->before_drop_ = 0;
          self->drop_before_for_new();
          return G_SOURCE_REMOVE;
        },
        this);
  } else {
    // Never shown (or made anew again before it showed): a window made before that still
    // shows stays until this one has painted.
    if (old_catcher != nullptr) {
      gtk_widget_unregister_window(gtk_bin_get_child(GTK_BIN(old)), old_catcher);
      gdk_window_destroy(old_catcher);
    }
    gtk_widget_destroy(old);
    if (old_content != nullptr) {
      g_signal_handlers_disconnect_by_data(old_content, this);
      g_object_unref(old_content);
    }
  }
  if (shown && before_ != nullptr) {
    show_when_loaded_ = true;
  } else if (shown) {
    hold_view_until_loaded();
    gtk_widget_show(window_);
  }
  const std::uint32_t now = native_id();
  if (before != now) {
    for (const auto& handler : replaced_handlers_) {
      base::run_contained([&] { handler(before, now); });
    }
  }
}

void GtkWindowImpl::drop_before() {
  if (before_drop_ != 0) g_source_remove(std::exchange(before_drop_, 0));
  drop_before_catcher();
  if (before_ != nullptr) gtk_widget_destroy(std::exchange(before_, nullptr));
  if (before_content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(before_content_, this);
    g_object_unref(std::exchange(before_content_, nullptr));
  }
}

// Once the page made anew has shown two of its animation frames in the window made anew (the
// second begins after the first one's paint was sent), the window before goes. Without a
// compositing manager the first reading of the page that found paint lets it go
// (take_reading).
void GtkWindowImpl::drop_before_once_painted() {
  if (before_ == nullptr || view_ == nullptr || !first_load_done_ ||
      !gtk_widget_get_mapped(window_) || !composited()) {
    return;
  }
  static constexpr const char* kTwoFrames =
      "return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(true))));";
  struct Asked {
    std::weak_ptr<GtkWindowImpl> self;
    std::uint64_t made = 0;
  };
  webkit_web_view_call_async_javascript_function(
      view_, kTwoFrames, -1, nullptr, kBridgeWorld, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        if (auto self = asked->self.lock(); self && self->made_ == asked->made) {
          self->drop_before_for_new();
        }
      },
      new Asked{weak_from_this(), made_});
}

void GtkWindowImpl::run_held_scripts() {
  page_loading_again_ = false;
  if (std::exchange(show_when_loaded_, false) && window_ != nullptr) show_window();
  take_focus_asked();
  for (auto& [script, done] : std::exchange(held_scripts_, {})) {
    if (done) {
      eval_checked(std::move(script), std::move(done));
    } else {
      (void)eval(std::move(script));
    }
  }
}

Status GtkWindowImpl::close() {
  if (!usable()) return gone();
  close_handler_ = nullptr;
  drop_before();
  gtk_widget_destroy(window_);
  return {};
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->close_handler_) return FALSE;
  bool keep = false;
  base::run_contained([&] { keep = self->close_handler_(); });
  return keep ? TRUE : FALSE;
}

gboolean GtkWindowImpl::on_focus_event(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  const bool focused = event->in != 0;
  if (focused != self->focused_) {
    self->focused_ = focused;
    if (self->focus_handler_) {
      auto handler = self->focus_handler_;
      base::run_contained([&] { handler(focused); });
    }
  }
  return FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  auto keep_alive = self->shared_from_this();
  if (auto destroyed = std::move(self->destroyed_handler_)) {
    self->destroyed_handler_ = nullptr;
    self->focus_handler_ = nullptr;
    base::run_contained([&] { destroyed(); });
  }
  if (self->content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(self->content_, self);
    g_object_unref(self->content_);
    self->content_ = nullptr;
  }
  self->navigation_guard_ = nullptr;
  self->load_hook_ = nullptr;
  self->release_keyboard();
  if (self->above_check_ != 0) {
    g_source_remove(self->above_check_);
    self->above_check_ = 0;
  }
  if (self->withdraw_wait_ != 0) g_source_remove(std::exchange(self->withdraw_wait_, 0));
  self->withdrawing_ = self->show_when_withdrawn_ = false;
  if (self->filtered_ != nullptr) {
    gdk_window_remove_filter(self->filtered_, &GtkWindowImpl::on_own_event, self);
    self->filtered_ = nullptr;
  }
  self->stop_letting_go();
  self->drop_before();
  self->held_scripts_.clear();
  if (self->screen_ != nullptr) {
    g_signal_handlers_disconnect_by_data(self->screen_, self);
    self->screen_ = nullptr;
  }
  self->stop_looking();
  if (self->paint_region_ != nullptr) {
    cairo_region_destroy(self->paint_region_);
    self->paint_region_ = nullptr;
  }
  if (self->painted_.surface != nullptr) {
    cairo_surface_destroy(self->painted_.surface);
    self->painted_ = {};
  }
  const bool shown_catcher = self->catcher_shown_;
  if (self->catcher_ != nullptr) {
    self->catcher_shown_ = false;
    if (self->view_ != nullptr)
      gtk_widget_unregister_window(GTK_WIDGET(self->view_), self->catcher_);
    gdk_window_destroy(self->catcher_);
    self->catcher_ = nullptr;
  }
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->shell_->forget(self->label_, self);
  if (shown_catcher) self->shell_->catchers_changed();
}

gboolean GtkWindowImpl::on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A document of the program's origin is shown only as a window's top frame: in a
    // frame it would share the top page's origin, and with it the page's bridge.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const std::string_view target = uri != nullptr ? uri : "";
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) ||
        target.substr(0, self->origin_prefix_.size()) != self->origin_prefix_) {
      return FALSE;
    }
    log::emit(log::Level::debug, kTarget, "frame refused",
              {{"window", self->label_}, {"url", std::string(target)}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  // Every window stays on the program's own origin; new windows come only from native code.
  // A srcdoc frame is refused: its document would share the page's origin, and with it the
  // page's bridge.
  const bool ours = target.substr(0, self->origin_prefix_.size()) == self->origin_prefix_ ||
                    target == "about:blank";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
    bool allowed = true;
    if (self->navigation_guard_) {
      auto guard = self->navigation_guard_;
      const std::string url(target);
      if (!base::run_contained([&] { allowed = guard(url); })) allowed = false;
    }
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  log::emit(log::Level::debug, kTarget, "navigation refused",
            {{"window", self->label_}, {"url", std::string(target)}});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// One snapshot of a page, read off the main loop: the part of it the page painted, whether
// that is what is already shown, and the region it paints. The surfaces are referenced on the
// main thread, and the shape worker only reads their pixels, through views taken there; they
// are let go of on the worker once the reading is taken (see GtkShell::let_go_of). Only the
// painted part is kept: the snapshot of a full-screen page around a small panel is megabytes
// that go as soon as it has been read.
struct PaintReading {
  cairo_surface_t* shot = nullptr;
  KeptPaint before;  // what was shown when the snapshot was asked for
  PixelsView shot_pixels;
  PixelsView before_pixels;
  KeptPaint kept;  // what of the snapshot is kept, once read
  bool same = false;
  // Whether the page painted no pixel at all: a snapshot taken before its first paint.
  bool clear = false;
  cairo_region_t* region = nullptr;  // nullptr: the pixels are left to GDK to read

  PaintReading(cairo_surface_t* taken, const KeptPaint& shown)
      : shot(taken),
        before{shown.surface != nullptr ? cairo_surface_reference(shown.surface) : nullptr, shown.x,
               shown.y},
        shot_pixels(pixels_of(shot)),
        before_pixels(pixels_of(before.surface)) {}
  ~PaintReading() {
    if (region != nullptr) cairo_region_destroy(region);
    if (before.surface != nullptr) cairo_surface_destroy(before.surface);
    if (kept.surface != nullptr) cairo_surface_destroy(kept.surface);
    if (shot != nullptr) cairo_surface_destroy(shot);
  }
  PaintReading(const PaintReading&) = delete;
  PaintReading& operator=(const PaintReading&) = delete;

  // Any thread.
  void read() {
    kept = keep_paint(shot, shot_pixels);
    const PixelsView kept_pixels = kept.surface == shot ? shot_pixels : pixels_of(kept.surface);
    same = kept_pixels.data != nullptr && before_pixels.data != nullptr && kept.x == before.x &&
           kept.y == before.y && same_pixels(kept_pixels, before_pixels);
    // What is kept is the smallest rectangle outside which the snapshot is clear: one clear
    // pixel, the snapshot is clear all over.
    clear = kept.surface != shot && kept_pixels.data != nullptr && kept_pixels.width == 1 &&
            kept_pixels.height == 1 &&
            *reinterpret_cast<const std::uint32_t*>(kept_pixels.data) == 0;
    region = region_of_paint(shot_pixels);
  }
};

bool GtkWindowImpl::screen_composited() const {
  return screen_ != nullptr && gdk_screen_is_composited(screen_);
}

bool GtkWindowImpl::composited() const {
  return screen_composited() && made_composited_;
}

void GtkWindowImpl::apply_shape() {
  if (window_ == nullptr || !transparent_) return;
  cairo_region_t* parts = pointer_region();
  follow_paint_background(false);
  if (composited()) {
    gtk_widget_shape_combine_region(window_, nullptr);
    // A window cut on the display server without a compositing manager (below) keeps that cut
    // there, as GDK takes it away only where it cut the window itself: a crop window hidden
    // while the manager was away came up again, once it was back, cut to one pixel, and the
    // drag meant for it went to the windows below.
    shape_on_server(nullptr);
    if (cut_ != nullptr) cairo_region_destroy(std::exchange(cut_, nullptr));
  } else {
    // One pixel stays: a window shaped to nothing counts as covered, and its page is then
    // not painted into it again.
    const cairo_rectangle_int_t corner{0, 0, 1, 1};
    // The parts are shown where a snapshot taken since they were told shows the page there:
    // a part told before the page's paint there has been read would show the clear pixels
    // of the snapshot before, black on the screen (a panel coming up, or grown, showed black
    // until the next snapshot came). It takes the pointer from then on, as it is seen.
    cairo_region_t* shown =
        paint_region_ != nullptr ? cairo_region_copy(paint_region_) : cairo_region_create();
    cairo_region_t* read = region_of(parts_read_);
    cairo_region_intersect(read, parts);
    cairo_region_union(shown, read);
    cairo_region_destroy(read);
    if (cairo_region_is_empty(shown)) cairo_region_union_rectangle(shown, &corner);
    gtk_widget_shape_combine_region(window_, shown);
    // The window is cut on the display server at once too. GDK cuts a window there only as it
    // paints it viewable: a crop window cut to almost nothing as it was hidden came up again
    // cut as before (and any window at its first showing uncut), the window manager framed it
    // so, and where the loop then cut the window the frame showed black until the window
    // manager cut the frame anew, for several looks on a loaded machine. And GDK sets only a
    // shape that differs from the one it set itself: a window cut here to one pixel while
    // hidden, whose page's first snapshot asked for all of it before GDK's first paint after
    // the mapping, stayed cut to that pixel (the drawing grid, not on the screen at all).
    shape_on_server(shown);
    if (cut_ != nullptr) cairo_region_destroy(cut_);
    cut_ = shown;
  }
  cairo_region_destroy(parts);
  // A window that takes the pointer whole takes it wherever it shows, and without a
  // compositing manager its input-only window below it the rest (follow_pointer_taking).
  apply_input_shape();
  gtk_widget_queue_draw(window_);
  follow_pointer_taking();
  taking_changed();
}

// All of `gw`, in its own coordinates.
static cairo_region_t* whole_of(GdkWindow* gw) {
  const cairo_rectangle_int_t whole{0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw)};
  return cairo_region_create_rectangle(&whole);
}

cairo_region_t* GtkWindowImpl::taken_above_here() const {
  GdkWindow* gw = gdk_window();
  if (gw == nullptr) return cairo_region_create();
  cairo_region_t* above = shell_->taking_above(label_);
  gint x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  cairo_region_translate(above, -x, -y);
  return above;
}

void GtkWindowImpl::apply_input_shape() {
  if (window_ == nullptr || !transparent_) return;
  cairo_region_t* input = click_through_ ? pointer_region() : nullptr;
  cairo_region_t* above = taken_above_here();
  if (!cairo_region_is_empty(above)) {
    if (input == nullptr) input = whole_of(gdk_window());
    cairo_region_subtract(input, above);
  }
  gtk_widget_input_shape_combine_region(window_, input);
  if (input != nullptr) cairo_region_destroy(input);
  frame_follows_input();
  cut_catcher(above);
  cairo_region_destroy(above);
}

void GtkWindowImpl::cut_catcher(const cairo_region_t* above_here) {
  GdkWindow* gw = gdk_window();
  if (catcher_ == nullptr || gw == nullptr) return;
  if (cairo_region_is_empty(above_here)) {
    gdk_window_input_shape_combine_region(catcher_, nullptr, 0, 0);
    return;
  }
  cairo_region_t* input = whole_of(gw);
  cairo_region_subtract(input, above_here);
  gdk_window_input_shape_combine_region(catcher_, input, 0, 0);
  cairo_region_destroy(input);
}

cairo_region_t* GtkWindowImpl::taking_on_screen() const {
  cairo_region_t* on_screen = cairo_region_create();
  // The window made before for another desktop takes clicks until the one made anew has
  // painted (remake); a part of its page that it takes is taken by this one's.
  for (GtkWidget* w : {window_, before_}) {
    GdkWindow* gw = w != nullptr ? gtk_widget_get_window(w) : nullptr;
    if (gw == nullptr || !gtk_widget_get_mapped(w)) continue;
    cairo_region_t* taking = click_through_ ? pointer_region() : whole_of(gw);
    // Without a compositing manager a panel takes the pointer only where it is cut to show.
    if (w == window_ && transparent_ && click_through_ && cut_ != nullptr) {
      cairo_region_intersect(taking, cut_);
    }
    gint x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    cairo_region_translate(taking, x, y);
    cairo_region_union(on_screen, taking);
    cairo_region_destroy(taking);
  }
  return on_screen;
}

Status GtkWindowImpl::set_stays_above(std::optional<std::string> label) {
  if (!usable()) return gone();
  if (label && *label == label_) return fail("a window cannot be kept above itself");
  if (label == stays_above_) return {};
  const std::optional<std::string> before = std::exchange(stays_above_, std::move(label));
  apply_stays_above();
  if (before) shell_->taking_above_changed(*before);
  taking_changed();
  return {};
}

void GtkWindowImpl::taking_changed() {
  if (stays_above_) shell_->taking_above_changed(*stays_above_);
}

void GtkWindowImpl::shape_on_server(const cairo_region_t* shown) {
  GdkWindow* gw = gdk_window();
  if (gw == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(display);
  shell::shape_on_server(GDK_WINDOW_XDISPLAY(gw), static_cast<std::uint32_t>(GDK_WINDOW_XID(gw)),
                         shown, gdk_window_get_scale_factor(gw));
  gdk_x11_display_error_trap_pop_ignored(display);
}

void GtkWindowImpl::follow_paint_background(bool paint_changed) {
  GdkWindow* gw = gdk_window();
  if (gw == nullptr) return;
  const bool wanted = painted_.surface != nullptr && click_through_ && !composited();
  if (wanted == paint_background_ && !(wanted && paint_changed)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!wanted) {
    paint_background_ = false;
    gdk_window_set_background_pattern(gw, own_background_);
    if (own_background_ != nullptr) cairo_pattern_destroy(std::exchange(own_background_, nullptr));
    return;
  }
  if (!paint_background_) {
    paint_background_ = true;
    own_background_ = gdk_window_get_background_pattern(gw);
    if (own_background_ != nullptr) cairo_pattern_reference(own_background_);
  }
  // A picture of the window's size on the display server, of the window's visual: GDK makes
  // the X background of it as it is (it must repeat, and stand at the window's origin).
  cairo_surface_t* tile = gdk_window_create_similar_surface(
      gw, CAIRO_CONTENT_COLOR_ALPHA, gdk_window_get_width(gw), gdk_window_get_height(gw));
  cairo_t* cr = cairo_create(tile);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, painted_.surface, painted_.x, painted_.y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  gdk_window_set_background_pattern(gw, pattern);
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(tile);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkWindowImpl::follow_pointer_taking() {
  if (!wants_catcher()) {
    if (catcher_shown_) {
      gdk_window_hide(catcher_);
      catcher_shown_ = false;
      shell_->catchers_changed();
    }
    return;
  }
  if (catcher_ == nullptr) {
    GdkWindowAttr attrs{};
    attrs.wclass = GDK_INPUT_ONLY;
    attrs.window_type = GDK_WINDOW_TEMP;
    attrs.override_redirect = TRUE;
    attrs.width = 1;
    attrs.height = 1;
    attrs.event_mask = GDK_POINTER_MOTION_MASK | GDK_BUTTON_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                       GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                       GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK;
    catcher_ = gdk_window_new(nullptr, &attrs, GDK_WA_NOREDIR);
    // Its events are the web view's, at the view's own places (the two lie one on the other).
    gtk_widget_register_window(GTK_WIDGET(view_), catcher_);
  }
  place_catcher();
  cairo_region_t* above = taken_above_here();
  cut_catcher(above);
  cairo_region_destroy(above);
  if (!catcher_shown_) {
    gdk_window_show_unraised(catcher_);
    catcher_shown_ = true;
    shell_->catchers_changed();
  }
  stack_catcher();
}

void GtkWindowImpl::place_catcher() {
  GdkWindow* gw = gdk_window();
  if (catcher_ == nullptr || gw == nullptr) return;
  gint x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  gdk_window_move_resize(catcher_, x, y, gdk_window_get_width(gw), gdk_window_get_height(gw));
}

// The root's child that holds `w` (a window manager's frame, or `w` itself when unframed).
static ::Window top_level_of(Display* dpy, ::Window w) {
  for (int depth = 0; depth < 16; ++depth) {
    ::Window root = None, parent = None;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == None) break;
    w = parent;
  }
  return w;
}

void GtkWindowImpl::stack_catcher() {
  GdkWindow* gw = gdk_window();
  if (!catcher_shown_ || gw == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  XWindowChanges below{};
  below.sibling = top_level_of(dpy, GDK_WINDOW_XID(gw));
  below.stack_mode = Below;
  XConfigureWindow(dpy, GDK_WINDOW_XID(catcher_), CWSibling | CWStackMode, &below);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void GtkWindowImpl::request_paint_shape() {
  if (window_ == nullptr || view_ == nullptr || !transparent_ || composited()) return;
  if (snapshot_busy_) {
    snapshot_again_ = true;
    return;
  }
  snapshot_busy_ = true;
  parts_at_snapshot_ = parts_told_;
  parts_asked_ = pointer_parts_;
  struct Asked {
    std::weak_ptr<GtkWindowImpl> self;
    std::uint64_t made = 0;
  };
  auto* weak = new Asked{weak_from_this(), made_};
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asked> held(static_cast<Asked*>(data));
        GError* error = nullptr;
        cairo_surface_t* shot =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr) g_error_free(error);
        auto self = held->self.lock();
        // A snapshot of the window made before is not this window's.
        if (!self || self->window_ == nullptr || self->made_ != held->made) {
          if (shot != nullptr) cairo_surface_destroy(shot);
          return;
        }
        if (shot == nullptr) {
          self->snapshot_busy_ = false;
          self->take_next_snapshot();
          return;
        }
        self->read_snapshot(shot);
      },
      weak);
}

void GtkWindowImpl::read_snapshot(cairo_surface_t* shot) {
  // The comparison and the region of a full-screen page take longer than the window
  // manager waits for an answer to its ping: they run on the shell's worker, and only the
  // finished shape comes back to the loop. One snapshot is read at a time: a repaint
  // meanwhile asks for the next one once this one is in.
  auto reading = std::make_shared<PaintReading>(shot, painted_);
  auto job = [reading, weak = weak_from_this(), made = made_]() mutable {
    reading->read();
    post_to_main("a window's painted shape", [reading = std::move(reading), weak, made] {
      if (auto self = weak.lock(); self && self->made_ == made) self->take_reading(*reading);
    });
  };
  SerialWorker* worker = shell_->shape_worker();
  if (worker == nullptr || !worker->post(job)) {
    reading->read();
    take_reading(*reading);
  }
}

void GtkWindowImpl::forget_readings_unless(int width, int height) {
  if (!read_size_ || *read_size_ == std::pair{width, height}) return;
  forget_readings();
}

void GtkWindowImpl::forget_readings() {
  read_size_.reset();
  shell_->let_go_of(std::exchange(painted_.surface, nullptr));
  painted_.x = painted_.y = 0;
  if (paint_region_ != nullptr) cairo_region_destroy(std::exchange(paint_region_, nullptr));
  parts_read_.clear();
  apply_shape();
}

// How far past its parts a panel's page paints (its shadow) and still paints at them.
constexpr int kShadowReach = 32;

void GtkWindowImpl::take_reading(PaintReading& reading) {
  if (window_ == nullptr) return;
  snapshot_busy_ = false;
  // A snapshot of the page at another size than its window's and view's now (asked before
  // the window took another size, or taken before the page's process laid the page out anew)
  // shows the page laid out for the size before: it is left out, and the page is read again
  // at its new size. (Snapshots that keep another size for good are taken after a while.)
  const PixelsView& shot = reading.shot_pixels;
  const std::pair<int, int> size{
      static_cast<int>(std::lround(shot.width / std::max(shot.scale_x, 1e-6))),
      static_cast<int>(std::lround(shot.height / std::max(shot.scale_y, 1e-6)))};
  const auto apart = [&](int width, int height) {
    return std::abs(size.first - width) > 1 || std::abs(size.second - height) > 1;
  };
  const auto apart_from = [&](GtkWidget* widget) {
    return apart(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  };
  // The window takes its new size before its view does; a hidden one takes the size it was
  // asked for only once shown.
  const bool of_another_size = (!gtk_widget_get_mapped(window_) && asked_size_)
                                   ? apart(asked_size_->first, asked_size_->second)
                                   : apart_from(window_) || apart_from(GTK_WIDGET(view_));
  // A reading left out is let go of whole; after twenty in a row the next is taken as it is.
  const auto leave_out = [&] {
    if (readings_left_out_ >= 20) return false;
    ++readings_left_out_;
    shell_->let_go_of(std::exchange(reading.before.surface, nullptr));
    shell_->let_go_of(std::exchange(reading.kept.surface, nullptr));
    shell_->let_go_of(std::exchange(reading.shot, nullptr));
    return true;
  };
  if (shot.data != nullptr && of_another_size && leave_out()) {
    if (reads_paint_shape() && gtk_widget_get_mapped(window_)) look_again_within(first_look());
    take_next_snapshot();
    return;
  }
  cairo_region_t* painted = std::exchange(reading.region, nullptr);
  if (painted == nullptr) painted = gdk_cairo_region_create_from_surface(reading.shot);
  // Parts told since the snapshot was asked for were told by a page laid out anew: a
  // snapshot that painted away from them shows the page as it was laid out before (a panel
  // at the place its window's size before put it). It is left out and the page read again.
  if (parts_at_snapshot_ != parts_told_ &&
      painted_away_from_parts(painted, pointer_parts_, kShadowReach) && leave_out()) {
    cairo_region_destroy(painted);
    snapshot_again_ = true;
    take_next_snapshot();
    return;
  }
  readings_left_out_ = 0;
  read_size_ = shot.data != nullptr ? std::optional(size) : std::nullopt;
  bool changed = !reading.same;
  if (!reading.same) {
    shell_->let_go_of(
        std::exchange(painted_.surface, std::exchange(reading.kept.surface, nullptr)));
    painted_.x = reading.kept.x;
    painted_.y = reading.kept.y;
    follow_paint_background(true);
    gtk_widget_queue_draw(window_);
  }
  shell_->let_go_of(std::exchange(reading.before.surface, nullptr));
  const auto same_rect = [](const cairo_rectangle_int_t& a, const cairo_rectangle_int_t& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  };
  // A snapshot in which the page painted nothing at all was taken before its first paint
  // (as it loads): it shows nothing of what the page paints at its parts, which are read
  // from a later one. Taken into the window's shape from it, the parts of a panel coming up
  // showed its clear pixels, black without a compositing manager, until the page's first
  // paint had been read and drawn: a dozen looks and more on a loaded machine.
  const bool parts_read =
      !reading.clear && !std::equal(parts_asked_.begin(), parts_asked_.end(), parts_read_.begin(),
                                    parts_read_.end(), same_rect);
  if (!reading.clear) parts_read_ = parts_asked_;
  if (paint_region_ == nullptr || !cairo_region_equal(paint_region_, painted)) {
    if (paint_region_ != nullptr) cairo_region_destroy(paint_region_);
    paint_region_ = painted;
    apply_shape();
    changed = true;
  } else {
    cairo_region_destroy(painted);
    if (parts_read) apply_shape();
  }
  quiet_readings_ = changed ? 0 : quiet_readings_ + 1;
  // The window made anew shows its page: the one before goes.
  if (before_ != nullptr && !reading.clear && first_load_done_ && gtk_widget_get_mapped(window_))
    drop_before_for_new();
  // A change is followed closely again, whatever the look that found it had waited.
  if (changed && reads_paint_shape() && gtk_widget_get_mapped(window_)) {
    look_again_within(first_look());
  }
  shell_->let_go_of(std::exchange(reading.shot, nullptr));
  take_next_snapshot();
}

void GtkWindowImpl::take_next_snapshot() {
  if (snapshot_again_) {
    snapshot_again_ = false;
    request_paint_shape();
  }
}

// ---- the window manager's hints ----

namespace {

// Whether the window's _NET_WM_STATE, as the window manager keeps it, holds `state`.
bool wm_state_holds(Display* dpy, ::Window w, Atom state) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                         &type, &format, &n, &after, &data) != Success ||
      data == nullptr) {
    return false;
  }
  bool held = false;
  if (format == 32) {
    const auto* atoms = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < n && !held; ++i) held = static_cast<Atom>(atoms[i]) == state;
  }
  XFree(data);
  return held;
}

// Asks the window manager to take `state` off the window (an EWMH request, as a pager sends).
void ask_wm_state_off(Display* dpy, ::Window w, Atom state) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 0;  // _NET_WM_STATE_REMOVE
  e.xclient.data.l[1] = static_cast<long>(state);
  e.xclient.data.l[3] = 1;  // from an application
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
}

}  // namespace

void GtkWindowImpl::apply_window_hints() {
  if (!usable()) return;
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_keep_above(win, always_on_top_);
  gtk_window_set_keep_below(win, always_on_bottom_);
  gtk_window_set_skip_taskbar_hint(win, skip_taskbar_);
  gtk_window_set_skip_pager_hint(win, skip_taskbar_);
  apply_stays_above();
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (gw != filtered_) {
    if (filtered_ != nullptr)
      gdk_window_remove_filter(filtered_, &GtkWindowImpl::on_own_event, this);
    filtered_ = gw;
    if (gw != nullptr) gdk_window_add_filter(gw, &GtkWindowImpl::on_own_event, this);
  }
}

void GtkWindowImpl::apply_stays_above() {
  if (!usable()) return;
  GtkWindow* above = stays_above_ ? shell_->gtk_window_of(*stays_above_) : nullptr;
  GtkWindow* win = GTK_WINDOW(window_);
  if (above == win) above = nullptr;
  gtk_window_set_transient_for(win, above);
  // GTK writes the relation only when it changes; a window manager that did not manage the
  // other window when it read the relation (it was hidden then) reads it again when it is
  // written again.
  GdkWindow* gw = gtk_widget_get_window(window_);
  GdkWindow* other = above != nullptr ? gtk_widget_get_window(GTK_WIDGET(above)) : nullptr;
  if (gw != nullptr && other != nullptr) gdk_window_set_transient_for(gw, other);
}

void GtkWindowImpl::check_not_above_soon() {
  if (above_check_ != 0) g_source_remove(above_check_);
  above_check_ = g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWindowImpl*>(data);
        self->above_check_ = 0;
        GdkWindow* gw = self->realized();
        if (gw == nullptr || self->always_on_top_ || !gtk_widget_get_mapped(self->window_)) {
          return G_SOURCE_REMOVE;
        }
        GdkDisplay* display = gdk_window_get_display(gw);
        Display* dpy = GDK_DISPLAY_XDISPLAY(display);
        gdk_x11_display_error_trap_push(display);
        const bool above =
            wm_state_holds(dpy, GDK_WINDOW_XID(gw), XInternAtom(dpy, "_NET_WM_STATE_ABOVE", False));
        gdk_x11_display_error_trap_pop_ignored(display);
        if (above) {
          // Kept below for a moment (which takes it out of the layer above), then neither.
          GtkWindow* win = GTK_WINDOW(self->window_);
          gtk_window_set_keep_below(win, TRUE);
          gtk_window_set_keep_below(win, self->always_on_bottom_);
          gdk_window_lower(gw);
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

GdkFilterReturn GtkWindowImpl::on_own_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  const auto* e = static_cast<const XEvent*>(xevent);
  if (e->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  Display* dpy = e->xproperty.display;
  if (const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
      self->withdrawing_ && e->xproperty.atom == wm_state) {
    // Deleted, or set to Withdrawn (0): let go of. (A change from before the hiding may
    // still be on its way.)
    bool gone = e->xproperty.state == PropertyDelete;
    if (!gone) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* value = nullptr;
      GdkDisplay* display = gdk_x11_lookup_xdisplay(dpy);
      if (display != nullptr) gdk_x11_display_error_trap_push(display);
      gone = XGetWindowProperty(dpy, e->xproperty.window, wm_state, 0, 2, False, wm_state, &type,
                                &format, &n, &after, &value) != Success ||
             value == nullptr || n == 0 ||
             (format == 32 && reinterpret_cast<const long*>(value)[0] == WithdrawnState);
      if (value != nullptr) XFree(value);
      if (display != nullptr) gdk_x11_display_error_trap_pop_ignored(display);
    }
    if (gone) self->withdrawn();
    return GDK_FILTER_CONTINUE;
  }
  if (e->xproperty.atom != XInternAtom(dpy, "_NET_WM_STATE", False)) return GDK_FILTER_CONTINUE;
  self->ask_lost_wm_states();
  if (!self->skip_taskbar_ || e->xproperty.state != PropertyNewValue) return GDK_FILTER_CONTINUE;
  const Atom attention = XInternAtom(dpy, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
  GdkDisplay* display = gdk_x11_lookup_xdisplay(dpy);
  if (display != nullptr) gdk_x11_display_error_trap_push(display);
  if (wm_state_holds(dpy, e->xproperty.window, attention)) {
    ask_wm_state_off(dpy, e->xproperty.window, attention);
  }
  if (display != nullptr) gdk_x11_display_error_trap_pop_ignored(display);
  return GDK_FILTER_CONTINUE;
}

std::optional<FrameExtents> GtkWindowImpl::frame_standing(GdkWindow* w) const {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(w, &frame);
  gint x = 0, y = 0;
  gdk_window_get_origin(w, &x, &y);
  const gint width = gdk_window_get_width(w), height = gdk_window_get_height(w);
  const double s = scale_now();
  const auto px = [s](gint v) { return static_cast<std::int32_t>(std::lround(std::max(v, 0) * s)); };
  const FrameExtents e{px(x - frame.x), px(frame.x + frame.width - x - width), px(y - frame.y),
                       px(frame.y + frame.height - y - height)};
  if (e == FrameExtents{}) return std::nullopt;
  return e;
}

std::optional<FrameExtents> GtkWindowImpl::frame_told(GdkWindow* w) const {
  GdkDisplay* display = gdk_window_get_display(w);
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const bool read =
      XGetWindowProperty(dpy, GDK_WINDOW_XID(w), XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), 0,
                         4, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data != nullptr && format == 32 && n == 4;
  std::optional<FrameExtents> told;
  if (read) {
    // Format 32 comes as longs.
    const auto* v = reinterpret_cast<const long*>(data);
    const auto px = [](long l) { return static_cast<std::int32_t>(std::clamp(l, 0L, 4096L)); };
    told = FrameExtents{px(v[0]), px(v[1]), px(v[2]), px(v[3])};
    if (*told == FrameExtents{}) told.reset();
  }
  if (data != nullptr) XFree(data);
  gdk_x11_display_error_trap_pop_ignored(display);
  return told;
}

void GtkWindowImpl::note_withdrawing() {
  GdkWindow* gw = realized();
  if (gw == nullptr || !gtk_widget_get_mapped(window_)) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  // A window manager that manages the window keeps its WM_STATE.
  const bool managed = XGetWindowProperty(dpy, GDK_WINDOW_XID(gw), wm_state, 0, 2, False, wm_state,
                                          &type, &format, &n, &after, &data) == Success &&
                       data != nullptr && n > 0;
  if (data != nullptr) XFree(data);
  gdk_x11_display_error_trap_pop_ignored(display);
  withdrawing_ = managed || map_unseen_;
}

void GtkWindowImpl::move_to_asked() {
  GdkWindow* gw = realized();
  if (gw == nullptr || !asked_position_) return;
  const double s = scale_now();
  gdk_window_move(gw, static_cast<gint>(std::lround(asked_position_->x / s)),
                  static_cast<gint>(std::lround(asked_position_->y / s)));
}

void GtkWindowImpl::show_window() {
  if (!withdrawing_) {
    move_to_asked();
    gtk_widget_show(window_);
    return;
  }
  show_when_withdrawn_ = true;
  if (withdraw_wait_ != 0) return;
  withdraw_wait_ = g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkWindowImpl*>(data);
        self->withdraw_wait_ = 0;
        self->withdrawn();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWindowImpl::withdrawn() {
  withdrawing_ = false;
  if (withdraw_wait_ != 0) g_source_remove(std::exchange(withdraw_wait_, 0));
  if (std::exchange(show_when_withdrawn_, false) && window_ != nullptr) {
    move_to_asked();
    gtk_widget_show(window_);
  }
  take_focus_asked();
}

void GtkWindowImpl::take_focus_asked() {
  if (focus_when_loaded_ && window_ != nullptr && gtk_widget_get_visible(window_)) {
    focus_when_loaded_ = false;
    (void)focus();
  }
}

void GtkWindowImpl::ask_lost_wm_states() {
  GdkWindow* gw = realized();
  if (gw == nullptr || !gtk_widget_get_mapped(window_)) return;
  if ((!always_on_top_ && !always_on_bottom_ && !skip_taskbar_) || wm_states_asked_ >= 2) return;
  GdkDisplay* display = gdk_window_get_display(gw);
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const ::Window own = GDK_WINDOW_XID(gw);
  const auto lost = [&](bool wanted, const char* state) {
    return wanted && !wm_state_holds(dpy, own, XInternAtom(dpy, state, False));
  };
  gdk_x11_display_error_trap_push(display);
  const bool above = lost(always_on_top_, "_NET_WM_STATE_ABOVE");
  const bool below = lost(always_on_bottom_, "_NET_WM_STATE_BELOW");
  const bool taskbar = lost(skip_taskbar_, "_NET_WM_STATE_SKIP_TASKBAR");
  const bool pager = lost(skip_taskbar_, "_NET_WM_STATE_SKIP_PAGER");
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!above && !below && !taskbar && !pager) return;
  ++wm_states_asked_;
  log::emit(log::Level::debug, kTarget,
            "the window manager dropped a shown window's states; they are asked for again",
            {{"window", label_}});
  // GDK asks the manager for each of these as a change of state, whatever it last knew.
  if (above) gdk_window_set_keep_above(gw, TRUE);
  if (below) gdk_window_set_keep_below(gw, TRUE);
  if (taskbar) gdk_window_set_skip_taskbar_hint(gw, TRUE);
  if (pager) gdk_window_set_skip_pager_hint(gw, TRUE);
}

gboolean GtkWindowImpl::on_any_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  self->map_unseen_ = false;
  self->wm_states_asked_ = 0;
  self->ask_lost_wm_states();
  self->shell_->window_shown(self->label_);
  return FALSE;
}

void GtkShell::catchers_changed() {
  bool any = false;
  for (const auto& [label, w] : windows_) any = any || w->shown_catcher() != nullptr;
  GdkWindow* root = gdk_get_default_root_window();
  if (any && !watching_stack_) {
    watching_stack_ = true;
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(root, &GtkShell::on_root_event, this);
  } else if (!any && watching_stack_) {
    watching_stack_ = false;
    gdk_window_remove_filter(root, &GtkShell::on_root_event, this);
    if (stack_look_ != 0) g_source_remove(stack_look_);
    stack_look_ = 0;
  }
}

GdkFilterReturn GtkShell::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const auto* e = static_cast<const XEvent*>(xevent);
  const bool restacked = e->type == ConfigureNotify || e->type == MapNotify ||
                         e->type == CirculateNotify || e->type == ReparentNotify;
  // Looked at once the batch of changes has come in.
  if (restacked && self->stack_look_ == 0) {
    self->stack_look_ = g_idle_add(&GtkShell::on_stack_look, self);
  }
  return GDK_FILTER_CONTINUE;
}

gboolean GtkShell::on_stack_look(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  self->stack_look_ = 0;
  std::vector<std::shared_ptr<GtkWindowImpl>> shown;
  for (const auto& [label, w] : self->windows_) {
    if (w->shown_catcher() != nullptr) shown.push_back(w);
  }
  if (shown.empty()) return G_SOURCE_REMOVE;
  GdkDisplay* display = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  ::Window root = None, parent = None;
  ::Window* children = nullptr;
  unsigned int n = 0;
  std::vector<::Window> stack;  // bottom to top
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n) != 0) {
    stack.assign(children, children + n);
    if (children != nullptr) XFree(children);
  }
  for (const auto& w : shown) {
    // Directly below the window's frame: the next one up holds the window.
    const auto at = std::find(stack.begin(), stack.end(), GDK_WINDOW_XID(w->shown_catcher()));
    const bool right = at != stack.end() && at + 1 != stack.end() &&
                       *(at + 1) == top_level_of(dpy, GDK_WINDOW_XID(w->gdk_window()));
    if (!right) w->stack_catcher();
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return G_SOURCE_REMOVE;
}

// The window manager's check window (_NET_SUPPORTING_WM_CHECK on the root); 0 when none.
static unsigned long window_manager_check(Display* dpy) {
  unsigned long found = 0;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy),
                         XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &n, &left, &data) == Success &&
      data != nullptr && n == 1 && format == 32) {
    found = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return found;
}

void GtkShell::follow_desktop() {
  g_signal_connect(gdk_screen_get_default(), "composited-changed",
                   G_CALLBACK(&GtkShell::on_screen_composited), this);
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, &GtkShell::on_root_property, this);
  window_manager_ = window_manager_check(GDK_WINDOW_XDISPLAY(root));
  window_manager_followed_ = true;
}

GdkFilterReturn GtkShell::on_root_property(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const auto* e = static_cast<const XEvent*>(xevent);
  if (e->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  Display* dpy = e->xproperty.display;
  if (e->xproperty.atom != XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False))
    return GDK_FILTER_CONTINUE;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  const unsigned long now = window_manager_check(dpy);
  gdk_x11_display_error_trap_pop_ignored(display);
  // Another window manager took over (one that only went is followed by the next one).
  if (now != 0 && now != self->window_manager_) {
    const bool had = self->window_manager_ != 0;
    self->window_manager_ = now;
    if (had) self->desktop_changed();
  }
  return GDK_FILTER_CONTINUE;
}

void GtkShell::desktop_changed() {
  ++desktop_changes_;
  if (desktop_still_ != 0) g_source_remove(desktop_still_);
  desktop_still_ = g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        self->desktop_still_ = 0;
        // A window made anew may close others through its handlers: the list is copied.
        std::vector<std::shared_ptr<GtkWindowImpl>> all;
        for (const auto& [label, w] : self->windows_) all.push_back(w);
        for (const auto& w : all) w->follow_desktop_change(self->desktop_changes_);
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkWindowImpl::on_composited_changed(GdkScreen*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // The window is made anew for the desktop as it is now (GtkShell::follow_desktop); until
  // then it shows as it can. Without a compositing manager the shape is read from the page as it
  // shows now; until the first reading is in, the window shows only the parts that take the
  // pointer, never its clear pixels, which would show black. What was read before the manager came
  // is old.
  if (!self->screen_composited() && self->paint_region_ != nullptr) {
    cairo_region_destroy(self->paint_region_);
    self->paint_region_ = nullptr;
  }
  self->apply_shape();
  self->request_paint_shape();
  self->wake_paint_shape();
}

gboolean GtkWindowImpl::on_window_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (self->painted_.surface != nullptr && !self->composited()) {
    // The web view does not paint a window cut to a shape: the snapshot that gave the
    // shape gives the pixels (clear around its painted part).
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, self->painted_.surface, self->painted_.x, self->painted_.y);
    cairo_paint(cr);
    cairo_restore(cr);
    // A panel painted without the engine's layers would have its view paint the page again
    // over the snapshot, as the engine's own painting has it by then, not as the shape was
    // cut to: the snapshot alone is what the window shows.
    if (self->composes_when_composited_) {
      // A view made to compose its page's layers (a compositing manager ran as it was made)
      // is drawn all the same, where nothing shows: its page goes on to its next frame only
      // once the view has drawn the one before, and it handles the pointer's events only as
      // it goes on. Not drawn once the manager had gone, a panel shown just before took no
      // click until it was made anew.
      if (self->made_composited_ && self->view_ != nullptr &&
          gtk_widget_is_drawable(GTK_WIDGET(self->view_))) {
        cairo_surface_t* nowhere = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* ncr = cairo_create(nowhere);
        gtk_widget_draw(GTK_WIDGET(self->view_), ncr);
        cairo_destroy(ncr);
        cairo_surface_destroy(nowhere);
      }
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_shape_tick(gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  self->shape_tick_ = 0;
  if (self->window_ == nullptr || !gtk_widget_get_mapped(self->window_) ||
      !self->reads_paint_shape()) {
    // Woken again by the next sign of a change.
    return G_SOURCE_REMOVE;
  }
  // The look after this one, were this one to find the page as it was; one that finds it
  // changed looks again sooner (take_reading).
  if (const auto next = next_paint_look(self->quiet_readings_ + 1)) self->look_again_within(*next);
  self->request_paint_shape();
  return G_SOURCE_REMOVE;
}

void GtkWindowImpl::look_again_within(std::chrono::milliseconds after) {
  const auto due = std::chrono::steady_clock::now() + after;
  if (shape_tick_ != 0) {
    if (shape_tick_due_ <= due) return;
    g_source_remove(shape_tick_);
  }
  shape_tick_due_ = due;
  shape_tick_ =
      g_timeout_add(static_cast<guint>(after.count()), &GtkWindowImpl::on_shape_tick, this);
}

void GtkWindowImpl::stop_looking() {
  if (shape_tick_ != 0) g_source_remove(shape_tick_);
  shape_tick_ = 0;
}

void GtkWindowImpl::wake_paint_shape() {
  quiet_readings_ = 0;
  if (!reads_paint_shape() || !gtk_widget_get_mapped(window_)) return;
  const bool looking = shape_tick_ != 0;
  look_again_within(first_look());
  if (!looking && !snapshot_busy_) request_paint_shape();
}

void GtkWindowImpl::on_window_map(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  self->forget_readings_unless(gtk_widget_get_allocated_width(self->window_),
                               gtk_widget_get_allocated_height(self->window_));
  self->request_paint_shape();
  self->wake_paint_shape();
  self->drop_before_once_painted();
  self->taking_changed();
}

gboolean GtkWindowImpl::on_window_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  // A picture read when the window was mapped may show the place the window manager then
  // moved it from: once the moves have settled, a window in a new place reads it again.
  auto* self = static_cast<GtkWindowImpl*>(data);
  // The window manager repeats a window's place and size (for each move or resize asked
  // for, even one to where the window is): only a new one may change what the page paints.
  const GdkRectangle now{e->x, e->y, e->width, e->height};
  if (!self->configured_ || !gdk_rectangle_equal(&*self->configured_, &now)) {
    self->configured_ = now;
    self->forget_readings_unless(e->width, e->height);
    self->wake_paint_shape();
    if (self->catcher_shown_) self->place_catcher();
    self->taking_changed();
    self->apply_input_shape();
  }
  return FALSE;
}

void GtkWindowImpl::on_window_unmap(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  self->stop_looking();
  self->button_held_ = false;
  // A window that takes the pointer whole (a crop window, kept between its episodes) shows a
  // page that changes while it is hidden: shown again, it would show what was read before
  // until its page is read anew. A panel shows the same parts again and keeps its reading.
  if (self->transparent_ && !self->click_through_ && !self->composited()) self->forget_readings();
  self->follow_pointer_taking();
  self->taking_changed();
}

void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (event == WEBKIT_LOAD_STARTED) self->page_ready_ = false;
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->page_ready_ = true;
    if (const char* uri = webkit_web_view_get_uri(view)) self->page_uri_ = uri;
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    self->first_load_done_ = true;
    self->run_held_scripts();
    self->drop_before_once_painted();
    self->show_held_view();
    self->request_paint_shape();
    self->wake_paint_shape();
  }
  if (self->load_hook_ && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string url = uri != nullptr ? uri : "";
    auto hook = self->load_hook_;
    base::run_contained(
        [&] { hook(url, event == WEBKIT_LOAD_STARTED ? PageLoad::started : PageLoad::finished); });
  }
}

gboolean GtkWindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                       gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  // A load that another navigation (or a refused one) replaced is no failed document.
  if (error != nullptr &&
      (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
       g_error_matches(error, WEBKIT_POLICY_ERROR,
                       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))) {
    return FALSE;
  }
  self->run_held_scripts();
  if (self->load_hook_) {
    const std::string url = uri != nullptr ? uri : "";
    auto hook = self->load_hook_;
    base::run_contained([&] { hook(url, PageLoad::failed); });
  }
  return FALSE;
}

// "scheme://host[:port]" of a page's address; empty when it has none.
std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string out;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if (scheme != nullptr && host != nullptr && *host != '\0') {
    out = std::string(scheme) + "://" + host;
    if (g_uri_get_port(parsed) != -1) out += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return out;
}

gboolean GtkWindowImpl::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                              gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  PermissionRequest asked;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    if (webkit_user_media_permission_is_for_display_device(media)) {
      asked.kind = PermissionKind::display_capture;
    } else if (video && audio) {
      asked.kind = PermissionKind::camera_and_microphone;
    } else if (video) {
      asked.kind = PermissionKind::camera;
    } else if (audio) {
      asked.kind = PermissionKind::microphone;
    }
  }
  asked.origin = origin_of(webkit_web_view_get_uri(view));
  PermissionAnswer answer = PermissionAnswer::default_handling;
  for (const auto& handler : self->permission_handlers_) {
    base::run_contained([&] { answer = handler(asked); });
    if (answer != PermissionAnswer::default_handling) break;
  }
  switch (answer) {
    case PermissionAnswer::allow:
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionAnswer::deny:
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionAnswer::default_handling:
      break;
  }
  return FALSE;
}

void GtkWindowImpl::on_web_process_gone(WebKitWebView*,
                                        WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && self->page_let_go_) {
    log::emit(log::Level::debug, kTarget,
              "a hidden page's web process was let go of; it loads again when shown");
    return;
  }
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    log::emit(log::Level::debug, kTarget, "a page's web process was let go of; reloading it");
  } else {
    log::emit(log::Level::warn, kTarget, "a page's web process ended; reloading it");
  }
  self->load_page_again();
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  self->wake_paint_shape();
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_object(value)) {
    answer(pending, false, js_error_text("malformed call"));
    return TRUE;
  }
  PageCall call;
  call.command = string_property(value, "cmd");
  call.args_json = string_property(value, "args");
  call.origin = string_property(value, "origin");
  call.window_label = self->label_;
  const CallHandler& handler = self->shell_->config().calls;
  if (!handler) {
    answer(pending, false, js_error_text("Command " + call.command + " not found"));
    return TRUE;
  }
  // Exactly one answer: the first call of the reply counts, and a reply dropped unanswered
  // answers with an error.
  struct Guard {
    std::shared_ptr<PendingReply> pending;
    std::string command;
    ~Guard() {
      if (!pending->done.load())
        answer(pending, false, js_error_text(command + ": the call was dropped unanswered"));
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->pending = pending;
  guard->command = call.command;
  CallReply respond([guard](bool ok, std::string body, bool raw) {
    answer(guard->pending, ok, std::move(body), raw);
  });
  const bool ran = base::run_contained([&] { handler(std::move(call), respond); });
  if (!ran) answer(pending, false, js_error_text("the call ended abnormally"));
  return TRUE;
}

// ---- the shell ----

GtkShell::~GtkShell() {
  if (stack_look_ != 0) g_source_remove(stack_look_);
  if (desktop_still_ != 0) g_source_remove(desktop_still_);
  if (window_manager_followed_) {
    g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
    gdk_window_remove_filter(gdk_get_default_root_window(), &GtkShell::on_root_property, this);
  }
  if (watching_stack_) {
    gdk_window_remove_filter(gdk_get_default_root_window(), &GtkShell::on_root_event, this);
  }
  // A reading still on the worker is dropped with it, before the pages' context goes.
  shape_worker_.reset();
  if (context_ != nullptr) g_object_unref(context_);
}

Status GtkShell::init() {
  g_set_prgname(config_.program_name.c_str());
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      return fail("no display found (DISPLAY is not set)");
    }
    return fail(std::string("cannot open display ") + display);
  }
  // The type system's table of value conversions has no lock; GDK adds to it when its
  // rectangle type is first used (by the first widget made), and the media framework when it
  // starts, on another thread: GDK's part is done now, before the program starts that.
  g_type_ensure(GDK_TYPE_RECTANGLE);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (config_.data_dir / "webview").c_str(), "base-cache-directory",
      (config_.cache_dir / "webview").c_str(), nullptr);
  // Each page's web process measures its own memory by reading /proc/self/smaps, which costs
  // the kernel some 20 ms for a process of ours; at the engine's default of every 30 s that
  // was most of what the resting program spent. Once every five minutes is enough for pages
  // of this size, and a shortage of the system's memory still reaches them at once, from the
  // engine's monitor in this process.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kPageMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                             "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);

  auto add_scheme = [&](const std::string& scheme, SchemeHandler handler) {
    auto route = std::make_unique<SchemeRoute>();
    route->handler = std::move(handler);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &on_scheme_request,
                                           route.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    routes_.push_back(std::move(route));
  };
  add_scheme(
      config_.app_scheme, config_.pages ? config_.pages : [](std::string_view) {
        SchemeAnswer a;
        a.found = false;
        return a;
      });
  if (config_.user_files) {
    const std::string origin = app_origin(config_.app_scheme);
    add_scheme(std::string(kUserFileScheme),
               [handler = config_.user_files, origin](std::string_view path) {
                 SchemeAnswer a = handler(path);
                 a.headers.emplace_back("Access-Control-Allow-Origin", origin);
                 return a;
               });
  }
  return {};
}

int GtkShell::run(std::vector<WindowOptions> startup_windows,
                  std::function<void(RunEvent)> on_event) {
  main_thread_.store(std::this_thread::get_id(), std::memory_order_release);
  auto stop = [](gpointer data) -> gboolean {
    static_cast<GtkShell*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
  };
  const guint sigint = g_unix_signal_add(SIGINT, stop, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, stop, this);

  post_to_main("the start-up windows", [this, windows = std::move(startup_windows), on_event]() {
    for (const auto& w : windows) {
      auto made = create_window(w);
      if (!made.ok()) {
        std::fprintf(stderr, "Failed to setup app: %s\n", made.error_text().c_str());
        std::exit(1);
      }
    }
    if (on_event) on_event(RunEvent::ready);
  });
  watch_main_loop();
  GdkDisplay* display = gdk_display_get_default();
  const bool x11 = display != nullptr && GDK_IS_X11_DISPLAY(display);
  if (x11) {
    answer_pings_on_arrival(GDK_DISPLAY_XDISPLAY(display));
    follow_desktop();
  }
  gtk_main();
  if (x11) stop_answering_pings();
  base::stall::idle();
  g_loop_gone.store(true);
  g_source_remove(sigint);
  g_source_remove(sigterm);
  if (on_event) base::run_contained([&] { on_event(RunEvent::exit); });
  // The call that ended the loop (the tray menu's Quit, for one) has its answer queued on
  // the session bus; it goes out before the process ends, or its caller hears none.
  flush_session_bus(std::chrono::seconds(2));
  if (restart_.load()) {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n > 0) {
      path[n] = '\0';
      std::string args;
      if (auto cmdline = std::fopen("/proc/self/cmdline", "rb")) {
        char buf[8192];
        const std::size_t got = std::fread(buf, 1, sizeof(buf), cmdline);
        std::fclose(cmdline);
        args.assign(buf, got);
      }
      std::vector<char*> argv;
      for (std::size_t i = 0; i < args.size(); i += std::strlen(&args[i]) + 1) {
        argv.push_back(&args[i]);
      }
      argv.push_back(nullptr);
      // The program starts afresh: no file it had open (a recording a factory reset
      // deleted, the store, sockets) goes on into it, and no child of this run (the web
      // views' processes, a device's shell) stays behind under it, ended but never reaped.
      base::close_on_exec_from_3();
      base::end_child_processes(std::chrono::seconds(1));
      ::execv(path, argv.data());
    }
  }
  return exit_code_.load();
}

Result<std::shared_ptr<Window>> GtkShell::create_window(const WindowOptions& options) {
  if (!on_main_thread()) return fail(kNotOnMain);
  if (options.label.empty()) return fail("a window needs a label");
  if (windows_.count(options.label) != 0) {
    return fail("a window with label `" + options.label + "` already exists");
  }
  auto w = std::make_shared<GtkWindowImpl>(this, options.label);
  if (Status built = w->build(options, context_, config_); !built.ok()) return built.error();
  windows_.emplace(options.label, w);
  {
    std::lock_guard lock(open_labels_mu_);
    open_labels_.insert(options.label);
  }
  return std::shared_ptr<Window>(w);
}

std::vector<Monitor> GtkShell::monitors() const {
  std::vector<Monitor> out;
  if (!on_main_thread()) return out;
  GdkDisplay* display = gdk_display_get_default();
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    const int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    out.push_back(Monitor{model != nullptr ? model : "", Position{r.x * scale, r.y * scale},
                          Size{static_cast<std::uint32_t>(r.width * scale),
                               static_cast<std::uint32_t>(r.height * scale)},
                          static_cast<double>(scale)});
  }
  return out;
}

std::optional<Monitor> GtkShell::primary_monitor() const {
  if (!on_main_thread()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) {
    primary = gdk_display_get_monitor(display, 0);
  }
  if (primary == nullptr) return std::nullopt;
  const int n = gdk_display_get_n_monitors(display);
  const auto all = monitors();
  for (int i = 0; i < n && i < static_cast<int>(all.size()); ++i) {
    if (gdk_display_get_monitor(display, i) == primary) return all[static_cast<std::size_t>(i)];
  }
  return std::nullopt;
}

std::optional<Position> GtkShell::cursor_position() const {
  if (!on_main_thread()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = m != nullptr ? gdk_monitor_get_scale_factor(m) : 1;
  return Position{x * scale, y * scale};
}

void GtkShell::deliver_to_pages(std::optional<std::string> label, std::string event,
                                std::string payload_json) {
  auto job = [this, label = std::move(label), event = std::move(event),
              payload = std::move(payload_json)] {
    const std::string script = page_event_script(event, payload);
    // The pointer's place, sent many times a second while it moves, changes nothing a page
    // paints by itself (what it changes the page tells when it calls).
    const bool repaints = !std::string_view(event).ends_with(":cursor");
    for (auto& [l, w] : windows_) {
      if (!label || *label == l) w->deliver(script, repaints);
    }
  };
  if (on_main_thread()) {
    job();
  } else {
    post_to_main("a page event's delivery", std::move(job));
  }
}

void GtkShell::file_dialog(FileDialog dialog, FilesChosen done, bool save) {
  if (!on_main_thread()) {
    post_to_main("a file dialog",
                 [this, dialog = std::move(dialog), done = std::move(done), save]() mutable {
                   file_dialog(std::move(dialog), std::move(done), save);
                 });
    return;
  }
  const GtkFileChooserAction action = save               ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(dialog.title.empty() ? nullptr : dialog.title.c_str(),
                                  parent_of(dialog.parent_label), action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, dialog.multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (dialog.default_path) {
    std::error_code ec;
    if (fs::is_directory(*dialog.default_path, ec)) {
      gtk_file_chooser_set_current_folder(fc, dialog.default_path->c_str());
    } else {
      const auto parent = dialog.default_path->parent_path();
      if (!parent.empty()) gtk_file_chooser_set_current_folder(fc, parent.c_str());
      if (save) gtk_file_chooser_set_current_name(fc, dialog.default_path->filename().c_str());
    }
  }
  for (const auto& f : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(fc, filter);
  }
  auto* holder = new FilesChosen(std::move(done));
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<FilesChosen> cb(static_cast<FilesChosen*>(data));
                     std::optional<std::vector<fs::path>> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       chosen.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* i = files; i != nullptr; i = i->next) {
                         chosen->emplace_back(static_cast<char*>(i->data));
                         g_free(i->data);
                       }
                       g_slist_free(files);
                     }
                     g_object_unref(d);
                     base::run_contained([&] { (*cb)(std::move(chosen)); });
                   }),
                   holder);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkShell::show_message(MessageDialog dialog, MessageAnswered done) {
  if (!on_main_thread()) {
    post_to_main("a message dialog",
                 [this, dialog = std::move(dialog), done = std::move(done)]() mutable {
                   show_message(std::move(dialog), std::move(done));
                 });
    return;
  }
  const GtkMessageType type = dialog.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                              : dialog.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                    : GTK_MESSAGE_INFO;
  const GtkButtonsType buttons = dialog.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                 : dialog.buttons == MessageButtons::yes_no  ? GTK_BUTTONS_YES_NO
                                                                             : GTK_BUTTONS_OK;
  GtkWidget* box = gtk_message_dialog_new(parent_of(dialog.parent_label), GTK_DIALOG_MODAL, type,
                                          buttons, "%s", dialog.message.c_str());
  if (!dialog.title.empty()) gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  auto* holder = new MessageAnswered(std::move(done));
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<MessageAnswered> cb(static_cast<MessageAnswered*>(data));
                     gtk_widget_destroy(GTK_WIDGET(d));
                     const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                     base::run_contained([&] { (*cb)(yes); });
                   }),
                   holder);
  gtk_widget_show(box);
}

}  // namespace

Result<std::shared_ptr<Shell>> start_gtk_shell(GtkShellConfig config) {
  auto shell = std::make_shared<GtkShell>(std::move(config));
  if (Status st = shell->init(); !st.ok()) return st.error();
  return std::shared_ptr<Shell>(shell);
}

}  // namespace orvane::platform::shell

namespace orvane::platform {

bool paint_pages_on_processor_without_gpu() {
  constexpr const char* kProcessorPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (std::getenv(kProcessorPainting) != nullptr || shell::has_render_node()) return false;
  return base::set_own_environment(kProcessorPainting, "1");
}

bool bound_page_allocators() {
  constexpr const char* kTunables = "GLIBC_TUNABLES";
  const char* had = std::getenv(kTunables);
  const std::string given = had != nullptr ? had : "";
  if (given.find("glibc.malloc.") != std::string::npos) return false;
  const std::string tunables =
      (given.empty() ? "" : given + ":") + std::string(kPageAllocatorTunables);
  return base::set_own_environment(kTunables, tunables);
}

}  // namespace orvane::platform
