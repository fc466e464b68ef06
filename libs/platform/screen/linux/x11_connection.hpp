// One connection to the X server for the screen service.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::platform::x11 {

// Used by one thread at a time. Errors caused by its requests never reach the
// process-wide Xlib error handler (which may end the process): they are kept here and
// read with `take_error` / `sync_errors`. A lost server marks the connection dead
// instead of ending the process.
class Connection {
 public:
  // None when no display can be opened.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* dpy() const { return dpy_; }
  ::Window root() const { return root_; }
  int screen() const { return screen_; }
  bool dead() const { return dead_.load(); }

  // The code of the first error since the last call (0 when none), without waiting.
  int take_error();
  // Waits until the server has handled every request sent so far, then take_error.
  int sync_errors();

  // Whether a compositing manager runs on the screen. The first call asks the server and
  // follows the manager's selection from then on (with XFixes): later calls read only the
  // changes already received, without waiting for the server.
  bool compositor_running();

  // Takes in every event received so far, without waiting: the compositing manager's
  // selection notes and the shared-memory completions are kept (as the two calls above and
  // below would), anything else is dropped. For a connection whose events nobody else reads.
  void take_events();

  // Shared-memory pictures sent with a completion note: how many of a segment the server
  // has still to read. Pending is read without waiting: it takes in the notes received.
  void note_shm_put(unsigned long segment);
  bool shm_put_pending(unsigned long segment);
  void forget_shm_puts(unsigned long segment);

  Atom atom(const char* name);
  std::string atom_name(Atom atom);

  // Reads a property of 32-bit items (CARDINAL, ATOM, WINDOW); none when it is absent
  // or of another format.
  std::optional<std::vector<unsigned long>> long_property(::Window w, Atom property);
  // Reads a text property (UTF8_STRING, or STRING as Latin-1); none when absent.
  std::optional<std::string> text_property(::Window w, Atom property);
  // Reads a property as raw bytes of any type and format 8.
  std::optional<std::string> byte_property(::Window w, Atom property);

  bool has_shm = false;
  bool has_shm_pixmaps = false;  // pixmaps over shared memory, in the ZPixmap layout
  bool has_render = false;
  bool has_composite = false;  // 0.2 or later: window pixmaps can be named
  bool has_shape = false;
  bool has_xfixes = false;
  bool has_randr_monitors = false;  // RandR 1.5
  bool has_damage = false;
  int damage_event_base() const { return damage_event_base_; }

  // Called by the error hooks.
  void note_error(int code);
  void note_lost() { dead_.store(true); }

 private:
  Connection() = default;

  Display* dpy_ = nullptr;
  ::Window root_ = 0;
  int screen_ = 0;
  std::atomic<int> error_{0};
  std::atomic<bool> dead_{false};
  std::unordered_map<std::string, Atom> atoms_;
  std::unordered_map<Atom, std::string> names_;
  int xfixes_event_base_ = 0;
  int shm_event_base_ = 0;
  int damage_event_base_ = 0;
  std::unordered_map<unsigned long, int> shm_puts_;
  Atom cm_atom_ = 0;
  bool cm_owned_ = false;
};

// The root window's width and height; none when they cannot be read.
std::optional<std::pair<unsigned, unsigned>> root_size(Connection& c);

// The window among the root's children that holds `w` (its window manager frame, or `w`
// itself when it has none); 0 when the tree cannot be read.
::Window top_level_of(Connection& c, ::Window w);

// Questions about many windows at once: every request goes out before the first answer is
// waited for, so that a look over the desktop waits for the server once per question
// rather than once per window (on a busy machine each wait is a wait for a core). A window
// that is gone, or a request the server refuses, answers none; such errors are not kept for
// `take_error`. Answers come in the order of `windows`.
struct WindowTree {
  ::Window root = 0;
  ::Window parent = 0;
  std::vector<::Window> children;  // bottom to top
};
std::vector<std::optional<WindowTree>> trees_of(Connection& c,
                                                const std::vector<::Window>& windows);
// A property of 32-bit items (CARDINAL, ATOM, WINDOW) of each window, as long_property.
std::vector<std::optional<std::vector<unsigned long>>> long_properties(
    Connection& c, const std::vector<::Window>& windows, Atom property);
// Where each window lies and how it shows: its attributes and geometry.
struct WindowLook {
  int x = 0, y = 0, width = 0, height = 0, border = 0, depth = 0;
  bool viewable = false;
  bool input_only = false;
  bool override_redirect = false;
};
std::vector<std::optional<WindowLook>> looks_of(Connection& c,
                                                const std::vector<::Window>& windows);
// Each window's bounding shape as rectangles relative to its origin (inside its border).
struct ShapeRect {
  int x = 0, y = 0, width = 0, height = 0;
};
std::vector<std::optional<std::vector<ShapeRect>>> bounding_shapes_of(
    Connection& c, const std::vector<::Window>& windows);
// Areas of drawables read as pictures of 32 bits a pixel (little-endian B, G, R, A/X), rows
// `stride` bytes apart; none where the server refuses or the layout is another.
struct AreaAsked {
  unsigned long drawable = 0;
  int x = 0, y = 0, width = 0, height = 0;  // relative to the drawable
};
struct AreaPicture {
  std::unique_ptr<void, void (*)(void*)> reply{nullptr, nullptr};  // holds the bytes
  const std::uint8_t* pixels = nullptr;
  std::size_t stride = 0;
};
std::vector<std::optional<AreaPicture>> pictures_of(Connection& c,
                                                    const std::vector<AreaAsked>& areas);
// top_level_of for each window, the windows walked up together: 0 where the tree cannot be
// read.
std::vector<::Window> top_levels_of(Connection& c, const std::vector<::Window>& windows);

// Sends every error of `dpy` to `conn` (installed once per connection, after its
// extensions are set up) and keeps a lost server from ending the process.
void capture_errors(Display* dpy, Connection* conn);
void release_errors(Display* dpy);

}  // namespace orvane::platform::x11
