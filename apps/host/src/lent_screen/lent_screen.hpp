// The lent screens of this machine: for every open screen loan a window over the lent
// display shows the page "lent-screen.html", which views the borrower's picture of the
// display it made for us. This is the native side of those windows: the registry of what
// each page needs to know, the windows' making and closing, the events pushed to each page
// and the answer of its state command. The signalling (offers, answers, candidates) is
// relayed as text to the page and, where the web view has no WebRTC, to the program's own
// viewer (native_viewer.hpp) through the viewer hooks.
//
// Threads: the registry's operations run on any thread (the desk task writes); one mutex
// guards the whole map and nothing else is locked or emitted while it is held. Windows are
// made by window work and closed on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/stall_watch.hpp"
#include "orvane/json/value.hpp"
#include "roam_link/peer_records.hpp"

namespace orvane::lent_screen {

inline constexpr std::string_view kLabelPrefix = "lent-screen:";
inline constexpr std::string_view kPage = "lent-screen.html";

using roam_link::LoanHiddenWindow;

struct Shown {
  std::string name;
  bool viewer = false;
  std::optional<std::string> from;  // "left", "right", "top", "bottom"
  bool grow = false;
  bool pip = true;
  bool operator==(const Shown&) const = default;
};
struct Offer {
  std::string sdp;
  std::optional<std::uint32_t> epoch;
  bool operator==(const Offer&) const = default;
};
struct Ice {
  std::string candidate;
  std::uint32_t sdp_m_line_index = 0;
  std::optional<std::uint32_t> epoch;
  bool operator==(const Ice&) const = default;
};
// The picture of the picture-in-picture panel, in the page's pixels from the window's corner.
struct PipBox {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PipBox&) const = default;
};
struct Entry {
  Shown shown;
  std::optional<Offer> offer;
  std::vector<Ice> ice;
  std::vector<LoanHiddenWindow> hidden;
};

json::Value write_shown(const Shown& s);
json::Value write_offer(const Offer& o);
json::Value write_ice(const Ice& i);
json::Value write_hidden(const std::vector<LoanHiddenWindow>& windows);
// {"shown","offer","ice","hidden"}.
json::Value write_entry(const Entry& e);

// The lent screen of a window label, none for any other label.
std::optional<std::string> screen_of_label(std::string_view label);

// What the windowing layer does for the registry; unset hooks do nothing.
struct LentScreenWindows {
  // Sends an event to the pages of one window; a missing window is ignored.
  std::function<void(const std::string& label, std::string_view event, const json::Value& payload)>
      emit_to;
  // Queues window work; false when it cannot be posted.
  std::function<bool(base::stall::JobName, std::function<void()>)> post_window_work;
  // Runs a job on the main thread; false when it cannot be posted.
  std::function<bool(base::stall::JobName, std::function<void()>)> run_on_main;
  std::function<bool()> shutting_down;
  // Window work: makes (or finds) the HUD web window of the label with the page, starting
  // hidden until its page is ready; false when it could not be made.
  std::function<bool(const std::string& label, const std::string& page)> build_window;
  // The window follows and covers the lent screen's display.
  std::function<void(const std::string& label, const std::string& screen)> follow;
  // Main thread: the window stops following its display and closes when it exists.
  std::function<void(const std::string& label)> close_window;
  // The last lent screen closed.
  std::function<void()> drop_lent_pointer;
  // The program's own viewer: the borrower's offers and candidates as they are relayed, and
  // the closing of a lent screen.
  std::function<void(const std::string& screen, const Offer& offer)> view_offer;
  std::function<void(const std::string& screen, const Ice& ice)> view_ice;
  std::function<void(const std::string& screen)> drop_viewer;
  // Whether the full-screen viewer is up, on every change.
  std::function<void(const std::string& screen, bool viewer)> view_shown;
  // Frames the program's own viewer decoded since the current offer.
  std::function<std::uint64_t(const std::string& screen)> viewer_frames;
  // Where the page's picture-in-picture panel shows the picture; none while it shows none.
  std::function<void(const std::string& screen, std::optional<PipBox> box)> view_pip_box;
};

class LentScreens {
 public:
  void set_windows(LentScreenWindows windows);

  void open(const std::string& screen, const std::string& name);
  void close(const std::string& screen);
  void relay_offer(const std::string& screen, std::string sdp, std::optional<std::uint32_t> epoch);
  void relay_ice(const std::string& screen, std::string candidate, std::uint32_t sdp_m_line_index,
                 std::optional<std::uint32_t> epoch);
  void set_hidden(const std::string& screen, std::vector<LoanHiddenWindow> windows);
  // viewer: the pointer is away on the borrower; from: the side the viewer slides in from.
  void update_shown(const std::string& screen, bool viewer, std::optional<std::string> from);
  bool pip_of(const std::string& screen) const;
  void grow(const std::string& screen);
  void set_pip(const std::string& screen, bool shown);
  // The body of the page's state command: the entry as JSON, null for a label that is not a
  // lent screen's or a screen without an entry.
  json::Value state_of_window(std::string_view label) const;
  // Where the program's own viewer shows the picture: the frames it decoded since the
  // current offer (null for a label that is not a lent screen's, a screen without an entry or
  // when the program has no viewer of its own), and the panel's picture box (ignored for
  // those, and when the box is not a finite, non-empty one).
  json::Value frames_of_window(std::string_view label) const;
  void set_pip_box_of_window(std::string_view label, std::optional<PipBox> box);

  // The window job of one lent screen (window work).
  void open_window(const std::string& screen);

  std::vector<std::string> screens() const;

 private:
  LentScreenWindows hooks() const;
  void emit(const std::string& screen, std::string_view event, const json::Value& payload) const;

  mutable std::mutex hooks_mu_;
  LentScreenWindows windows_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

// The process-wide registry.
LentScreens& lent_screens();

}  // namespace orvane::lent_screen
