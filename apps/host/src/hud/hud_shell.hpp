// The HUD shell: the one shared state behind the HUD windows. Each HUD window covers one
// display; its page docks panels to the display's edges and reports their layouts, reach
// and pointer needs here. Layouts persist in "hud-layout.json".
//
// Every member has its own lock and no operation holds two at once, so the shell may be
// used from any thread. Window work (refits, the layout-reset event, refreshes of what
// shows the panels) goes through the hooks, whose owners post it to the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hud/layout.hpp"

namespace orvane::hud {

// The panel edges a page reports reach for ("left", "right", "top", "bottom").
enum class Edge : std::uint8_t { left = 0, right = 1, top = 2, bottom = 3 };

// How far a docked panel reaches at its edge, in page pixels.
struct PanelReach {
  Edge edge = Edge::left;
  double px = 0.0;
};
// Reads {"edge": "left" | "right" | "top" | "bottom", "px": number}.
Status read_json(json::Reader& r, PanelReach& out);

// Where a HUD window was last fitted: its display's top-left corner (physical pixels) and
// scale factor.
struct HudFrame {
  double x = 0.0;
  double y = 0.0;
  double scale = 1.0;
  bool operator==(const HudFrame&) const = default;
};

// A rectangle in physical pixels.
struct SourceRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// The screen as `should_move_to_pointer` reads it.
struct PointerScreen {
  // The bounds of a source id ("display:N" or "window:N"); none when it is not found.
  std::function<std::optional<SourceRect>(std::string_view source)> bounds_of_source;
  // The primary display's id; none when there is none.
  std::function<std::optional<std::string>()> primary_display;
  // The bounds of the display under a physical point; none off every display.
  std::function<std::optional<SourceRect>(double x, double y)> display_at;
};

// What the shell asks of the program around it; unset hooks do nothing.
struct ShellHooks {
  std::function<void(const std::string& label)> request_refit;  // refit the window, if it exists
  std::function<void()> panels_changed;          // controls HUD, captures HUD and tray refresh
  std::function<void()> layout_reset;            // "hud:layout-reset" to every window
  std::function<void()> pointer_takers_changed;  // the set became empty or non-empty
  std::function<void()> shown_changed;           // a window was put up or taken down
};

// The claim ranks of the features that pin a HUD window to a display.
inline constexpr std::uint8_t kClaimScrollCapture = 0;
inline constexpr std::uint8_t kClaimControlsSource = 1;
inline constexpr std::uint8_t kClaimLentScreen = 2;

// The panel key of a window's panel: the label, or the label, "::" and the panel id.
std::string panel_key(std::string_view label, const std::optional<std::string>& panel_id);

class HudShell {
 public:
  HudShell(std::filesystem::path layout_path, HudLayouts layouts);
  // The shell of a data folder, with the layouts its file holds.
  static std::shared_ptr<HudShell> load(const std::filesystem::path& data_dir);

  void set_hooks(ShellHooks hooks);

  // ---- layouts ----
  std::optional<HudLayout> panel(std::string_view key) const;
  // Inserts or replaces and writes the whole file while holding the lock.
  void store_layout(const std::string& key, HudLayout layout);
  // A page's layout: a stored one keeps its display and follow. Then the refreshes.
  void set_layout_from_page(const std::string& key, HudLayout layout);
  // Sets `hidden` of the layout under the bare label (default layout when none); refreshes.
  void set_panel_hidden(const std::string& label, bool hidden);
  // Clears every layout and writes the empty map; then the reset event and the refreshes.
  void reset_layouts();
  // Stores the display in the label's layout (none: the primary) and refits the window.
  void pin_display(const std::string& label, std::optional<std::string> display);

  // ---- follow ----
  // The label's follow mode: stored, else "always" for "hud" and "controls-hud" and "off"
  // for every other window.
  FollowMode follow_mode(std::string_view label) const;
  // Stores the mode in the label's layout.
  void store_follow_mode(const std::string& label, FollowMode mode);
  // Claims a display for a window; only "display:" ids are taken. Answers whether the
  // effective claim (smallest rank) changed; a change refits the window.
  bool follow_source(const std::string& label, std::uint8_t rank, std::string_view source);
  void release_follow(const std::string& label, std::uint8_t rank);
  std::optional<std::string> effective_claim(std::string_view label) const;
  // The windows that follow the pointer's display now: mode "drawing" or "always".
  std::vector<std::pair<std::string, FollowMode>> window_states() const;
  // Whether a following window must jump to the display under the pointer (px, py).
  bool should_move_to_pointer(const std::string& label, double px, double py,
                              const PointerScreen& screen) const;

  // ---- reach, shown windows, pointer takers, dragging ----
  // None, or a px that is not a positive finite number, removes the entry.
  void set_reach(const std::string& key, std::optional<PanelReach> reach);
  // The largest reach at the edge over the label's panels; 0 when none.
  double max_panel_reach(std::string_view label, Edge edge) const;
  // Shown or hidden; hiding also drops the label's pointer taking, and its panels' reach counts
  // no more until it shows again. A page kept while hidden tells its reach only when it
  // changes, so the reach told last comes back with the showing.
  void set_shown(const std::string& label, bool shown);
  std::vector<std::string> shown_labels() const;
  // Answers whether the set went from empty to not or back (then the hook runs).
  bool set_pointer_taker(const std::string& label, bool takes);
  bool any_pointer_taker() const;
  std::vector<std::string> pointer_takers() const;
  void set_dragging(const std::string& label, bool dragging);
  std::size_t dragging_count() const;

  // ---- fits ----
  HudFrame frame_of(std::string_view label) const;
  // absent: never fitted; an empty optional: fitted without a display id.
  std::optional<std::optional<std::string>> display_of(std::string_view label) const;
  void record_fit(const std::string& label, HudFrame frame, std::optional<std::string> display);
  // The next generation of the label's fit requests (the first is 1).
  std::uint64_t next_fit_generation(const std::string& label);
  bool is_current_fit(std::string_view label, std::uint64_t generation) const;
  void note_hop(const std::string& label, std::uint64_t hop);
  // Removes the label's hop when it equals `hop`; answers whether it did.
  bool clear_hop(std::string_view label, std::uint64_t hop);

  const std::filesystem::path& layout_path() const { return layout_path_; }

 private:
  void changed() const;
  void refit(const std::string& label) const;

  const std::filesystem::path layout_path_;
  mutable std::mutex hooks_mutex_;
  ShellHooks hooks_;

  mutable std::mutex layouts_mutex_;
  HudLayouts layouts_;
  mutable std::mutex shown_mutex_;
  std::set<std::string, std::less<>> shown_;
  mutable std::mutex frames_mutex_;
  std::map<std::string, HudFrame, std::less<>> frames_;
  mutable std::mutex displays_mutex_;
  std::map<std::string, std::optional<std::string>, std::less<>> displays_;
  mutable std::mutex dragging_mutex_;
  std::set<std::string, std::less<>> dragging_;
  mutable std::mutex claims_mutex_;
  std::map<std::string, std::map<std::uint8_t, std::string>, std::less<>> follow_claims_;
  mutable std::mutex takers_mutex_;
  std::set<std::string, std::less<>> pointer_takers_;
  mutable std::mutex reaches_mutex_;
  std::map<std::string, PanelReach, std::less<>> reaches_;
  // The reach of hidden labels' panels, as told last.
  std::map<std::string, PanelReach, std::less<>> hidden_reaches_;
  mutable std::mutex hops_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> hops_;
  mutable std::mutex fits_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> fit_generations_;
};

}  // namespace orvane::hud
