// The live accessibility node: one element of another application's user interface as the
// accessibility bus reports it, with role names from one shared vocabulary ("AXButton",
// "AXTextField", ...), ids that are child-index paths ("3/1", "window:42#3/1"), the stamp
// of the reading a tree came from, and the actions a client may ask for on a node.
//
// The JSON forms are in ax_node_json.hpp, so that this header stays light.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"

namespace orvane::platform::ax {

// The time since `since` for the logs: "12.3ms", or "1.2s" from a second on.
std::string elapsed_text(std::chrono::steady_clock::time_point since);

// Bounds of every walk.
inline constexpr std::size_t kTreeBudget = 2000;     // nodes of one tree
inline constexpr int kMaxWalkDepth = 32;             // levels below the root
inline constexpr std::size_t kMaxChildrenRead = 512;  // children of one node
inline constexpr std::size_t kLabelChars = 128;
inline constexpr std::size_t kValueChars = 512;

struct AxNode {
  std::string id;
  std::string role;
  std::optional<std::string> subrole;
  std::optional<std::string> identifier;
  std::optional<std::string> label;
  std::optional<std::string> app;
  std::optional<std::string> value;
  std::optional<std::uint64_t> value_len;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::string> shortcut;
  std::optional<bool> checked;
  std::optional<std::array<double, 4>> frame;  // x, y, w, h in screen pixels
  std::optional<std::array<double, 2>> view;   // share in view, horizontal and vertical
  std::vector<std::string> actions;
  bool enabled = true;
  bool focused = false;
  bool selected = false;
  bool covered = false;
  std::vector<AxNode> children;
  bool truncated = false;
  std::optional<std::uint64_t> child_count;
  bool operator==(const AxNode&) const = default;
};

// The reading a tree came from: its generation and its age when answered.
struct AxRead {
  std::uint64_t generation = 0;
  std::uint64_t age_ms = 0;
  bool operator==(const AxRead&) const = default;
};

enum class AxActionKind {
  press,
  show_menu,
  increment,
  decrement,
  confirm,
  focus,
  set_value,
  pick,
  double_click,
  perform,
};
std::string_view action_kind_tag(AxActionKind kind);
std::optional<AxActionKind> action_kind_from_tag(std::string_view tag);

// One action to carry out on an element.
struct ElementAction {
  enum class Kind { press, show_menu, increment, decrement, confirm, focus, set_value, pick, perform };
  Kind kind = Kind::press;
  std::string text;  // the value of set-value, the action name of perform
};
std::string_view log_name(const ElementAction& action);
// The element action a client's request asks for: none for a double click (done with
// synthetic input), for set-value without a value and for perform without a name.
std::optional<ElementAction> element_action_for(AxActionKind kind,
                                                std::optional<std::string> value,
                                                std::optional<std::string> name);

// ---- text runs ----

// The piece of on-screen text on one line between two screen points.
struct TextRun {
  std::array<double, 4> rect{0, 0, 0, 0};  // the line; in the element fallback, the element
  bool line = false;                       // rect is a text line
  bool vertical = false;
  std::optional<std::string> owner;  // "el:x,y,w,h" of owner_rect
  std::optional<std::array<double, 4>> owner_rect;
  std::vector<std::array<double, 4>> lines;  // the paragraph's lines around it, at most 24
  std::optional<std::uint64_t> line_index;   // the line's place in `lines`
  std::optional<std::string> text;           // never from a password field
  bool operator==(const TextRun&) const = default;
};
inline constexpr std::size_t kRunLinesBefore = 12;
inline constexpr std::size_t kRunLines = 24;
// The smallest rectangle holding all of them; none for none.
std::optional<std::array<double, 4>> rect_union(const std::vector<std::array<double, 4>>& rects);
// Whether a point lies on the line: along the tested axis (y in rows, x in columns) within
// the line's extent widened by half of it on each side.
bool line_band_hit(const std::array<double, 4>& line, double x, double y, bool columns);
// "el:" and the four numbers without decimals, separated by commas.
std::string owner_text(const std::array<double, 4>& rect);
// With two or more lines, whether they advance more along x than along y; else whether
// `rect` is taller than wide.
bool run_is_vertical(const std::array<double, 4>& rect,
                     const std::vector<std::array<double, 4>>& lines);
// The text without Unicode white space at either end.
std::string trim_unicode_space(std::string_view text);
// A screen coordinate as a whole pixel: truncated toward zero, held within 32 bits, NaN 0.
std::int32_t point_coordinate(double v);

// ---- page addresses ----

inline constexpr std::size_t kPageCandidates = 8;
// The address a window shows among those its web documents give, in document order: the
// first whose scheme is http or https (in any case), else the first; none for none.
std::optional<std::string> choose_page_url(const std::vector<std::string>& candidates);

// ---- ids and sources ----

// The id of the child at `index` of the node `parent`: "3", "3/1", "window:42#3".
std::string child_node_id(std::string_view parent, std::size_t index);
// The window number of "window:<n>" (an optional "+", decimal digits that fit 32 bits).
std::optional<std::uint32_t> parse_window_source(std::string_view source);

struct NodeLocation {
  std::string window;  // the window source that holds the node
  std::string path;    // child indices inside it, "/"-separated; empty for the window
  bool operator==(const NodeLocation&) const = default;
};
// The rectangle of a "window:<n>" or "display:<n>" source on the screen; none when it names
// nothing that exists.
using SourceBounds = std::function<std::optional<base::IntRect>(std::string_view source)>;
// Where a node id of a tree read from `source` lives. An id without "#" is a path inside the
// source; "<window>#<path>" names a window. With a window source, only that window's nodes
// are accepted; with a display source, a window whose rectangle overlaps the display's.
std::optional<NodeLocation> locate_node(std::string_view source, std::string_view node_id,
                                        const SourceBounds& bounds);
// The child indices of a path ("3/1" -> 3, 1); none when it is not one.
std::optional<std::vector<int>> path_indices(std::string_view path);

// ---- value helpers of the walk and the actions ----

// `text` cut to `chars` Unicode characters; the full count when it was cut.
struct CutText {
  std::string text;
  std::optional<std::uint64_t> full_chars;
};
CutText cut_chars(std::string_view text, std::size_t chars);
// A range value as text: a whole number below 1e15 in magnitude without decimals, else the
// shortest decimal that reads back as the same number.
std::string range_value_text(double value);
// The value after one step up (`direction` +1) or down (-1): the step is `step` when it is a
// positive finite number, else 1; the result is clamped into the range (bounds in either
// order, an unknown or NaN bound open). None when the value would not change.
std::optional<double> stepped_value(double value, std::optional<double> step,
                                    std::optional<double> min, std::optional<double> max,
                                    double direction);
// A number written in `text` between white space (decimal or exponent form, "inf",
// "infinity" and "nan" in any case, an optional sign); none otherwise.
std::optional<double> parse_number(std::string_view text);

}  // namespace orvane::platform::ax
