// The desktop web-view application shell: the event loop, windows that show pages of the
// program's own origin, calls from pages to native code and events back, and the desktop
// services pages and native code ask for (opening URLs, revealing files, file dialogs).
//
// Threads: `run` takes over the calling thread, which becomes the main thread. Window
// objects are touched on the main thread only; every other thread posts its window work
// with `run_on_main`. `emit`, `emit_to`, `run_on_main`, `exit`, `open_url` and `reveal` may
// be called from any thread.
//
// The linux implementation (linux/gtk_shell.hpp) runs GTK 3 and WebKitGTK; the memory one
// (memory/memory_shell.hpp) records what is asked of it, for tests of the modules above.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/stall_watch.hpp"

namespace orvane::platform::shell {

enum class Theme : std::uint8_t { system, light, dark };

// How a window is made: the one record for the windows of the application settings and
// for those the program opens at run time. Sizes and positions are logical pixels.
struct WindowOptions {
  std::string label;
  std::string url = "index.html";  // a page of the program's own origin
  // Whether the shell makes the window itself at start-up (windows of the settings).
  bool create = true;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;  // the frame offers to close it
  bool decorations = true;
  bool shadow = true;
  bool focus = true;      // takes the focus when shown
  bool focusable = true;  // can take the focus at all
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  // A transparent window that always lets the pointer through outside the parts it names (a
  // panel; never one that takes the pointer whole, as a drawing surface does): without a
  // compositing manager it is shown from snapshots of its page only, and its page is painted
  // without the engine's composed layers there.
  bool always_lets_pointer_through = false;
  bool visible = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool javascript_disabled = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  Theme theme = Theme::system;
  std::optional<std::string> user_agent;        // none: the web view's own
  std::optional<std::string> background_color;  // CSS colour text; none: the theme's
  std::optional<bool> devtools;                 // none: as the environment says
  // Scripts run in every page of this window before the page's own, after the bridge.
  std::vector<std::string> init_scripts;

  bool operator==(const WindowOptions&) const = default;
};
// The linux shell does not act on `maximizable`, `minimizable`, `shadow`,
// `content_protected` (X11 cannot keep a window out of a screen grab), `drag_drop_enabled`,
// `incognito`, `zoom_hotkeys_enabled`, `browser_extensions_enabled` and `use_https_scheme`:
// its windows behave as their defaults say, whatever they are set to.

// Physical pixels of the virtual screen.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};
// How far the window manager's frame (title bar, borders) reaches out from each side of a
// window, in physical pixels.
struct FrameExtents {
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

// A part of a window, in its page's pixels from the window's top left.
struct WindowPart {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowPart&) const = default;
};

struct Monitor {
  std::string name;
  Position position;
  Size size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// One call a page made: the command, its arguments as JSON text, the label of the calling
// window and the origin of the calling page ("scheme://host[:port]", "null" when opaque).
struct PageCall {
  std::string command;
  std::string args_json;
  std::string window_label;
  std::string origin;
};
// Answers a call. Called exactly once, from any thread: with JSON text (`body` the result,
// or on failure a JSON string holding the error's text), or on success with raw bytes,
// which the page receives as an ArrayBuffer instead of a parsed value.
class CallReply {
 public:
  using Send = std::function<void(bool ok, std::string body, bool raw)>;
  CallReply() = default;
  explicit CallReply(Send send) : send_(std::move(send)) {}
  void operator()(bool ok, std::string body) const {
    if (send_) send_(ok, std::move(body), false);
  }
  void bytes(std::string data) const {
    if (send_) send_(true, std::move(data), true);
  }
  explicit operator bool() const { return static_cast<bool>(send_); }

 private:
  Send send_;
};
using CallHandler = std::function<void(PageCall call, CallReply reply)>;

// The answer to a request of one of the shell's URI schemes. `found` false fails the
// request (the page sees a network error).
struct SchemeAnswer {
  bool found = true;
  int status = 200;
  std::string content_type;
  std::string body;
  // When set, the answer's body is this file, streamed (`body` is not used).
  std::optional<std::filesystem::path> file;
  std::vector<std::pair<std::string, std::string>> headers;
};
// Takes the request's path with its query ("/index.html", "/assets/x.js?v=1").
using SchemeHandler = std::function<SchemeAnswer(std::string_view path)>;

// What a page asks its web view for: media devices and the like.
enum class PermissionKind : std::uint8_t {
  camera,
  microphone,
  camera_and_microphone,  // one request for both
  display_capture,
  other,
};
struct PermissionRequest {
  PermissionKind kind = PermissionKind::other;
  std::string origin;  // of the asking page: "scheme://host[:port]"
};
enum class PermissionAnswer : std::uint8_t { allow, deny, default_handling };
using PermissionHandler = std::function<PermissionAnswer(const PermissionRequest&)>;

// What the top frame's loading did: a document started loading, finished loading, or
// failed to load (the web view then shows its own error document).
enum class PageLoad : std::uint8_t { started, finished, failed };

// A place on the screen that may take a file drag out of a window of ours (physical
// pixels), and whether it takes the drop at a pointer position.
struct FileDropPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::function<bool(std::int32_t x, std::int32_t y)> accepts;
};
// How a file drag ended: dropped on another window, taken by one of the drag's own places
// (with its index), or cancelled (Escape, or released where nothing took it).
struct FileDragEnd {
  enum class Kind : std::uint8_t { dropped, own, cancel };
  Kind kind = Kind::cancel;
  std::optional<std::size_t> place;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Ends the process that runs the window's page and loads the page again in a new one, so
  // that what the old process held (its script engine's heap, caches, decoders) goes with it.
  // For a hidden window whose page asks for what it shows when it loads.
  virtual Status release_page() = 0;
  virtual Status focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_position(Position outer) = 0;
  virtual Status set_size(double logical_width, double logical_height) = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_title(std::string_view title) = 0;

  virtual Result<Position> outer_position() const = 0;
  virtual Result<Position> inner_position() const = 0;
  virtual Result<Size> outer_size() const = 0;
  virtual Result<Size> inner_size() const = 0;
  // The frame the window manager puts around the window: the one it stands in while shown;
  // while hidden, the one the window manager says it will put it in, or else the one it
  // stood in when last shown. All zero for a window without one, or never framed yet.
  virtual Result<FrameExtents> frame_extents() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_always_on_top() const = 0;
  virtual std::string title() const = 0;
  // The X11 id of the top-level window; 0 when it has none yet.
  virtual std::uint32_t native_id() const = 0;

  // Runs a script in the window's page.
  virtual Status eval(std::string script) = 0;
  // Runs a script in the window's page and tells `done` on the main thread whether it
  // could be evaluated (a script that throws counts as not evaluated).
  virtual void eval_checked(std::string script, std::function<void(bool ok)> done) {
    const bool ok = eval(std::move(script)).ok();
    if (done) done(ok);
  }
  // The address of the document the top frame shows now; none before the first load.
  virtual std::optional<std::string> current_url() const { return std::nullopt; }

  // Asked on the main thread before the top frame goes to `url` (the shell's own checks of
  // the origin come first): answer false to refuse. One guard; a later one replaces it.
  virtual void on_navigation(std::function<bool(const std::string& url)> guard) { (void)guard; }
  // Told on the main thread of every load event of the top frame, with the document's
  // address. One hook; a later one replaces it.
  virtual void on_page_load(std::function<void(const std::string& url, PageLoad event)> hook) {
    (void)hook;
  }
  // Makes the window let every pointer event through to what lies below it (on: an empty
  // input region) or take them again (off).
  virtual Status set_click_through(bool on) {
    (void)on;
    return fail("this window cannot let the pointer through");
  }

  // The parts of a click-through window that take the pointer all the same (a HUD's panels
  // over a window as large as its display): the pointer reaches them at once, the first
  // click included, and passes through everywhere else. None: the whole window lets it
  // through. Without a compositing manager a transparent window also shows these parts.
  virtual Status set_pointer_parts(std::vector<WindowPart> parts) {
    (void)parts;
    return fail("this window cannot take the pointer in parts");
  }

  // Keeps this window stacked above the window labelled `label` (none: no such relation), by
  // a relation window managers honour whoever has the focus (on X11 WM_TRANSIENT_FOR): a
  // panel above a full-display drawing surface that the window manager raises on a press.
  // Kept for a window that is shown later, or made anew under the same label. One relation;
  // a later call replaces it.
  virtual Status set_stays_above(std::optional<std::string> label) {
    (void)label;
    return fail("this window cannot be kept above another");
  }

  // Lets the window take the keyboard focus for a while (on) or refuse it again (off), for a
  // window made with `focusable` false. On: the window accepts the focus and takes it,
  // noting the window that had it. Off: the window refuses the focus again and, when it
  // still holds it (the user has not moved it elsewhere), hands it back to the noted window.
  virtual Status set_keyboard_focus(bool on) {
    (void)on;
    return fail("this window cannot take the keyboard focus");
  }

  // Starts a drag of the files (text/uri-list) from this window while a mouse button is
  // held over it; `done` is told on the main thread how it ended. The own places are
  // invisible drop windows that exist for the drag only. An error when no drag can start.
  virtual Status start_file_drag(std::vector<std::filesystem::path> paths,
                                 std::vector<FileDropPlace> own,
                                 std::function<void(FileDragEnd)> done) {
    (void)paths;
    (void)own;
    (void)done;
    return fail("file drags are not available on this window");
  }

  // Adds a handler of the permission requests of the window's pages. Handlers are asked in
  // the order they were added; the first answer other than default_handling decides, and
  // when none does the web view's own handling applies (it refuses media devices). From the
  // first handler on, the window's pages may ask for cameras and microphones.
  virtual Status add_permission_handler(PermissionHandler handler) {
    (void)handler;
    return fail("this window takes no permission handler");
  }

  // Asked when the user closes the window: answer true to keep it (the close is
  // cancelled). Without a handler the window closes.
  virtual void on_close_requested(std::function<bool()> handler) = 0;
  // Told on the main thread when the window gains (true) or loses (false) the keyboard
  // focus; each change once. One handler; a later one replaces it.
  virtual void on_focus_changed(std::function<void(bool focused)> handler) = 0;
  // Told on the main thread when the window is destroyed, whatever destroyed it.
  virtual void on_destroyed(std::function<void()> handler) = 0;
  // Told on the main thread when the window's native window was made anew (a compositing
  // manager came or went, or another window manager took over): what is kept by native id
  // follows from `before` to `now`. Handlers are added, each told every time; the Window
  // object, its label and its other handlers stay as they are.
  virtual void on_native_replaced(
      std::function<void(std::uint32_t before, std::uint32_t now)> handler) {
    (void)handler;
  }
  // Closes the window for good.
  virtual Status close() = 0;
};

enum class RunEvent : std::uint8_t {
  ready,  // the loop runs; the configured windows exist
  exit,   // the loop has ended; the process ends after the handler
};

// File dialogs.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};
struct FileDialog {
  std::string title;
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::string parent_label;  // the window the dialog belongs to; empty for none
};
// None when the user cancelled.
using FilesChosen = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;

enum class MessageKind : std::uint8_t { info, warning, error };
enum class MessageButtons : std::uint8_t { ok, ok_cancel, yes_no };
struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
  std::string parent_label;
};
// True for OK or Yes.
using MessageAnswered = std::function<void(bool)>;

using ListenerId = std::uint64_t;
using EventListener = std::function<void(const std::string& payload_json)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // ---- the event loop ----
  // Runs the loop on the calling thread until `exit`. `on_event` gets `ready` once the
  // loop runs (the windows of `startup_windows` created first) and `exit` after it ended.
  // Answers the exit code.
  virtual int run(std::vector<WindowOptions> startup_windows,
                  std::function<void(RunEvent)> on_event) = 0;
  // Runs `job` on the main thread; false when the loop is gone. The stall watch's warnings
  // name it `name` ("the HUD's drag", say) when it holds the loop.
  virtual bool run_on_main(base::stall::JobName name, std::function<void()> job) = 0;
  // Runs `job` on the main thread once `delay` has passed; false when the loop is gone.
  virtual bool run_on_main_after(base::stall::JobName name, std::chrono::milliseconds delay,
                                 std::function<void()> job) = 0;
  virtual bool on_main_thread() const = 0;
  // Ends the loop with `code`; any thread.
  virtual void exit(int code) = 0;
  // Ends the loop and starts the program again once the exit handler has run.
  virtual void restart() = 0;

  // ---- windows (main thread) ----
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Whether a window of that label is open; any thread, and answered without the main loop.
  virtual bool has_window(std::string_view label) const = 0;

  // ---- the screen (main thread) ----
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::optional<Position> cursor_position() const = 0;

  // ---- events ----
  // Sends the event to every page and to the application's listeners. The listeners run
  // on the calling thread; the pages get it through the main thread.
  void emit(std::string_view event, std::string payload_json);
  // Sends the event to the pages of one window only; listeners do not get it.
  void emit_to(std::string_view label, std::string_view event, std::string payload_json);
  // Listens to the events emitted to all targets.
  ListenerId listen(std::string event, EventListener listener);
  void unlisten(ListenerId id);

  // ---- desktop services ----
  // Opens a URL with the desktop's handler for its scheme.
  virtual Status open_url(std::string_view url) = 0;
  // Shows a file or folder in the file manager, selected where the file manager can.
  virtual Status reveal(const std::filesystem::path& path) = 0;
  // The same, waiting to learn whether a file manager showed it: fails with "No file manager
  // opened <path>" when none did. Blocks for a few seconds at most; never on the main thread.
  virtual Status reveal_and_wait(const std::filesystem::path& path) = 0;
  // Dialogs (main thread); the answer comes later on the main thread.
  virtual void choose_files(FileDialog dialog, FilesChosen done) = 0;
  virtual void choose_save_path(FileDialog dialog, FilesChosen done) = 0;
  virtual void show_message(MessageDialog dialog, MessageAnswered done) = 0;

 protected:
  // Hands an event to the pages: of every window (`label` none) or of one.
  virtual void deliver_to_pages(std::optional<std::string> label, std::string event,
                                std::string payload_json) = 0;

 private:
  mutable std::mutex listeners_mu_;
  ListenerId next_listener_ = 1;
  std::multimap<std::string, std::pair<ListenerId, std::shared_ptr<EventListener>>, std::less<>>
      listeners_;
};

// The script that delivers an event to a page's bridge.
std::string page_event_script(std::string_view event, std::string_view payload_json);

}  // namespace orvane::platform::shell
