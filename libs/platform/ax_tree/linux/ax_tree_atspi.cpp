// Live trees and element actions over the accessibility bus. Each read or action takes a
// reader of the bus thread's connection for the calling thread (atspi_worker.hpp), with
// every call bounded at 150 ms: reads of several windows run side by side, and a window
// whose application stopped answering costs its own read one call's wait, nothing more.
//
// Password fields keep their role, label and box; their text is never read.
#include <atspi/atspi-constants.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "orvane/base/log.hpp"
#include "platform/atspi/atspi_worker.hpp"
#include "platform/ax_tree/ax_tree.hpp"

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
    if (bus_.child_count(a) == 0) return;
    auto kids = bus_.children(a);
    if (!kids) return;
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

class AtspiAxTreeReader : public AxTreeReader {
 public:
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
};

}  // namespace

std::shared_ptr<AxTreeReader> atspi_ax_tree_reader() {
  static auto* reader = new std::shared_ptr<AxTreeReader>(std::make_shared<AtspiAxTreeReader>());
  return *reader;
}

}  // namespace orvane::platform::ax
