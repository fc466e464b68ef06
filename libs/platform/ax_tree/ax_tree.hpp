// Live accessibility trees of other applications' windows and the actions carried out on
// their elements. The linux implementation reads the desktop's accessibility bus (AT-SPI);
// the memory one answers trees set by the caller.
//
// Every read of a window runs on the calling thread with calls of its own, each bounded,
// so a slow or stopped application delays only the reads of its own windows.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "platform/ax_tree/ax_node.hpp"

namespace orvane::platform::ax {

// A top-level window to read: its X11 id, its process (0 when unknown), its title and its
// rectangle on the screen, by which its accessible window is found.
struct AxWindow {
  std::uint32_t window = 0;
  std::uint32_t process_id = 0;
  std::string title;
  base::IntRect rect;
};

// A press at a screen point that something took: the role and identifier of the element
// pressed (empty when unreadable), the way it was pressed, and how many levels above the
// element under the point it sits (0 to kPressClimb).
struct PressReport {
  std::string role;
  std::string automation_id;
  std::string way;
  unsigned levels_up = 0;
  bool operator==(const PressReport&) const = default;
};

// A context-menu request at a screen point that an element took: the way and the level, and
// whether a new window of the application (the menu) showed within the wait.
struct MenuReport {
  std::string way;
  unsigned levels_up = 0;
  bool opened = false;
  bool operator==(const MenuReport&) const = default;
};

// Ancestors tried above the element under a point, and the wait for a menu window.
inline constexpr unsigned kPressClimb = 6;
inline constexpr int kMenuWindowPolls = 6;
inline constexpr auto kMenuWindowPoll = std::chrono::milliseconds(40);

class AxTreeReader {
 public:
  virtual ~AxTreeReader() = default;
  // Whether the bus answers at all; readers without a bus always do.
  virtual bool reachable() { return true; }
  // The window's tree: the root has the id `root_id` (children "<root>3", "<root>3/1", ...),
  // at most `budget` nodes. None when the window has no tree on the bus or does not answer.
  virtual std::optional<AxNode> window_tree(const AxWindow& window, const std::string& root_id,
                                            std::size_t budget) = 0;
  // The subtree of the node at `path` (child indices) in the window, the node taking the id
  // `node_id`, its children read from `first_child` on.
  virtual std::optional<AxNode> subtree(const AxWindow& window, std::string_view path,
                                        const std::string& node_id, std::size_t first_child) = 0;
  // The whole text of the node at `path`, uncut; none for a password field (never read), a
  // node without text, an empty text, or a node that no longer resolves. Readers without
  // live elements answer none.
  virtual std::optional<std::string> node_text(const AxWindow& window, std::string_view path) {
    (void)window;
    (void)path;
    return std::nullopt;
  }
  // Carries out the action on the node at `path`; the way it was done ("invoke", "toggle",
  // "set-value", ...), none when nothing took it. With `expected_role`, a node whose role
  // differs is left alone.
  virtual std::optional<std::string> act(const AxWindow& window, std::string_view path,
                                         const ElementAction& action,
                                         const std::optional<std::string>& expected_role) = 0;
  // The menu or list that belongs to the node at `path`, opened when it is not (only in the
  // active window) and closed again: its root takes the id "<node_id>!0". None when nothing
  // opened.
  virtual std::optional<AxNode> menu(const AxWindow& window, std::string_view path,
                                     const std::string& node_id) = 0;
  // Carries out the action on the entry at `menu_path` ("0/<index>/...") of the menu of the
  // node at `owner_path`, opening the menu for it and closing it after; the way it was done,
  // none when nothing took it.
  virtual std::optional<std::string> act_in_menu(const AxWindow& window, std::string_view owner_path,
                                                 std::string_view menu_path,
                                                 const ElementAction& action,
                                                 const std::optional<std::string>& expected_role) = 0;
  // Closes the node's open menu; nothing when it has none.
  virtual void collapse(const AxWindow& window, std::string_view path) = 0;
  // The addresses the window's shown web documents give, at most kPageCandidates, in order.
  virtual std::vector<std::string> page_urls(const AxWindow& window) = 0;
  // The text run of the window under `from` up to `to` (screen pixels), looked for until the
  // deadline; none when no text or text-like element is there.
  virtual std::optional<TextRun> text_run(const AxWindow& window, std::array<double, 2> from,
                                          std::array<double, 2> to,
                                          std::chrono::steady_clock::time_point deadline) = 0;
  // Presses the element under the point (screen pixels), found until `deadline`, or the
  // nearest of its ancestors that can be pressed. A disabled element ends the climb. None
  // when nothing was pressed.
  virtual std::optional<PressReport> press_at(const AxWindow& window, double x, double y,
                                              std::chrono::steady_clock::time_point deadline) = 0;
  // Asks the element under the point, or the nearest ancestor that takes it, for its
  // context menu, then waits up to kMenuWindowPolls polls kMenuWindowPoll apart for a new
  // window of the application. Only an application that is in front is asked; none when
  // nothing took the request.
  virtual std::optional<MenuReport> open_menu_at(const AxWindow& window, double x, double y,
                                                 std::chrono::steady_clock::time_point deadline) = 0;
};

// The desktop's accessibility bus. Link orvane_platform_ax_tree.
std::shared_ptr<AxTreeReader> atspi_ax_tree_reader();

// Limits of reading the text selected in another application.
inline constexpr int kSelectionRanges = 64;
inline constexpr std::int64_t kSelectionChars = 200000;
inline constexpr int kSelectionClimb = 8;
inline constexpr int kSelectionCandidates = 64;
// The text selected in the focused element of the application of `process_id`, on the
// desktop's accessibility bus: the element (or the nearest of its ancestors, at most
// kSelectionClimb up, that has text) must belong to that process and be no password field;
// at most kSelectionRanges ranges and kSelectionChars characters, joined without a
// separator. None when nothing but white space is selected or anything cannot be read.
// An application that reports no focused element (a key grab holds the keyboard) answers
// the selection of the first of its shown, focusable elements with text that has one,
// among the first kSelectionCandidates; never a password field's.
std::optional<std::string> atspi_selected_text(std::uint32_t process_id);

// Trees set by the caller, by window; actions are recorded and answered "invoke" on any
// node that exists.
class MemoryAxTreeReader : public AxTreeReader {
 public:
  void set_tree(std::uint32_t window, std::optional<AxNode> root);
  std::optional<AxNode> window_tree(const AxWindow& window, const std::string& root_id,
                                    std::size_t budget) override;
  std::optional<AxNode> subtree(const AxWindow& window, std::string_view path,
                                const std::string& node_id, std::size_t first_child) override;
  std::optional<std::string> act(const AxWindow& window, std::string_view path,
                                 const ElementAction& action,
                                 const std::optional<std::string>& expected_role) override;
  // Menus are served from the trees: the children of the node at `path`, as an open menu.
  std::optional<AxNode> menu(const AxWindow& window, std::string_view path,
                             const std::string& node_id) override;
  std::optional<std::string> act_in_menu(const AxWindow& window, std::string_view owner_path,
                                         std::string_view menu_path, const ElementAction& action,
                                         const std::optional<std::string>& expected_role) override;
  void collapse(const AxWindow& window, std::string_view path) override;
  std::vector<std::string> page_urls(const AxWindow& window) override;
  void set_page_urls(std::uint32_t window, std::vector<std::string> urls);
  // The run set for the window, whatever the points.
  std::optional<TextRun> text_run(const AxWindow& window, std::array<double, 2> from,
                                  std::array<double, 2> to,
                                  std::chrono::steady_clock::time_point deadline) override;
  void set_text_run(std::uint32_t window, std::optional<TextRun> run);
  // The deepest node of the window's tree whose frame holds the point, then its ancestors:
  // a disabled node ends the climb, a node with the "press" action is pressed ("invoke").
  std::optional<PressReport> press_at(const AxWindow& window, double x, double y,
                                      std::chrono::steady_clock::time_point deadline) override;
  // The same climb for the "showMenu" action ("show-context-menu"); `opened` as set.
  std::optional<MenuReport> open_menu_at(const AxWindow& window, double x, double y,
                                         std::chrono::steady_clock::time_point deadline) override;
  void set_menu_opens(bool opens);
  // "<window> <path> <action log name>" of every action asked for.
  std::vector<std::string> acted() const;
  // The windows whose trees were asked for, in order.
  std::vector<std::uint32_t> asked() const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, AxNode> trees_;
  std::vector<std::string> acted_;
  std::vector<std::uint32_t> asked_;
  std::map<std::uint32_t, TextRun> runs_;
  std::map<std::uint32_t, std::vector<std::string>> urls_;
  bool menu_opens_ = true;
  // The node under the point, or the ancestor the climb takes, offering `action`; with mu_
  // held.
  std::optional<std::pair<const AxNode*, unsigned>> take_at(const AxWindow& window, double x, double y,
                                                            std::string_view action, std::string_view log_name);
};

// Gives every node of the tree its id under `root_id`, by child position.
void renumber(AxNode& node, const std::string& id);

}  // namespace orvane::platform::ax
