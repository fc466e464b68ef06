// Live trees and element actions over the accessibility bus. Each read or action takes a
// reader of the bus thread's connection for the calling thread (atspi_worker.hpp), with
// every call bounded at 150 ms: reads of several windows run side by side, and a window
// whose application stopped answering costs its own read one call's wait, nothing more.
//
// Password fields keep their role, label and box; their text is never read.
#include <atspi/atspi-constants.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "platform/atspi/atspi_worker.hpp"
#include "platform/ax_tree/ax_tree.hpp"
#include "platform/ax_tree/ax_watch.hpp"
#include "platform/ax_tree/linux/atspi_windows.hpp"

namespace orvane::platform::ax {
namespace {

using atspi::Bus;
using atspi::Ref;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAxAtspiLog = "orvane::ax::atspi";
constexpr int kCallTimeoutMs = 150;
constexpr auto kWalkTime = std::chrono::milliseconds(1500);
constexpr int kMinScrollSide = 24;

constexpr std::string_view kActionIface = "org.a11y.atspi.Action";
constexpr std::string_view kValueIface = "org.a11y.atspi.Value";
constexpr std::string_view kTextIface = "org.a11y.atspi.Text";
constexpr std::string_view kEditableIface = "org.a11y.atspi.EditableText";
constexpr std::string_view kSelectionIface = "org.a11y.atspi.Selection";

// The role name of a bus role; scroll holders and passwords are decided by the caller.
std::string_view role_name(AtspiRole role, bool multi_line) {
  switch (role) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
      return "AXWindow";
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return "AXButton";
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return "AXMenuButton";
    case ATSPI_ROLE_CHECK_BOX:
      return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_PAGE_TAB:
      return "AXRadioButton";
    case ATSPI_ROLE_COMBO_BOX:
      return "AXComboBox";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXTextField";
    case ATSPI_ROLE_TEXT:
      return multi_line ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_EDITBAR:
      return "AXTextArea";
    case ATSPI_ROLE_DOCUMENT_WEB:
      return "AXWebArea";
    case ATSPI_ROLE_LINK:
      return "AXLink";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_IMAGE_MAP:
    case ATSPI_ROLE_ANIMATION:
      return "AXImage";
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TREE_ITEM:
      return "AXRow";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return "AXList";
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return "AXMenu";
    case ATSPI_ROLE_MENU_BAR:
      return "AXMenuBar";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return "AXMenuItem";
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
      return "AXProgressIndicator";
    case ATSPI_ROLE_SCROLL_BAR:
      return "AXScrollBar";
    case ATSPI_ROLE_SLIDER:
      return "AXSlider";
    case ATSPI_ROLE_SPIN_BUTTON:
      return "AXIncrementor";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "AXTabGroup";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
      return "AXStaticText";
    case ATSPI_ROLE_TOOL_BAR:
      return "AXToolbar";
    case ATSPI_ROLE_TOOL_TIP:
      return "AXHelpTag";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return "AXOutline";
    case ATSPI_ROLE_TABLE:
      return "AXTable";
    case ATSPI_ROLE_SEPARATOR:
      return "AXSplitter";
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_REDUNDANT_OBJECT:
      return "AXUnknown";
    default:
      // Panels, fillers, viewports, sections, status bars, headers, the application and
      // the other containers.
      return "AXGroup";
  }
}

bool has_iface(const std::vector<std::string>& ifaces, std::string_view name) {
  return std::find(ifaces.begin(), ifaces.end(), name) != ifaces.end();
}

bool is_text_entry(AtspiRole role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_TEXT ||
         role == ATSPI_ROLE_SPIN_BUTTON || role == ATSPI_ROLE_DOCUMENT_TEXT ||
         role == ATSPI_ROLE_DOCUMENT_FRAME || role == ATSPI_ROLE_DOCUMENT_WEB;
}

bool is_toggle(AtspiRole role) {
  return role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON ||
         role == ATSPI_ROLE_RADIO_BUTTON || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
         role == ATSPI_ROLE_RADIO_MENU_ITEM;
}

bool has_range(AtspiRole role) {
  return role == ATSPI_ROLE_SLIDER || role == ATSPI_ROLE_SPIN_BUTTON ||
         role == ATSPI_ROLE_SCROLL_BAR || role == ATSPI_ROLE_PROGRESS_BAR ||
         role == ATSPI_ROLE_LEVEL_BAR || role == ATSPI_ROLE_DIAL;
}

bool is_secret(AtspiRole role) { return role == ATSPI_ROLE_PASSWORD_TEXT; }

// The index of the action that presses the element, or none.
std::optional<int> press_action(const std::vector<std::string>& names) {
  for (std::string_view want : {"click", "press", "activate", "toggle", "open", "expand or contract"}) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == want) return static_cast<int>(i);
  }
  return std::nullopt;
}

// What the walk reads of one element.
struct Facts {
  AtspiRole role = ATSPI_ROLE_UNKNOWN;
  atspi::States states;
  std::vector<std::string> ifaces;
  std::vector<std::string> actions;
  std::optional<atspi::Rect> extents;
  bool enabled() const {
    return states.has(ATSPI_STATE_ENABLED) || states.has(ATSPI_STATE_SENSITIVE);
  }
};

Facts read_facts(Bus& bus, const Ref& a) {
  Facts f;
  f.role = static_cast<AtspiRole>(bus.role(a).value_or(ATSPI_ROLE_UNKNOWN));
  f.states = bus.states(a);
  f.ifaces = bus.interfaces(a);
  if (has_iface(f.ifaces, kActionIface)) f.actions = bus.action_names(a);
  f.extents = bus.extents(a);
  return f;
}

std::string role_of(const Facts& f) {
  return std::string(role_name(f.role, f.states.has(ATSPI_STATE_MULTI_LINE)));
}

class Walk {
 public:
  Walk(Bus& bus, std::size_t budget) : bus_(bus), budget_(budget), deadline_(Clock::now() + kWalkTime) {}

  std::size_t seen() const { return seen_; }

  AxNode node(const Ref& a, std::string id, int depth, std::size_t first_child) {
    ++seen_;
    AxNode n;
    n.id = std::move(id);
    const Facts f = read_facts(bus_, a);
    const bool secret = is_secret(f.role);
    n.role = role_of(f);
    if (secret) n.subrole = "AXSecureTextField";
    n.identifier = bus_.accessible_id(a);
    if (f.extents && f.extents->width > 0 && f.extents->height > 0) {
      n.frame = std::array<double, 4>{double(f.extents->x), double(f.extents->y),
                                      double(f.extents->width), double(f.extents->height)};
    }
    n.enabled = f.enabled();
    n.focused = f.states.has(ATSPI_STATE_FOCUSED);
    n.selected = f.states.has(ATSPI_STATE_SELECTABLE) && f.states.has(ATSPI_STATE_SELECTED);

    std::optional<std::string> name = bus_.name(a);
    if (name && name->empty()) name.reset();

    // The value: never of a password field.
    std::optional<std::string> value;
    const bool range = has_iface(f.ifaces, kValueIface) && has_range(f.role);
    if (range) {
      if (auto v = bus_.value(a)) {
        if (std::isfinite(v->min)) n.min = v->min;
        if (std::isfinite(v->max)) n.max = v->max;
      }
    }
    if (!secret) {
      if (has_iface(f.ifaces, kTextIface) && is_text_entry(f.role)) {
        if (auto count = bus_.character_count(a); count && *count > 0) {
          const int want = std::min<int>(*count, static_cast<int>(kValueChars));
          if (auto text = bus_.text(a, 0, want); text && !text->empty()) {
            value = std::move(*text);
            if (static_cast<std::size_t>(*count) > kValueChars) n.value_len = *count;
          }
        }
      } else if (f.role == ATSPI_ROLE_COMBO_BOX) {
        if (name) value = *name;
      } else if (range) {
        if (auto v = bus_.value(a); v && std::isfinite(v->current)) value = range_value_text(v->current);
      } else if (is_toggle(f.role)) {
        value = f.states.has(ATSPI_STATE_INDETERMINATE) ? "2"
                : f.states.has(ATSPI_STATE_CHECKED)    ? "1"
                                                        : "0";
      } else if (f.states.has(ATSPI_STATE_EXPANDABLE)) {
        value = f.states.has(ATSPI_STATE_EXPANDED) ? "1" : "0";
      }
    }
    if (value) {
      CutText cut = cut_chars(*value, kValueChars);
      if (cut.full_chars && !n.value_len) n.value_len = cut.full_chars;
      n.value = std::move(cut.text);
    }
    if (name) {
      n.label = cut_chars(*name, kLabelChars).text;
    } else if (n.value) {
      n.label = cut_chars(*n.value, kLabelChars).text;
    }

    // Actions, in the order AXPress, AXShowMenu, AXIncrement, AXDecrement.
    if (press_action(f.actions) && !is_text_entry(f.role)) n.actions.emplace_back("AXPress");
    if (f.role == ATSPI_ROLE_COMBO_BOX ||
        std::find(f.actions.begin(), f.actions.end(), "menu") != f.actions.end()) {
      n.actions.emplace_back("AXShowMenu");
    }
    if (range && f.role != ATSPI_ROLE_PROGRESS_BAR && f.role != ATSPI_ROLE_LEVEL_BAR &&
        !f.states.has(ATSPI_STATE_READ_ONLY)) {
      n.actions.emplace_back("AXIncrement");
      n.actions.emplace_back("AXDecrement");
    }

    scroll_view(n, a, f);
    read_children(n, a, depth, first_child);
    return n;
  }

 private:
  bool spent() const { return seen_ >= budget_ || Clock::now() >= deadline_ || bus_.timed_out(); }

  void read_children(AxNode& n, const Ref& a, int depth, std::size_t first_child) {
    if (depth >= kMaxWalkDepth || spent()) {
      n.truncated = true;
      return;
    }
    const int counted = bus_.child_count(a);
    if (counted == 0) return;
    auto kids = bus_.children(a);
    if (!kids) return;
    // A socket (the page a WebKit view embeds from its web process) lists no children but
    // answers for its one embedded child by index.
    if (kids->empty()) {
      const int read = std::min<int>(counted, static_cast<int>(kMaxChildrenRead));
      for (int i = 0; i < read; ++i) kids->push_back(bus_.child_at(a, i));
    }
    const std::size_t count = kids->size();
    const std::size_t start = std::min(first_child, count);
    const std::size_t end = std::min(count, start + kMaxChildrenRead);
    bool partial = start > 0 || end < count;
    for (std::size_t i = start; i < end; ++i) {
      if (spent()) {
        n.truncated = true;
        partial = true;
        break;
      }
      const Ref& child = (*kids)[i];
      if (!child) {
        partial = true;
        continue;
      }
      // Children outside the visible part are kept: the bus reports rows scrolled out of
      // view and the items of a closed list as children like any other.
      n.children.push_back(node(child, child_node_id(n.id, i), depth + 1, 0));
    }
    if (partial) n.child_count = count;
  }

  // A scroll holder: a scrolled pane at least 24 by 24 whose scroll bars have room to move.
  // Its view along an axis is the page over the page and the bar's range (a bar's range is
  // the content's length less the page).
  // (The bars are read on their own: the walk's time may run out among the content first.)
  void scroll_view(AxNode& n, const Ref& a, const Facts& f) {
    if (f.role != ATSPI_ROLE_SCROLL_PANE && f.role != ATSPI_ROLE_DOCUMENT_WEB) return;
    if (!n.frame || (*n.frame)[2] < kMinScrollSide || (*n.frame)[3] < kMinScrollSide) return;
    auto kids = bus_.children(a);
    if (!kids) return;
    std::array<double, 2> view{1.0, 1.0};
    bool scrolls = false;
    for (const Ref& c : *kids) {
      if (bus_.role(c) != ATSPI_ROLE_SCROLL_BAR) continue;
      if (!bus_.states(c).has(ATSPI_STATE_SHOWING)) continue;
      const auto box = bus_.extents(c);
      const auto v = bus_.value(c);
      if (!box || !v) continue;
      const double range = v->max - v->min;
      if (!(range > 0)) continue;
      const bool horizontal = box->width > box->height;
      const double page = horizontal ? (*n.frame)[2] : (*n.frame)[3];
      view[horizontal ? 0 : 1] = std::clamp(page / (page + range), 0.0, 1.0);
      scrolls = true;
    }
    if (!scrolls) return;
    n.view = view;
    if (f.role == ATSPI_ROLE_SCROLL_PANE) n.role = "AXScrollArea";
  }

  Bus& bus_;
  std::size_t budget_;
  Clock::time_point deadline_;
  std::size_t seen_ = 0;
};

std::int64_t overlap_area(const atspi::Rect& a, const base::IntRect& b) {
  const std::int64_t w = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                         std::max<std::int64_t>(a.x, b.x);
  const std::int64_t h = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                         std::max<std::int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The accessible window of a top-level window: among the windows of the applications of
// its process (all applications when the process is unknown), the one titled like it that
// overlaps it most, else the one that overlaps it most.
Ref find_window(Bus& bus, const AxWindow& target) {
  // Chromium's web contents join the bus only once toolkit accessibility is on.
  atspi::wake_chromium_accessibility();
  const Ref desktop = Bus::desktop();
  Ref best;
  std::int64_t best_score = 0;
  auto apps = bus.children(desktop);
  if (!apps) return {};
  for (const Ref& app : *apps) {
    if (!app) continue;
    if (target.process_id != 0) {
      const auto pid = bus.process_id(app);
      if (!pid || *pid != target.process_id) continue;
    }
    auto windows = bus.children(app);
    if (!windows) continue;
    for (const Ref& win : *windows) {
      if (!win) continue;
      auto rect = bus.extents(win);
      if (!rect) continue;
      std::int64_t score = overlap_area(*rect, target.rect);
      if (score == 0) continue;
      if (!target.title.empty() && bus.name(win).value_or("") == target.title)
        score += std::int64_t(1) << 40;
      if (score > best_score) {
        best_score = score;
        best = win;
      }
    }
  }
  return best;
}

Ref resolve_path(Bus& bus, Ref at, std::string_view path) {
  auto indices = path_indices(path);
  if (!indices) return {};
  for (int i : *indices) {
    if (!at) return {};
    at = bus.child_at(at, i);
  }
  return at;
}

// ---- actions ----

std::optional<std::string> press(Bus& bus, const Ref& a, const Facts& f) {
  const auto index = press_action(f.actions);
  const bool editable = f.states.has(ATSPI_STATE_EDITABLE) && f.states.has(ATSPI_STATE_FOCUSABLE);
  if (!index && !editable) return std::nullopt;
  if (!f.enabled()) return std::nullopt;
  if (index) {
    if (!bus.do_action(a, *index)) return std::nullopt;
    if (is_toggle(f.role)) return "toggle";
    if (f.states.has(ATSPI_STATE_EXPANDABLE) || f.role == ATSPI_ROLE_COMBO_BOX)
      return f.states.has(ATSPI_STATE_EXPANDED) ? "collapse" : "expand";
    return "invoke";
  }
  if (!bus.grab_focus(a)) return std::nullopt;
  return "focus";
}

std::optional<std::string> step(Bus& bus, const Ref& a, const Facts& f, double direction) {
  if (!has_iface(f.ifaces, kValueIface) || f.states.has(ATSPI_STATE_READ_ONLY)) return std::nullopt;
  const auto v = bus.value(a);
  if (!v) return std::nullopt;
  const std::optional<double> lo = std::isnan(v->min) ? std::nullopt : std::optional(v->min);
  const std::optional<double> hi = std::isnan(v->max) ? std::nullopt : std::optional(v->max);
  if (!lo && !hi) return std::nullopt;  // no order to clamp in
  const auto next = stepped_value(v->current, bus.minimum_increment(a), lo, hi, direction);
  if (!next || !bus.set_value(a, *next)) return std::nullopt;
  return direction > 0 ? "increment" : "decrement";
}

std::optional<std::string> set_value(Bus& bus, const Ref& a, const Facts& f, const std::string& text) {
  if (has_iface(f.ifaces, kEditableIface) && f.states.has(ATSPI_STATE_EDITABLE) &&
      !f.states.has(ATSPI_STATE_READ_ONLY)) {
    if (bus.set_text_contents(a, text)) return "set-value";
  }
  if (has_iface(f.ifaces, kValueIface)) {
    const auto number = parse_number(text);
    if (!number) return std::nullopt;
    if (bus.set_value(a, *number)) return "set-range";
  }
  return std::nullopt;
}

std::optional<std::string> show_menu(Bus& bus, const Ref& a, const Facts& f) {
  if (f.role == ATSPI_ROLE_COMBO_BOX || f.states.has(ATSPI_STATE_EXPANDABLE)) {
    if (f.states.has(ATSPI_STATE_EXPANDED)) return std::nullopt;
    if (auto index = press_action(f.actions); index && bus.do_action(a, *index)) return "expand";
  }
  for (std::size_t i = 0; i < f.actions.size(); ++i) {
    if (f.actions[i] == "menu" && bus.do_action(a, static_cast<int>(i))) return "show-context-menu";
  }
  return std::nullopt;
}

// Choosing an item selects it in the list that holds it. An item of a combo box's list is
// chosen through the combo box (selecting it in the list itself only highlights it); an
// item of any other menu is activated.
std::optional<std::string> pick(Bus& bus, const Ref& a, const Facts& f) {
  const Ref parent = bus.parent(a);
  const auto parent_role = parent ? bus.role(parent) : std::nullopt;
  Ref chooser = parent;
  if (parent_role == ATSPI_ROLE_MENU) {
    const Ref holder = bus.parent(parent);
    chooser = holder && bus.role(holder) == ATSPI_ROLE_COMBO_BOX ? holder : Ref{};
  }
  if (chooser && has_iface(bus.interfaces(chooser), kSelectionIface)) {
    if (auto index = bus.index_in_parent(a); index && bus.select_child(chooser, *index))
      return "select";
  }
  if (auto index = press_action(f.actions); index && bus.do_action(a, *index)) return "invoke";
  return std::nullopt;
}

std::optional<std::string> perform(Bus& bus, const Ref& a, const Facts& f,
                                   const ElementAction& action) {
  using K = ElementAction::Kind;
  switch (action.kind) {
    case K::press: return press(bus, a, f);
    case K::show_menu: return show_menu(bus, a, f);
    case K::increment: return step(bus, a, f, 1.0);
    case K::decrement: return step(bus, a, f, -1.0);
    case K::confirm: {
      for (std::string_view want : {"activate", "click", "press"}) {
        for (std::size_t i = 0; i < f.actions.size(); ++i)
          if (f.actions[i] == want && bus.do_action(a, static_cast<int>(i))) return "invoke";
      }
      if (f.states.has(ATSPI_STATE_EXPANDED)) {
        if (auto index = press_action(f.actions); index && bus.do_action(a, *index)) return "collapse";
      }
      return std::nullopt;
    }
    case K::focus:
      if (bus.grab_focus(a)) return "focus";
      return std::nullopt;
    case K::set_value: return set_value(bus, a, f, action.text);
    case K::pick: return pick(bus, a, f);
    case K::perform:
      if (action.text == "AXPress") return press(bus, a, f);
      if (action.text == "AXShowMenu") return show_menu(bus, a, f);
      if (action.text == "AXIncrement") return step(bus, a, f, 1.0);
      if (action.text == "AXDecrement") return step(bus, a, f, -1.0);
      return std::nullopt;
  }
  return std::nullopt;
}

// ---- text runs ----

constexpr int kHolderClimb = 12;
constexpr int kOwnerClimb = 4;

std::optional<std::array<double, 4>> shown_rect(const std::optional<atspi::Rect>& r) {
  if (!r || r->width <= 0 || r->height <= 0) return std::nullopt;
  return std::array<double, 4>{double(r->x), double(r->y), double(r->width), double(r->height)};
}

bool is_text_like(AtspiRole role) {
  return is_text_entry(role) || role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC ||
         role == ATSPI_ROLE_CAPTION || role == ATSPI_ROLE_PARAGRAPH ||
         role == ATSPI_ROLE_HEADING || role == ATSPI_ROLE_LINK;
}

// Pieces of text inside a line: links and plain text.
bool is_inline_text(AtspiRole role) {
  return role == ATSPI_ROLE_LINK || role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC;
}

AtspiRole role_at(Bus& bus, const Ref& a) {
  return static_cast<AtspiRole>(bus.role(a).value_or(ATSPI_ROLE_INVALID));
}

// A text-like element's own box, when no text line can be had.
std::optional<TextRun> element_text_run(Bus& bus, const Ref& a) {
  if (!is_text_like(role_at(bus, a))) return std::nullopt;
  auto rect = shown_rect(bus.extents(a));
  if (!rect) return std::nullopt;
  TextRun run;
  run.rect = *rect;
  run.line = false;
  run.vertical = (*rect)[3] > (*rect)[2];
  return run;
}

// The box of the characters [start, end); none when empty.
std::optional<std::array<double, 4>> span_rect(Bus& bus, const Ref& holder,
                                               const Bus::TextSpan& span) {
  if (span.end <= span.start) return std::nullopt;
  return shown_rect(bus.range_extents(holder, span.start, span.end));
}

// The rectangles of up to `count` lines beside `line` inside the paragraph, going back
// (direction -1) or on (+1), in the order met.
std::vector<std::array<double, 4>> lines_beside(Bus& bus, const Ref& holder,
                                                const Bus::TextSpan& line,
                                                const Bus::TextSpan& paragraph, int direction,
                                                std::size_t count, Clock::time_point deadline) {
  std::vector<std::array<double, 4>> out;
  Bus::TextSpan at = line;
  while (out.size() < count && Clock::now() < deadline) {
    if (direction < 0 ? at.start <= paragraph.start : at.end >= paragraph.end) break;
    const int offset = direction < 0 ? at.start - 1 : at.end;
    auto next = bus.text_at_offset(holder, offset, ATSPI_TEXT_GRANULARITY_LINE);
    if (!next || next->end <= next->start) break;
    // A line that does not move on ends the collection.
    if (direction < 0 ? next->start >= at.start : next->end <= at.end) break;
    auto rect = span_rect(bus, holder, *next);
    if (!rect) break;
    out.push_back(*rect);
    at = *next;
  }
  return out;
}

// The deepest element of the window under the point (screen pixels), looked for until the
// deadline; none when the point is outside the window.
Ref element_under(Bus& bus, const Ref& top, double x, double y, Clock::time_point deadline) {
  const std::int32_t px = point_coordinate(x), py = point_coordinate(y);
  const auto r = bus.extents(top);
  if (!r || px < r->x || px >= r->x + r->width || py < r->y || py >= r->y + r->height) return {};
  Ref element = top;
  for (int depth = 0; depth < kMaxWalkDepth && Clock::now() < deadline; ++depth) {
    const Ref next = bus.accessible_at_point(element, px, py);
    if (!next || next == element) break;
    element = next;
  }
  return element;
}

std::optional<TextRun> find_text_run(Bus& bus, const AxWindow& window, std::array<double, 2> from,
                                     std::array<double, 2> to, Clock::time_point deadline) {
  const Ref top = find_window(bus, window);
  if (!top) return std::nullopt;
  const Ref element = element_under(bus, top, from[0], from[1], deadline);
  if (!element) return std::nullopt;
  const std::int32_t fx = point_coordinate(from[0]), fy = point_coordinate(from[1]);

  // The element or its nearest ancestor that holds text.
  Ref holder;
  Ref at = element;
  for (int level = 0; at && level <= kHolderClimb; ++level) {
    if (has_iface(bus.interfaces(at), kTextIface)) {
      holder = at;
      break;
    }
    at = bus.parent(at);
  }
  if (!holder) return element_text_run(bus, element);

  const AtspiRole holder_role = role_at(bus, holder);
  const auto holder_rect = shown_rect(bus.extents(holder));
  const bool columns = holder_rect && (*holder_rect)[3] > (*holder_rect)[2];
  const auto offset = bus.offset_at_point(holder, fx, fy);
  if (!offset || *offset < 0) return element_text_run(bus, holder);
  const auto line = bus.text_at_offset(holder, *offset, ATSPI_TEXT_GRANULARITY_LINE);
  if (!line) return element_text_run(bus, holder);
  const auto line_rect = span_rect(bus, holder, *line);
  if (!line_rect || !line_band_hit(*line_rect, from[0], from[1], columns)) {
    return element_text_run(bus, holder);
  }
  TextRun run;
  run.rect = *line_rect;
  run.line = true;

  // The lines of the paragraph around it.
  if (auto paragraph = bus.text_at_offset(holder, *offset, ATSPI_TEXT_GRANULARITY_PARAGRAPH);
      paragraph && paragraph->end > paragraph->start && paragraph->start <= line->start) {
    auto before = lines_beside(bus, holder, *line, *paragraph, -1, kRunLinesBefore, deadline);
    std::reverse(before.begin(), before.end());
    const std::size_t ahead = kRunLines - 1 - before.size();
    auto after = lines_beside(bus, holder, *line, *paragraph, +1, ahead, deadline);
    run.line_index = before.size();
    run.lines = std::move(before);
    run.lines.push_back(*line_rect);
    run.lines.insert(run.lines.end(), after.begin(), after.end());
  }

  // The text between the points, cut to the line; never that of a password field.
  if ((from[0] != to[0] || from[1] != to[1]) && Clock::now() < deadline &&
      !is_secret(holder_role) && holder_role != ATSPI_ROLE_INVALID) {
    const auto& r = *line_rect;
    auto inside = [&](std::array<double, 2> p) {
      const double right = std::max(r[0], r[0] + r[2] - 1);
      const double bottom = std::max(r[1], r[1] + r[3] - 1);
      return std::array<std::int32_t, 2>{point_coordinate(std::clamp(p[0], r[0], right)),
                                         point_coordinate(std::clamp(p[1], r[1], bottom))};
    };
    const auto a = inside(from);
    const auto b = inside(to);
    const auto oa = bus.offset_at_point(holder, a[0], a[1]);
    const auto ob = bus.offset_at_point(holder, b[0], b[1]);
    if (oa && ob && *oa >= 0 && *ob >= 0) {
      const int start = std::max(std::min(*oa, *ob), line->start);
      const int end = std::min(std::max(*oa, *ob) + 1, line->end);
      if (end > start) {
        if (auto text = bus.text(holder, start, end)) {
          std::string trimmed = trim_unicode_space(base::utf8_lossy(*text));
          if (!trimmed.empty()) run.text = std::move(trimmed);
        }
      }
    }
  }

  // The element that owns the line: a piece of text no larger than the line stands for
  // what holds it.
  Ref owner = holder;
  for (int level = 0; level < kOwnerClimb && is_inline_text(role_at(bus, owner)); ++level) {
    const Ref parent = bus.parent(owner);
    if (!parent) break;
    const auto rect = shown_rect(bus.extents(owner));
    const bool small = rect && (*rect)[2] <= 1.5 * run.rect[2] && (*rect)[3] <= 1.5 * run.rect[3];
    if (!small) break;
    owner = parent;
  }
  if (auto rect = shown_rect(bus.extents(owner))) {
    run.owner_rect = *rect;
    run.owner = owner_text(*rect);
  }
  run.vertical = run_is_vertical(run.rect, run.lines);
  return run;
}

// ---- menus and combo lists ----
//
// A menu that is not open is opened by pressing its owner (a combo box, an expandable
// element, a button with a popup), read or acted on, and closed again by pressing the
// owner once more while its popup still shows. Only the application in front is opened:
// its window is the active one.

constexpr std::string_view kMenuLog = "orvane::ax::menu";
constexpr auto kMenuPoll = std::chrono::milliseconds(40);
constexpr int kMenuPolls = 6;

bool is_shown(Bus& bus, const Ref& a) { return bus.states(a).has(ATSPI_STATE_SHOWING); }

bool is_menu_list(AtspiRole role) {
  return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_LIST || role == ATSPI_ROLE_LIST_BOX;
}

bool is_menu_entry(AtspiRole role) {
  return role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
         role == ATSPI_ROLE_RADIO_MENU_ITEM || role == ATSPI_ROLE_LIST_ITEM;
}

// The shown list of entries that belongs to the owner: a child list with entries, else the
// owner itself when its own children are entries.
Ref menu_list(Bus& bus, const Ref& owner) {
  auto kids = bus.children(owner);
  if (!kids) return {};
  for (const Ref& c : *kids) {
    if (c && is_menu_list(role_at(bus, c)) && bus.child_count(c) > 0 && is_shown(bus, c)) return c;
  }
  for (const Ref& c : *kids) {
    if (c && is_menu_entry(role_at(bus, c)) && is_shown(bus, owner)) return owner;
  }
  return {};
}

bool has_menu_child(Bus& bus, const Ref& owner) {
  auto kids = bus.children(owner);
  if (!kids) return false;
  return std::any_of(kids->begin(), kids->end(),
                     [&](const Ref& c) { return c && role_at(bus, c) == ATSPI_ROLE_MENU; });
}

struct MenuHandle {
  enum class Kind { none, already_open, expanded };
  Kind kind = Kind::none;
  Ref owner;
  Ref popup;
  int press = 0;
};

MenuHandle open_menu(Bus& bus, const Ref& owner, bool may_open) {
  MenuHandle h;
  h.owner = owner;
  if (Ref list = menu_list(bus, owner)) {
    h.kind = MenuHandle::Kind::already_open;
    h.popup = list;
    return h;
  }
  const Facts f = read_facts(bus, owner);
  const bool opens = f.role == ATSPI_ROLE_COMBO_BOX || f.states.has(ATSPI_STATE_EXPANDABLE) ||
                     f.states.has(ATSPI_STATE_HAS_POPUP) || has_menu_child(bus, owner);
  const auto press = press_action(f.actions);
  if (!opens || !press || !may_open || f.states.has(ATSPI_STATE_EXPANDED)) return h;
  if (!bus.do_action(owner, *press)) return h;
  for (int i = 0; i < kMenuPolls && !h.popup; ++i) {
    std::this_thread::sleep_for(kMenuPoll);
    h.popup = menu_list(bus, owner);
  }
  h.press = *press;
  if (!h.popup) {
    // Whatever opened without showing a list is closed again.
    if (bus.states(owner).has(ATSPI_STATE_EXPANDED)) bus.do_action(owner, *press);
    return MenuHandle{};
  }
  h.kind = MenuHandle::Kind::expanded;
  return h;
}

bool menu_still_open(Bus& bus, const MenuHandle& h) {
  return is_shown(bus, h.popup) || bus.states(h.owner).has(ATSPI_STATE_EXPANDED);
}

void close_menu(Bus& bus, const MenuHandle& h) {
  if (h.kind != MenuHandle::Kind::expanded) return;
  if (menu_still_open(bus, h)) bus.do_action(h.owner, h.press);
}

// Whether the window holding the element is the active one.
bool in_front(Bus& bus, const Ref& top) { return bus.states(top).has(ATSPI_STATE_ACTIVE); }

std::optional<AxNode> read_menu_of(Bus& bus, const AxWindow& window, std::string_view path,
                                   const std::string& node_id) {
  const Ref top = find_window(bus, window);
  const Ref owner = top ? resolve_path(bus, top, path) : Ref{};
  if (!owner) return std::nullopt;
  const MenuHandle h = open_menu(bus, owner, in_front(bus, top));
  std::optional<AxNode> menu;
  if (h.kind != MenuHandle::Kind::none) {
    Walk walk(bus, kTreeBudget);
    menu = walk.node(h.popup, node_id + "!0", 0, 0);
  }
  close_menu(bus, h);
  if (menu) {
    log::debug(kMenuLog, "atspi menu: {} read, {} items", node_id, menu->children.size());
  } else {
    log::debug(kMenuLog, "atspi menu: {} did not open", node_id);
  }
  return menu;
}

std::optional<std::string> act_in_menu_of(Bus& bus, const AxWindow& window,
                                          std::string_view owner_path, std::string_view menu_path,
                                          const ElementAction& action,
                                          const std::optional<std::string>& expected_role) {
  const Ref top = find_window(bus, window);
  const Ref owner = top ? resolve_path(bus, top, owner_path) : Ref{};
  if (!owner) return std::nullopt;
  const auto steps = path_indices(menu_path);
  if (!steps || steps->empty() || steps->front() != 0) return std::nullopt;
  const MenuHandle h = open_menu(bus, owner, in_front(bus, top));
  if (h.kind == MenuHandle::Kind::none) return std::nullopt;
  Ref entry = h.popup;
  for (std::size_t i = 1; i < steps->size() && entry; ++i) entry = bus.child_at(entry, (*steps)[i]);
  std::optional<std::string> way;
  if (entry) {
    const Facts f = read_facts(bus, entry);
    if (expected_role && role_of(f) != *expected_role) {
      log::debug(kMenuLog, "atspi menu: {} reads {}, not {}", menu_path, role_of(f), *expected_role);
    } else if (f.enabled()) {
      // Choosing an entry of a combo box's list goes through the combo box.
      using K = ElementAction::Kind;
      const bool choose = action.kind == K::press || action.kind == K::pick ||
                          (action.kind == K::perform && action.text == "AXPress");
      way = choose ? pick(bus, entry, f) : perform(bus, entry, f, action);
    }
  }
  if (!way) {
    close_menu(bus, h);
    return std::nullopt;
  }
  std::this_thread::sleep_for(kMenuPoll);
  if (h.kind == MenuHandle::Kind::expanded) {
    // The popup usually closes by itself once an entry is chosen.
    for (int i = 0; i < kMenuPolls && menu_still_open(bus, h); ++i) std::this_thread::sleep_for(kMenuPoll);
    close_menu(bus, h);
  } else {
    for (int i = 0; i < 5; ++i) std::this_thread::sleep_for(kMenuPoll);
  }
  return way;
}

// ---- acting at a point ----

// The element's parent for a climb; none at the application.
Ref climb_from(Bus& bus, const Ref& a) {
  const Ref up = bus.parent(a);
  if (!up || role_at(bus, up) == ATSPI_ROLE_APPLICATION) return {};
  return up;
}

std::optional<PressReport> press_with_ancestors(Bus& bus, Ref at) {
  for (unsigned level = 0; at; ++level) {
    const Facts f = read_facts(bus, at);
    if (!f.enabled()) return std::nullopt;  // a disabled element: no ancestor is tried
    if (auto way = press(bus, at, f)) {
      return PressReport{role_of(f), bus.accessible_id(at).value_or(""), *way, level};
    }
    if (level == kPressClimb) return std::nullopt;
    at = climb_from(bus, at);
  }
  return std::nullopt;
}

// An action that asks for the element's context menu ("menu", "showMenu", "show context
// menu", ... as toolkits name it).
bool is_context_menu_action(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == ' ' || c == '_' || c == '-') continue;
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return folded == "menu" || folded == "showmenu" || folded == "showcontextmenu" || folded == "contextmenu";
}

std::optional<std::pair<std::string, unsigned>> context_menu_with_ancestors(Bus& bus, Ref at) {
  for (unsigned level = 0; at; ++level) {
    const std::vector<std::string> actions =
        has_iface(bus.interfaces(at), kActionIface) ? bus.action_names(at) : std::vector<std::string>{};
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (is_context_menu_action(actions[i]) && bus.do_action(at, static_cast<int>(i))) {
        return std::pair{std::string("show-context-menu"), level};
      }
    }
    if (level == kPressClimb) return std::nullopt;
    at = climb_from(bus, at);
  }
  return std::nullopt;
}

// The application's windows that show now.
std::vector<Ref> shown_windows_of(Bus& bus, const Ref& app) {
  std::vector<Ref> out;
  if (auto kids = bus.children(app)) {
    for (const Ref& w : *kids) {
      if (w && is_shown(bus, w)) out.push_back(w);
    }
  }
  return out;
}

bool has_new_window(Bus& bus, const Ref& app, const std::vector<Ref>& before) {
  for (const Ref& w : shown_windows_of(bus, app)) {
    if (std::find(before.begin(), before.end(), w) == before.end()) return true;
  }
  return false;
}

bool app_in_front(Bus& bus, const Ref& app) {
  auto kids = bus.children(app);
  return kids && std::any_of(kids->begin(), kids->end(), [&](const Ref& w) { return w && in_front(bus, w); });
}

class AtspiAxTreeReader : public AxTreeReader {
 public:
  bool reachable() override { return atspi::Worker::get().reader(kCallTimeoutMs) != nullptr; }

  std::optional<AxNode> window_tree(const AxWindow& window, const std::string& root_id,
                                    std::size_t budget) override {
    const auto start = Clock::now();
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    std::optional<AxNode> out;
    std::size_t seen = 0;
    if (bus) {
      const Ref top = find_window(*bus, window);
      if (top) {
        Walk walk(*bus, std::max<std::size_t>(budget, 1));
        out = walk.node(top, root_id, 0, 0);
        seen = walk.seen();
      }
    }
    if (!out) {
      log::debug(kAxAtspiLog, "atspi tree: window:{} answered nothing", window.window);
    } else {
      log::trace(kAxAtspiLog, "atspi tree: window:{} {} nodes in {}", window.window, seen,
                 elapsed_text(start));
    }
    return out;
  }

  std::optional<AxNode> subtree(const AxWindow& window, std::string_view path,
                                const std::string& node_id, std::size_t first_child) override {
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return std::nullopt;
    const Ref top = find_window(*bus, window);
    const Ref at = top ? resolve_path(*bus, top, path) : Ref{};
    if (!at) {
      log::debug(kAxAtspiLog, "atspi subtree: window:{} {} no longer resolves", window.window, node_id);
      return std::nullopt;
    }
    Walk walk(*bus, kTreeBudget);
    return walk.node(at, node_id, 0, first_child);
  }

  std::optional<std::string> node_text(const AxWindow& window, std::string_view path) override {
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return std::nullopt;
    const Ref top = find_window(*bus, window);
    const Ref at = top ? resolve_path(*bus, top, path) : Ref{};
    if (!at) return std::nullopt;
    const Facts f = read_facts(*bus, at);
    // A password field's text is never read.
    if (is_secret(f.role) || !has_iface(f.ifaces, kTextIface)) return std::nullopt;
    const auto count = bus->character_count(at);
    if (!count || *count <= 0) return std::nullopt;
    auto text = bus->text(at, 0, *count);
    if (!text || text->empty()) return std::nullopt;
    return text;
  }

  std::optional<std::string> act(const AxWindow& window, std::string_view path,
                                 const ElementAction& action,
                                 const std::optional<std::string>& expected_role) override {
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return std::nullopt;
    const Ref top = find_window(*bus, window);
    const Ref at = top ? resolve_path(*bus, top, path) : Ref{};
    if (!at) return std::nullopt;
    const Facts f = read_facts(*bus, at);
    if (expected_role && role_of(f) != *expected_role) {
      log::debug(kAxAtspiLog, "atspi act: {} reads {}, not the {} asked for", path, role_of(f),
                 *expected_role);
      return std::nullopt;
    }
    if (!f.enabled()) {
      log::debug(kAxAtspiLog, "atspi act: {} is disabled", path);
      return std::nullopt;
    }
    return perform(*bus, at, f, action);
  }

  std::optional<AxNode> menu(const AxWindow& window, std::string_view path,
                             const std::string& node_id) override {
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return std::nullopt;
    return read_menu_of(*bus, window, path, node_id);
  }

  std::optional<std::string> act_in_menu(const AxWindow& window, std::string_view owner_path,
                                         std::string_view menu_path, const ElementAction& action,
                                         const std::optional<std::string>& expected_role) override {
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return std::nullopt;
    return act_in_menu_of(*bus, window, owner_path, menu_path, action, expected_role);
  }

  void collapse(const AxWindow& window, std::string_view path) override {
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return;
    const Ref top = find_window(*bus, window);
    const Ref owner = top ? resolve_path(*bus, top, path) : Ref{};
    if (!owner) return;
    const Facts f = read_facts(*bus, owner);
    const auto press = press_action(f.actions);
    // Only what shows open is pressed shut.
    if (press && (f.states.has(ATSPI_STATE_EXPANDED) || menu_list(*bus, owner))) {
      bus->do_action(owner, *press);
    }
  }

  // The web documents of the window, found breadth first within the walk's bounds: shown
  // ones that are no password field and give an address with "://".
  std::vector<std::string> page_urls(const AxWindow& window) override {
    std::vector<std::string> out;
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return out;
    const Ref top = find_window(*bus, window);
    if (!top) return out;
    const auto deadline = Clock::now() + kWalkTime;
    std::vector<Ref> level{top};
    std::size_t seen = 0;
    std::size_t documents = 0;
    for (int depth = 0; depth <= kMaxWalkDepth && !level.empty(); ++depth) {
      std::vector<Ref> next;
      for (const Ref& a : level) {
        if (++seen > kTreeBudget || Clock::now() >= deadline || documents >= kPageCandidates) return out;
        const auto role = role_at(*bus, a);
        if (role == ATSPI_ROLE_DOCUMENT_WEB) {
          ++documents;
          const auto states = bus->states(a);
          if (states.has(ATSPI_STATE_SHOWING)) {
            if (auto url = bus->document_url(a); url && url->find("://") != std::string::npos) {
              out.push_back(*url);
            }
          }
          continue;  // documents inside a page are its frames, not the page
        }
        if (auto kids = bus->children(a)) {
          const std::size_t n = std::min(kids->size(), kMaxChildrenRead);
          next.insert(next.end(), kids->begin(), kids->begin() + static_cast<std::ptrdiff_t>(n));
        }
      }
      level = std::move(next);
    }
    return out;
  }

  std::optional<TextRun> text_run(const AxWindow& window, std::array<double, 2> from,
                                  std::array<double, 2> to, Clock::time_point deadline) override {
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return std::nullopt;
    auto run = find_text_run(*bus, window, from, to, deadline);
    log::debug(kAxAtspiLog, "atspi text run: window:{} {}", window.window,
               run ? (run->line ? "a line" : "an element") : "nothing");
    return run;
  }

  std::optional<PressReport> press_at(const AxWindow& window, double x, double y,
                                      Clock::time_point deadline) override {
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return std::nullopt;
    const Ref top = find_window(*bus, window);
    const Ref element = top ? element_under(*bus, top, x, y, deadline) : Ref{};
    if (!element) return std::nullopt;
    return press_with_ancestors(*bus, element);
  }

  // The menu shows as a new window of the application; only an application in front is
  // asked, as one behind would open its menu under the windows in front.
  std::optional<MenuReport> open_menu_at(const AxWindow& window, double x, double y,
                                         Clock::time_point deadline) override {
    auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
    if (!bus) return std::nullopt;
    const Ref top = find_window(*bus, window);
    const Ref app = top ? bus->parent(top) : Ref{};
    if (!app) return std::nullopt;
    const auto before = shown_windows_of(*bus, app);
    if (!app_in_front(*bus, app)) return std::nullopt;
    const Ref element = element_under(*bus, top, x, y, deadline);
    if (!element) return std::nullopt;
    auto took = context_menu_with_ancestors(*bus, element);
    if (!took) return std::nullopt;
    MenuReport report{took->first, took->second, false};
    for (int i = 0; i < kMenuWindowPolls && !report.opened; ++i) {
      std::this_thread::sleep_for(kMenuWindowPoll);
      report.opened = has_new_window(*bus, app, before);
    }
    return report;
  }
};

// ---- following changes ----

constexpr auto kFollowWait = std::chrono::milliseconds(2000);

class AtspiFollow : public AxChangeFollow {
 public:
  explicit AtspiFollow(unsigned id) : id_(id) {}
  ~AtspiFollow() override {
    const unsigned id = id_;
    atspi::Worker::get().run([id](Bus& bus) { bus.stop_following(id); }, kFollowWait);
  }

 private:
  unsigned id_;
};

// What a follow job found, shared with a caller that may have stopped waiting for it.
struct FollowJob {
  std::mutex mu;
  bool finished = false;
  bool abandoned = false;
  unsigned id = 0;
  bool complete = true;
};

class AtspiChangeFeed : public AxChangeFeed {
 public:
  std::optional<AxFollowed> follow(std::uint32_t process, const std::vector<AxWindow>& windows,
                                   std::function<void()> changed) override {
    auto& worker = atspi::Worker::get();
    if (!worker.usable()) return std::nullopt;
    auto job = std::make_shared<FollowJob>();
    const bool ran = worker.run(
        [job, process, windows, changed = std::move(changed)](Bus& bus) {
          // The process's application on the bus, and its windows there.
          Ref app;
          if (auto apps = bus.children(Bus::desktop())) {
            for (const Ref& a : *apps) {
              if (a && bus.process_id(a) == process) {
                app = a;
                break;
              }
            }
          }
          std::size_t found = 0;
          bool complete = static_cast<bool>(app);
          for (const AxWindow& w : windows) {
            if (app && find_window(bus, w)) {
              ++found;
            } else {
              complete = false;
            }
          }
          const unsigned id = found > 0 ? bus.follow_changes(app.bus, changed) : 0;
          std::lock_guard lock(job->mu);
          job->finished = true;
          job->complete = complete;
          if (job->abandoned) {
            bus.stop_following(id);  // nobody waits for it any more
          } else {
            job->id = id;
          }
        },
        kFollowWait);
    std::lock_guard lock(job->mu);
    if (!ran || !job->finished) {
      job->abandoned = true;
      return std::nullopt;
    }
    if (job->id == 0) return AxFollowed{nullptr, false};
    return AxFollowed{std::make_unique<AtspiFollow>(job->id), job->complete};
  }
};

}  // namespace

std::shared_ptr<AxChangeFeed> atspi_change_feed() {
  static auto* feed = new std::shared_ptr<AxChangeFeed>(std::make_shared<AtspiChangeFeed>());
  return *feed;
}

std::optional<std::string> atspi_selected_text(std::uint32_t process_id) {
  if (process_id == 0) return std::nullopt;
  auto bus = atspi::Worker::get().reader(kCallTimeoutMs);
  if (!bus) return std::nullopt;
  auto apps = bus->children(Bus::desktop());
  if (!apps) return std::nullopt;
  const std::optional<std::uint32_t> pid(process_id);
  // A password field's text is never read, nor its selection.
  const auto is_password = [&](const Ref& r) {
    return bus->role(r) == std::optional<int>(ATSPI_ROLE_PASSWORD_TEXT);
  };
  // The selected text of an element with text; none when nothing but white space is.
  const auto selected_in = [&](const Ref& at) -> std::optional<std::string> {
    const int ranges = std::min(bus->selection_count(at).value_or(0), kSelectionRanges);
    std::string text;
    std::int64_t chars = 0;
    for (int i = 0; i < ranges && chars < kSelectionChars; ++i) {
      auto span = bus->selection(at, i);
      if (!span || span->end <= span->start) continue;
      const std::int64_t take =
          std::min<std::int64_t>(span->end - span->start, kSelectionChars - chars);
      auto piece = bus->text(at, span->start, static_cast<std::int32_t>(span->start + take));
      if (!piece) continue;
      text += *piece;
      chars += take;
    }
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
    return text;
  };

  std::vector<Ref> roots;
  Ref focused;
  for (const Ref& app : *apps) {
    if (!app || bus->process_id(app) != pid) continue;
    roots.push_back(app);
    focused = bus->first_with_state(app, ATSPI_STATE_FOCUSED);
    if (focused) break;
  }
  if (focused) {
    if (bus->process_id(focused) != pid || is_password(focused)) return std::nullopt;
    Ref at = focused;
    for (int level = 0; at && !has_iface(bus->interfaces(at), kTextIface); ++level) {
      if (level >= kSelectionClimb) return std::nullopt;
      at = bus->parent(at);
    }
    if (!at || is_password(at)) return std::nullopt;
    return selected_in(at);
  }
  // While a global shortcut's key grab holds the keyboard, the application in front reports
  // no focused element: its first shown, focusable element with text that holds a selection
  // stands for the one that had the focus.
  for (const Ref& app : roots) {
    for (const Ref& candidate : bus->with_states(app, {ATSPI_STATE_FOCUSABLE, ATSPI_STATE_SHOWING},
                                                 kSelectionCandidates)) {
      if (bus->process_id(candidate) != pid || is_password(candidate) ||
          !has_iface(bus->interfaces(candidate), kTextIface)) {
        continue;
      }
      if (auto text = selected_in(candidate)) return text;
    }
  }
  return std::nullopt;
}

std::shared_ptr<AxTreeReader> atspi_ax_tree_reader() {
  static auto* reader = new std::shared_ptr<AxTreeReader>(std::make_shared<AtspiAxTreeReader>());
  return *reader;
}

atspi::Ref accessible_window_of(atspi::Bus& bus, const AxWindow& window) {
  return find_window(bus, window);
}

}  // namespace orvane::platform::ax
