#include <atspi/atspi-constants.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "platform/atspi/atspi_worker.hpp"
#include "platform/ax_tree/attach_elements.hpp"
#include "platform/ax_tree/linux/atspi_windows.hpp"

namespace orvane::platform::ax {
namespace {

using atspi::Bus;
using atspi::Ref;
using AttachClock = std::chrono::steady_clock;

constexpr int kAttachCallTimeoutMs = 150;

base::RealRect real(const atspi::Rect& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

class AtspiAttachReader final : public AttachElementReader {
 public:
  explicit AtspiAttachReader(std::unique_ptr<Bus> bus) : bus_(std::move(bus)) {}

  std::optional<std::vector<AttachElement>> read_window(const AxWindow& window,
                                                        const std::function<bool(const base::RealRect&)>& shows,
                                                        const AttachWalkLimits& limits) override {
    const Ref root = accessible_window_of(*bus_, window);
    if (!root) return std::nullopt;
    Walk w{shows, limits, AttachClock::now() + limits.time, 0};
    return walk(w, root, "", 0);
  }

  ElementLookup look_up(const AxWindow& window, std::string_view path, const std::optional<ElementHandle>& cached,
                        const std::optional<std::string>& signature) override {
    ElementLookup out;
    if (cached) {
      const Ref at{cached->bus, cached->path};
      auto rect = bus_->extents(at);
      if (rect) {
        out.state = ElementReadState::ok;
        out.frame = real(*rect);
        out.element = cached;
        return out;
      }
      if (bus_->timed_out()) {
        out.state = ElementReadState::unavailable;
        out.element = cached;
        return out;
      }
      // Gone: the same path may hold it (or another element) now.
    }
    out.resolved = true;
    const Ref root = root_of(window);
    const auto parsed = parse_element_path(path);
    Ref at = root && parsed ? resolve(root, *parsed) : Ref{};
    if (!at) {
      out.state = bus_->timed_out() ? ElementReadState::unavailable : ElementReadState::failed;
      return out;
    }
    const auto now = signature_of(at);
    if (signature && now && *now != *signature) return out;  // another element: orphaned
    auto rect = bus_->extents(at);
    if (!rect) {
      out.state = bus_->timed_out() ? ElementReadState::unavailable : ElementReadState::failed;
      return out;
    }
    out.state = ElementReadState::ok;
    out.frame = real(*rect);
    out.signature = now;
    out.element = ElementHandle{at.bus, at.path};
    return out;
  }

 private:
  struct Walk {
    const std::function<bool(const base::RealRect&)>& shows;
    const AttachWalkLimits& limits;
    AttachClock::time_point deadline;
    std::size_t nodes = 0;
  };

  std::vector<AttachElement> walk(Walk& w, const Ref& parent, const std::string& path, int depth) {
    std::vector<AttachElement> out;
    if (depth > w.limits.depth || w.nodes >= w.limits.nodes || AttachClock::now() >= w.deadline) return out;
    auto kids = bus_->children(parent);
    if (!kids) return out;
    const std::size_t n = std::min(kids->size(), w.limits.children);
    for (std::size_t i = 0; i < n; ++i) {
      if (w.nodes >= w.limits.nodes || AttachClock::now() >= w.deadline) break;
      const Ref& child = (*kids)[i];
      if (!child) continue;
      const std::string child_path = path.empty() ? std::to_string(i) : path + "/" + std::to_string(i);
      auto rect = bus_->extents(child);
      if (!rect || rect->width <= 0 || rect->height <= 0) {
        auto lifted = walk(w, child, child_path, depth + 1);
        for (auto& e : lifted) out.push_back(std::move(e));
        continue;
      }
      const base::RealRect frame = real(*rect);
      if (!w.shows(frame)) continue;
      ++w.nodes;
      AttachElement e;
      e.path = child_path;
      const auto role = bus_->role(child);
      e.role = attach_type_name(role.value_or(ATSPI_ROLE_UNKNOWN));
      if (role != ATSPI_ROLE_PASSWORD_TEXT) e.name = bus_->name(child);
      e.frame = frame;
      e.children = walk(w, child, child_path, depth + 1);
      out.push_back(std::move(e));
    }
    return out;
  }

  Ref resolve(Ref at, const ElementPath& p) {
    for (int i : p.indices) {
      if (!at) return {};
      if (i >= bus_->child_count(at)) return {};
      at = bus_->child_at(at, i);
    }
    for (int k = 0; k < p.parents && at; ++k) at = bus_->parent(at);
    return at;
  }

  // The accessible window of a window, found once per reader.
  Ref root_of(const AxWindow& window) {
    auto it = roots_.find(window.window);
    if (it != roots_.end()) return it->second;
    Ref root = accessible_window_of(*bus_, window);
    if (root) roots_.emplace(window.window, root);
    return root;
  }

  std::optional<std::string> signature_of(const Ref& at) {
    const auto role = bus_->role(at);
    if (!role) return std::nullopt;
    return attach_type_name(*role) + "#" + bus_->accessible_id(at).value_or("");
  }

  std::unique_ptr<Bus> bus_;
  std::map<std::uint32_t, Ref> roots_;
};

}  // namespace

std::unique_ptr<AttachElementReader> atspi_attach_reader() {
  auto& worker = atspi::Worker::get();
  if (!worker.usable()) return nullptr;
  auto bus = worker.reader(kAttachCallTimeoutMs);
  if (!bus) return nullptr;
  return std::make_unique<AtspiAttachReader>(std::move(bus));
}

std::string attach_type_name(int role) {
  switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return "Button";
    case ATSPI_ROLE_CALENDAR: return "Calendar";
    case ATSPI_ROLE_CHECK_BOX: return "CheckBox";
    case ATSPI_ROLE_COMBO_BOX: return "ComboBox";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
      return "Edit";
    case ATSPI_ROLE_LINK: return "Hyperlink";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return "Image";
    case ATSPI_ROLE_LIST_ITEM: return "ListItem";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return "List";
    case ATSPI_ROLE_MENU: return "Menu";
    case ATSPI_ROLE_MENU_BAR: return "MenuBar";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return "MenuItem";
    case ATSPI_ROLE_PROGRESS_BAR: return "ProgressBar";
    case ATSPI_ROLE_RADIO_BUTTON: return "RadioButton";
    case ATSPI_ROLE_SCROLL_BAR: return "ScrollBar";
    case ATSPI_ROLE_SLIDER: return "Slider";
    case ATSPI_ROLE_SPIN_BUTTON: return "Spinner";
    case ATSPI_ROLE_STATUS_BAR: return "StatusBar";
    case ATSPI_ROLE_PAGE_TAB_LIST: return "Tab";
    case ATSPI_ROLE_PAGE_TAB: return "TabItem";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_PARAGRAPH:
      return "Text";
    case ATSPI_ROLE_TOOL_BAR: return "ToolBar";
    case ATSPI_ROLE_TOOL_TIP: return "ToolTip";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return "Tree";
    case ATSPI_ROLE_TREE_ITEM: return "TreeItem";
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
      return "Group";
    case ATSPI_ROLE_TABLE_CELL: return "DataItem";
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_TEXT:
      return "Document";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
      return "Window";
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
      return "Pane";
    case ATSPI_ROLE_HEADER: return "Header";
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
      return "HeaderItem";
    case ATSPI_ROLE_TABLE: return "Table";
    case ATSPI_ROLE_TITLE_BAR: return "TitleBar";
    case ATSPI_ROLE_SEPARATOR: return "Separator";
    default: return "Custom";
  }
}

std::optional<ElementPath> parse_element_path(std::string_view path) {
  ElementPath out;
  while (!path.empty() && path.back() == '^') {
    ++out.parents;
    path.remove_suffix(1);
  }
  if (path.empty()) return out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string part(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    std::size_t digits = 0;
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) digits = 1;
    if (part.size() <= digits) return std::nullopt;
    for (std::size_t i = digits; i < part.size(); ++i) {
      if (part[i] < '0' || part[i] > '9') return std::nullopt;
    }
    errno = 0;
    const long long v = std::strtoll(part.c_str(), nullptr, 10);
    if (errno != 0 || v < -2147483648LL || v > 2147483647LL || v < 0) return std::nullopt;
    out.indices.push_back(static_cast<int>(v));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

}  // namespace orvane::platform::ax
