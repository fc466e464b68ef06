// Window trees read from the accessibility bus. Every call to the bus runs on the bus
// thread; the reading of one window is one job there.
//
// The contents of password fields are never read: such a field keeps its role and box and
// carries no label and no children.
#include <atspi/atspi-constants.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/atspi/atspi_worker.hpp"
#include "platform/ui_tree/ui_tree.hpp"

namespace orvane::platform {
namespace {

// How long a caller waits for one window's tree.
constexpr auto kWindowWait = std::chrono::seconds(8);
constexpr std::size_t kMaxNodes = 4000;
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxLabelBytes = 1000;

using atspi::Bus;
using atspi::Ref;

std::string role_name(AtspiRole role, bool multi_line) {
  switch (role) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
      return "AXWindow";
    case ATSPI_ROLE_SCROLL_PANE:
      return "AXScrollArea";
    case ATSPI_ROLE_DOCUMENT_WEB:
      return "AXWebArea";
    case ATSPI_ROLE_SCROLL_BAR:
      return "AXScrollBar";
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return "AXButton";
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
      return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
      return "AXRadioButton";
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXSecureTextField";
    case ATSPI_ROLE_ENTRY:
      return "AXTextField";
    case ATSPI_ROLE_TEXT:
      return multi_line ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_PARAGRAPH:
      return "AXStaticText";
    case ATSPI_ROLE_HEADING:
      return "AXHeading";
    case ATSPI_ROLE_LINK:
      return "AXLink";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return "AXImage";
    case ATSPI_ROLE_MENU_BAR:
      return "AXMenuBar";
    case ATSPI_ROLE_MENU:
      return "AXMenu";
    case ATSPI_ROLE_MENU_ITEM:
      return "AXMenuItem";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return "AXList";
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_CELL:
      return "AXCell";
    case ATSPI_ROLE_TABLE:
      return "AXTable";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return "AXOutline";
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return "AXTabGroup";
    case ATSPI_ROLE_PAGE_TAB:
      return "AXTab";
    case ATSPI_ROLE_TOOL_BAR:
      return "AXToolbar";
    case ATSPI_ROLE_COMBO_BOX:
      return "AXComboBox";
    case ATSPI_ROLE_SLIDER:
      return "AXSlider";
    case ATSPI_ROLE_PROGRESS_BAR:
      return "AXProgressIndicator";
    case ATSPI_ROLE_SPIN_BUTTON:
      return "AXIncrementor";
    case ATSPI_ROLE_SEPARATOR:
      return "AXSplitter";
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
      return "AXTextArea";
    default:
      return "AXGroup";
  }
}

bool is_text_role(AtspiRole role) {
  return role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_STATIC || role == ATSPI_ROLE_CAPTION ||
         role == ATSPI_ROLE_PARAGRAPH || role == ATSPI_ROLE_HEADING;
}

std::optional<ScreenRect> extents_of(Bus& bus, const Ref& a) {
  auto r = bus.extents(a);
  if (!r) return std::nullopt;
  return ScreenRect{r->x, r->y, r->width, r->height};
}

bool meets(const ScreenRect& a, const ScreenRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

std::int64_t overlap_area(const ScreenRect& a, const ScreenRect& b) {
  const std::int64_t w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const std::int64_t h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

std::string text_of(std::optional<std::string> s) {
  std::string out = s ? std::move(*s) : std::string();
  if (out.size() > kMaxLabelBytes) out.resize(kMaxLabelBytes);
  return out;
}

class Walker {
 public:
  Walker(const UiWindowTarget& window, const UiReadArea& area) : window_(window), area_(area) {
    sx_ = area.area.width > 0 ? double(area.width) / area.area.width : 1.0;
    sy_ = area.area.height > 0 ? double(area.height) / area.area.height : 1.0;
  }

  UiNode node(Bus& bus, const Ref& a, std::string id, int depth) {
    ++count_;
    UiNode n;
    n.id = std::move(id);
    const auto read_role = bus.role(a);
    const auto role = static_cast<AtspiRole>(read_role.value_or(ATSPI_ROLE_UNKNOWN));
    const atspi::States states = bus.states(a);
    auto has = [&](AtspiStateType s) { return states.has(s); };
    n.role = role_name(role, has(ATSPI_STATE_MULTI_LINE));
    n.enabled = has(ATSPI_STATE_ENABLED) || has(ATSPI_STATE_SENSITIVE);
    const auto rect = extents_of(bus, a);
    if (rect) {
      n.bbox = {std::llround((rect->x - area_.area.x) * sx_),
                std::llround((rect->y - area_.area.y) * sy_), std::llround(rect->width * sx_),
                std::llround(rect->height * sy_)};
      n.covered = std::none_of(window_.uncovered.begin(), window_.uncovered.end(),
                               [&](const ScreenRect& u) { return meets(*rect, u); });
    }
    const bool secret = role == ATSPI_ROLE_PASSWORD_TEXT;
    if (secret) return n;  // withheld: no label, nothing below

    std::string label = text_of(bus.name(a));
    if (label.empty() && is_text_role(role)) {
      label = text_of(bus.text(a, 0, static_cast<std::int32_t>(kMaxLabelBytes)));
    }
    if (!label.empty()) n.label = std::move(label);

    if (depth >= kMaxDepth) return n;
    const int children = bus.child_count(a);
    for (int i = 0; i < children && count_ < kMaxNodes; ++i) {
      const Ref child = bus.child_at(a, i);
      if (!child) continue;
      // Elements wholly outside the area are left out, with what lies below them.
      if (auto r = extents_of(bus, child);
          r && r->width > 0 && r->height > 0 && !meets(*r, area_.area)) {
        continue;
      }
      n.children.push_back(node(bus, child, n.id + "." + std::to_string(i), depth + 1));
    }
    return n;
  }

 private:
  const UiWindowTarget& window_;
  const UiReadArea& area_;
  double sx_ = 1, sy_ = 1;
  std::size_t count_ = 0;
};

// The top-level accessible of the window: among the windows of the applications of its
// process (all applications when the process is unknown), the one titled like the window
// that overlaps it most, else the one that overlaps it most.
Ref find_window(Bus& bus, const UiWindowTarget& target) {
  const Ref desktop = Bus::desktop();
  Ref best;
  std::int64_t best_score = 0;
  const int apps = bus.child_count(desktop);
  for (int i = 0; i < apps; ++i) {
    const Ref app = bus.child_at(desktop, i);
    if (!app) continue;
    if (target.process_id != 0) {
      const auto pid = bus.process_id(app);
      if (!pid || *pid != target.process_id) continue;
    }
    const int windows = bus.child_count(app);
    for (int w = 0; w < windows; ++w) {
      const Ref win = bus.child_at(app, w);
      if (!win) continue;
      auto rect = extents_of(bus, win);
      if (!rect) continue;
      std::int64_t score = overlap_area(*rect, target.rect);
      if (score == 0) continue;
      const std::string name = text_of(bus.name(win));
      if (!target.title.empty() && name == target.title) score += std::int64_t(1) << 40;
      if (score > best_score) {
        best_score = score;
        best = win;
      }
    }
  }
  return best;
}

class AtspiUiTreeReader : public UiTreeReader {
 public:
  std::optional<UiNode> read_window(const UiWindowTarget& window, const UiReadArea& area) override {
    struct Shared {
      std::mutex mu;
      UiWindowTarget window;
      UiReadArea area;
      std::optional<UiNode> root;
    };
    auto shared = std::make_shared<Shared>();
    shared->window = window;
    shared->area = area;
    const bool done = atspi::Worker::get().run(
        [shared](Bus& bus) {
          const Ref top = find_window(bus, shared->window);
          if (!top) return;
          Walker walker(shared->window, shared->area);
          UiNode root = walker.node(bus, top, "0", 0);
          std::lock_guard lock(shared->mu);
          shared->root = std::move(root);
        },
        kWindowWait);
    if (!done) return std::nullopt;
    std::lock_guard lock(shared->mu);
    return std::move(shared->root);
  }
};

}  // namespace

std::shared_ptr<UiTreeReader> atspi_ui_tree_reader() {
  static auto* reader = new std::shared_ptr<UiTreeReader>(std::make_shared<AtspiUiTreeReader>());
  return *reader;
}

}  // namespace orvane::platform
