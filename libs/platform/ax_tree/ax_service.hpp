// Trees and actions by source id: "window:<n>" reads that window, "display:<n>" the screen
// tree of the display (its front six windows side by side, what windows in front hide left
// out or marked covered). And the shared cache of trees, one reading per source, numbered
// in order, re-read in the background once a watched source's changes settle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/thread.hpp"
#include "platform/ax_tree/ax_node.hpp"
#include "platform/ax_tree/ax_tree.hpp"

namespace orvane::platform::ax {

inline constexpr std::size_t kScreenWindows = 6;

struct AxScreenWindow {
  AxWindow window;
  std::optional<std::string> app;
};

// What reading by source id needs of the system.
struct AxSystem {
  std::shared_ptr<AxTreeReader> reader;
  // The window record of a top-level window; none when it is gone.
  std::function<std::optional<AxScreenWindow>(std::uint32_t window)> window;
  // The shown top-level windows that meet an area, front to back.
  std::function<std::vector<AxScreenWindow>(const base::IntRect& area)> windows_in;
  // The rectangle of a "display:<n>" source; none when it names no display.
  std::function<std::optional<base::IntRect>(std::string_view source)> display_bounds;

  // The rectangle of a window or display source.
  std::optional<base::IntRect> bounds_of(std::string_view source) const;
};

// A window source's tree (root id empty, 2000 nodes) or a display's screen tree.
std::optional<AxNode> read_source_tree(const AxSystem& system, std::string_view source);
// Why a source's tree could not be read, as far as one cause can be told: the window is no
// longer shown, the display is none of this computer's, no window is shown on the display,
// the accessibility bus does not answer, or the window (every window of the display) has
// no element on it. `unknown` when none of these holds (it may since have changed).
enum class Unread : std::uint8_t {
  unknown,
  window_gone,
  display_gone,
  empty_screen,
  no_bus,
  no_element
};
Unread why_unread(const AxSystem& system, std::string_view source);
// The screen tree: a root "AXScreen" with the empty id and the display's bounds, holding one
// node per window (id "<window source>#"), back to front. None when the display is gone,
// holds no window or no window could be read.
std::optional<AxNode> read_screen_tree(const AxSystem& system, std::string_view display);
// The subtree of a node of a source's tree, children from `first_child`.
std::optional<AxNode> read_node_subtree(const AxSystem& system, std::string_view source,
                                        std::string_view node_id, std::size_t first_child);
// The whole text of a node of a window source's tree (`node_id` its path); none as the
// reader's node_text says.
std::optional<std::string> read_node_text(const AxSystem& system, std::string_view window_source,
                                          std::string_view node_id);
// Carries out an action on a node of a source's tree (an entry of a node's menu through
// act_in_menu); the way it was done, none when nothing took it (a node of a window not on
// the source, a disabled node, a node whose role is no longer `expected_role`, a bus call
// that failed or answered no).
std::optional<std::string> act_on_node(const AxSystem& system, std::string_view source,
                                       std::string_view node_id, const ElementAction& action,
                                       const std::optional<std::string>& expected_role = {});

// The menu or list of a node of a source's tree, opened for the reading and closed after:
// a root "<node id>!0" holding its entries. None for a node id that ends with "menubar",
// a node that cannot be found, or a menu that did not open.
std::optional<AxNode> read_menu(const AxSystem& system, std::string_view source,
                                std::string_view node_id);
// An action on an entry of a node's menu ("<owner id>!0/<index>..."). `menu_node` is false
// for an id without "!" and for an owner that cannot be found.
struct MenuAct {
  bool menu_node = false;
  std::optional<std::string> way;
};
MenuAct act_in_menu(const AxSystem& system, std::string_view source, std::string_view node_id,
                    const ElementAction& action, const std::optional<std::string>& expected_role = {});
// Closes the open menu of a node; failures are ignored.
void close_menu_of_node(const AxSystem& system, std::string_view source, std::string_view node_id);

// A remote press at a screen point of a window source, taken through the accessibility tree
// instead of the pointer: the element under the point, or the nearest of six ancestors that
// can be pressed, is pressed. False for any other source, a point no element takes, or a
// disabled element; the caller then goes on with pointer input.
bool uia_act_at(const AxSystem& system, std::string_view source, double x, double y);
// The same for a secondary press: the element's context menu, true only when a new window of
// the application (the menu) showed within the wait.
bool uia_open_menu_at(const AxSystem& system, std::string_view source, double x, double y);

// The web address a window source shows (see choose_page_url); none when it shows none.
std::optional<std::string> window_page_url(const AxSystem& system, std::string_view source);

// The text run under `from` up to `to` (screen pixels): in the window of a window source,
// else in the front-most window under `from`; everything within 200 ms.
std::optional<TextRun> text_run_at(const AxSystem& system, std::string_view source,
                                   std::array<double, 2> from, std::array<double, 2> to);

// Drops what windows in front hide: a node whose frame lies wholly under `front` (or
// outside `area`) is dropped unless a descendant shows, then it stays marked covered.
// False when nothing of the tree shows.
bool prune_hidden(AxNode& node, const base::IntRect& area, const std::vector<base::IntRect>& front);

// One reading of a source.
struct AxTreeEntry {
  std::optional<AxNode> tree;
  std::chrono::steady_clock::time_point taken_at;
  std::uint64_t generation = 0;
  AxRead read() const;  // the stamp, aged now
};

class AxTreeCache {
 public:
  using Walker = std::function<std::optional<AxNode>(const std::string& source)>;
  using Listener = std::function<void(const std::string& source)>;

  explicit AxTreeCache(Walker walk);
  ~AxTreeCache();
  AxTreeCache(const AxTreeCache&) = delete;
  AxTreeCache& operator=(const AxTreeCache&) = delete;

  // The current reading of the source, read anew when there is none (concurrent callers for
  // one source wait for one reading). Never fails: a source that cannot be read gives an
  // entry without a tree.
  std::shared_ptr<const AxTreeEntry> tree_for(const std::string& source);
  // A new reading whatever the cache holds.
  std::shared_ptr<const AxTreeEntry> refresh(const std::string& source);
  // The current reading, when there is one.
  std::shared_ptr<const AxTreeEntry> cached(const std::string& source) const;
  // Stores a tree read elsewhere as the source's new reading, only when the cache already
  // holds one for it.
  void offer(const std::string& source, std::optional<AxNode> tree);
  // Every reading stops being current; those of unwatched sources are dropped.
  void invalidate();
  // The watched sources, sorted.
  std::vector<std::string> watched() const;

  // Watched sources are read again in the background once their changes settle (no change
  // for 200 ms, or 1.2 s after the first).
  void watch(const std::string& source);
  void release(const std::string& source);
  // A watched source's windows changed; nothing for an unwatched one.
  void mark_changed(const std::string& source);
  // Called with the source after every new reading.
  void on_update(Listener listener);
  // Called with the watched sources (sorted) after every watch, every last release and
  // every new reading, outside the cache's locks: the tree watch follows this list.
  void on_watch_set(std::function<void(std::vector<std::string> sources)> listener);

 private:
  struct Stored {
    std::shared_ptr<const AxTreeEntry> entry;
    std::uint64_t epoch = 0;
  };
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<const AxTreeEntry> store(const std::string& source, std::optional<AxNode> tree,
                                           std::uint64_t epoch);
  void settle_loop(const base::CancelToken& stop);
  void sync_watch_set();

  Walker walk_;
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t> interest_;
  std::map<std::string, Stored> trees_;
  std::uint64_t epoch_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<Listener> listeners_;
  std::function<void(std::vector<std::string>)> watch_set_listener_;

  std::mutex walk_locks_mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> walk_locks_;

  std::mutex changes_mu_;
  std::condition_variable changes_cv_;
  std::map<std::string, std::pair<Clock::time_point, Clock::time_point>> changes_;
  std::uint64_t change_count_ = 0;
  base::OwnedThread settle_;
};

// After the windows' arrangement changed: every reading of `cache` stops being current
// (unwatched ones are dropped), then a short-lived thread "ax-refresh" reads each watched
// source again. Each call starts one; when none can start, trees stay stale until read.
void start_ax_refresh_thread(const std::shared_ptr<AxTreeCache>& cache);

}  // namespace orvane::platform::ax
