// Live trees and actions read from a real GTK window over the accessibility bus.
#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>

#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/atspi/atspi_bus.hpp"
#include "platform/ax_tree/ax_node_json.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "platform/ax_tree/ax_tree.hpp"
#include "platform/ax_tree/ax_watch.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::platform::ax {
namespace {

using namespace std::chrono_literals;

class TestWindow : public testkit::LineChild {
 public:
  TestWindow(std::string title, int x) : LineChild(args(title, x)), title_(std::move(title)) {}
  bool ready() {
    std::istringstream line(read_line());
    std::string word;
    line >> word >> win.window >> win.rect.x >> win.rect.y >> win.rect.width >> win.rect.height;
    win.process_id = static_cast<std::uint32_t>(pid());
    win.title = title_;
    return word == "ready";
  }
  std::string state() {
    send("state");
    return read_line();
  }
  AxWindow win;

 private:
  static std::vector<std::string> args(const std::string& title, int x) {
    testkit::expose_gtk_on_accessibility_bus();
    return {ORVANE_AX_TEST_WINDOW, title, std::to_string(x)};
  }
  std::string title_;
};

const AxNode* find_node(const AxNode& n, const std::function<bool(const AxNode&)>& want) {
  if (want(n)) return &n;
  for (const AxNode& c : n.children)
    if (const AxNode* hit = find_node(c, want)) return hit;
  return nullptr;
}

const AxNode* labelled(const AxNode& root, std::string_view role, std::string_view label) {
  return find_node(root, [&](const AxNode& n) { return n.role == role && n.label == label; });
}

bool has(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

bool usable() {
  return std::getenv("DISPLAY") != nullptr && std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

// Reads until `want` holds for the tree (the bus may not know the window at once).
std::optional<AxNode> read_until(const AxWindow& win,
                                 const std::function<bool(const AxNode&)>& want) {
  std::optional<AxNode> tree;
  testkit::wait_for([&] {
    tree = atspi_ax_tree_reader()->window_tree(win, "", kTreeBudget);
    return tree && want(*tree);
  }, 20s, 200ms);
  return tree;
}

// Everything a command printed, or "" when it could not run.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The window's rectangle as xwininfo reports it.
std::optional<base::IntRect> xwininfo_rect(std::uint32_t window) {
  const std::string text = output_of("xwininfo -id " + std::to_string(window) + " 2>/dev/null");
  auto number = [&](const std::string& key) -> std::optional<int> {
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(text.c_str() + at + key.size());
  };
  const auto x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:");
  const auto wd = number("Width:"), ht = number("Height:");
  if (!x || !y || !wd || !ht) return std::nullopt;
  return base::IntRect{*x, *y, *wd, *ht};
}

// What another client of the accessibility bus (python3-pyatspi) reads of the test window
// of process `pid`: "check=<0|1> slider=<value> entry=<text> combo=<name>".
std::string pyatspi_view(int pid) {
  const std::string script = R"PY(
import sys, pyatspi
pid = int(sys.argv[1])
out = {}
def walk(a, depth=0):
    if a is None or depth > 40: return
    try:
        role = a.getRole(); name = a.name or ''
    except Exception:
        return
    if role == pyatspi.ROLE_CHECK_BOX and name == 'Check':
        out['check'] = '1' if a.getState().contains(pyatspi.STATE_CHECKED) else '0'
    elif role == pyatspi.ROLE_SLIDER:
        out['slider'] = '%g' % a.queryValue().currentValue
    elif role == pyatspi.ROLE_TEXT and 'entry' not in out and not a.getState().contains(pyatspi.STATE_MULTI_LINE):
        t = a.queryText(); out['entry'] = t.getText(0, t.characterCount)
    elif role == pyatspi.ROLE_COMBO_BOX:
        out['combo'] = name
    if role in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_MENU): return
    for i in range(min(a.childCount, 64)):
        walk(a.getChildAtIndex(i), depth + 1)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.get_process_id() == pid:
        walk(app)
print(' '.join('%s=%s' % (k, out[k]) for k in sorted(out)))
)PY";
  testkit::TempDir tmp;
  const auto file = tmp.path() / "view.py";
  std::ofstream(file) << script;
  std::string out = output_of("/usr/bin/python3 " + file.string() + " " + std::to_string(pid) + " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Whether the application of process `pid` reports a focused element on the bus.
bool atspi_focus_reported(std::uint32_t pid) {
  auto bus = atspi::Bus::connect(2000);
  if (!bus.ok()) return false;
  auto apps = (*bus)->children(atspi::Bus::desktop());
  if (!apps) return false;
  for (const auto& app : *apps) {
    if (app && (*bus)->process_id(app) == std::optional<std::uint32_t>(pid) &&
        (*bus)->first_with_state(app, ATSPI_STATE_FOCUSED)) {
      return true;
    }
  }
  return false;
}

AxSystem system_of(TestWindow& w) {
  AxSystem s;
  s.reader = atspi_ax_tree_reader();
  s.window = [&w](std::uint32_t id) -> std::optional<AxScreenWindow> {
    if (id != w.win.window) return std::nullopt;
    return AxScreenWindow{w.win, std::string("ax_test_window")};
  };
  s.windows_in = [&w](const base::IntRect&) { return std::vector<AxScreenWindow>{{w.win, "ax_test_window"}}; };
  s.display_bounds = [](std::string_view d) -> std::optional<base::IntRect> {
    if (d == "display:1") return base::IntRect{0, 0, 4000, 3000};
    return std::nullopt;
  };
  return s;
}

TEST(AtspiAxTreeTest, ReadsTheControlsOfAGtkWindow) {
  if (!usable()) GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  TestWindow w("ax tree test", 40);
  ASSERT_TRUE(w.ready());
  auto tree = read_until(w.win, [](const AxNode& t) { return labelled(t, "AXButton", "Press") != nullptr; });
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->id, "");
  EXPECT_EQ(tree->role, "AXWindow");
  EXPECT_EQ(tree->label, "ax tree test");
  ASSERT_TRUE(tree->frame);
  // The accessible window holds the client area that the window system reports.
  const auto& f = *tree->frame;
  EXPECT_LE(f[0], w.win.rect.x + 1);
  EXPECT_LE(f[1], w.win.rect.y + 1);
  EXPECT_GE(f[0] + f[2], w.win.rect.x + w.win.rect.width - 1);
  EXPECT_GE(f[1] + f[3], w.win.rect.y + w.win.rect.height - 1);
  // ... and the one xwininfo reports.
  const auto x = xwininfo_rect(w.win.window);
  ASSERT_TRUE(x);
  EXPECT_LE(f[0], x->x + 1);
  EXPECT_LE(f[1], x->y + 1);
  EXPECT_GE(f[0] + f[2], x->x + x->width - 1);
  EXPECT_GE(f[1] + f[3], x->y + x->height - 1);

  const AxNode* press = labelled(*tree, "AXButton", "Press");
  ASSERT_TRUE(press);
  EXPECT_TRUE(has(press->actions, "AXPress"));
  EXPECT_NE(press->id.find('/'), std::string::npos);  // "0/0/0"-like path
  const AxNode* off = labelled(*tree, "AXButton", "Off");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled);
  const AxNode* check = labelled(*tree, "AXCheckBox", "Check");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->value, "0");
  const AxNode* slider = find_node(*tree, [](const AxNode& n) { return n.role == "AXSlider"; });
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->value, "50");
  EXPECT_EQ(slider->min, 0.0);
  EXPECT_EQ(slider->max, 100.0);
  EXPECT_EQ(slider->actions, (std::vector<std::string>{"AXIncrement", "AXDecrement"}));
  const AxNode* entry = find_node(*tree, [](const AxNode& n) { return n.role == "AXTextField" && n.value == "hello"; });
  ASSERT_TRUE(entry);
  const AxNode* secret = find_node(*tree, [](const AxNode& n) { return n.subrole == "AXSecureTextField"; });
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->role, "AXTextField");
  EXPECT_FALSE(secret->value);
  const AxNode* notes = find_node(*tree, [](const AxNode& n) { return n.role == "AXTextArea"; });
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->value, "quick brown fox jumps");
  const AxNode* combo = find_node(*tree, [](const AxNode& n) { return n.role == "AXComboBox"; });
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->value, "Red");
  EXPECT_TRUE(has(combo->actions, "AXShowMenu"));
  // The list's table: its 1000 rows (and its column's header, hidden but still listed).
  const AxNode* list = find_node(*tree, [](const AxNode& n) { return n.role == "AXTable"; });
  ASSERT_TRUE(list) << ax_node_to_value(*tree).dump(1);
  ASSERT_TRUE(list->child_count);
  EXPECT_GE(*list->child_count, 1000u);
  const std::uint64_t rows = *list->child_count;
  // At most 512 rows are read; fewer only when the walk's time ran out, which it marks.
  ASSERT_FALSE(list->children.empty());
  if (!list->truncated) {
    EXPECT_EQ(list->children.size(), 512u);
  } else {
    EXPECT_LE(list->children.size(), 512u);
  }
  EXPECT_EQ(list->children.back().id, child_node_id(list->id, list->children.size() - 1));
  EXPECT_TRUE(find_node(*list, [](const AxNode& n) { return n.label == "row 3"; }));
  const AxNode* pane = find_node(*tree, [](const AxNode& n) { return n.role == "AXScrollArea"; });
  ASSERT_TRUE(pane);
  ASSERT_TRUE(pane->view);
  EXPECT_LT((*pane->view)[1], 0.5);  // a sliver of the 1000 rows shows
  EXPECT_EQ((*pane->view)[0], 1.0);

  // The password's text is nowhere in the tree.
  EXPECT_EQ(ax_node_to_value(*tree).dump().find("hunter2"), std::string::npos);

  // Rows past the first 512, read as a subtree from 512 on.
  const AxSystem s = system_of(w);
  const std::string source = "window:" + std::to_string(w.win.window);
  auto rest = read_node_subtree(s, source, list->id, 512);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->child_count, rows);
  ASSERT_FALSE(rest->children.empty());
  if (!rest->truncated) {
    EXPECT_EQ(rest->children.size(), rows - 512);
    EXPECT_TRUE(find_node(*rest, [](const AxNode& n) { return n.label == "row 999"; }));
  }
  EXPECT_EQ(rest->children.front().id, child_node_id(list->id, 512));

  // Within the display's screen tree the same node carries the window's prefix.
  auto screen = read_screen_tree(s, "display:1");
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->children.size(), 1u);
  EXPECT_EQ(screen->children[0].id, source + "#");
  EXPECT_EQ(screen->children[0].app, "ax_test_window");
  EXPECT_TRUE(find_node(screen->children[0],
                        [&](const AxNode& n) { return n.id == source + "#" + press->id; }));
}

TEST(AtspiAxTreeTest, TextRunsAnswerTheDraggedWordsOfALine) {
  if (!usable()) GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  TestWindow w("ax text run test", 60);
  ASSERT_TRUE(w.ready());
  auto tree = read_until(w.win, [](const AxNode& t) {
    return labelled(t, "AXStaticText", "Harbour lights at dusk") != nullptr;
  });
  ASSERT_TRUE(tree);
  const AxNode* label = labelled(*tree, "AXStaticText", "Harbour lights at dusk");
  ASSERT_TRUE(label && label->frame);
  const AxSystem sys = system_of(w);
  const std::string source = "window:" + std::to_string(w.win.window);
  const auto& lf = *label->frame;
  const double y = lf[1] + lf[3] / 2;

  // From the first character to past the end of the line: the whole line, and no more.
  std::optional<TextRun> whole;
  testkit::wait_for([&] {
    whole = text_run_at(sys, source, {lf[0] + 1, y}, {lf[0] + lf[2] + 300, y});
    return whole && whole->text;
  }, 10s, 100ms);
  ASSERT_TRUE(whole && whole->text) << (whole ? text_run_to_value(*whole).dump() : "none");
  EXPECT_EQ(*whole->text, "Harbour lights at dusk");
  EXPECT_TRUE(whole->line);
  EXPECT_FALSE(whole->vertical);
  EXPECT_GE(y, whole->rect[1]);
  EXPECT_LE(y, whole->rect[1] + whole->rect[3]);
  ASSERT_TRUE(whole->owner_rect);
  EXPECT_EQ(whole->owner, owner_text(*whole->owner_rect));

  // Part of the line: the words from the first point on, the same in either direction.
  const std::array<double, 2> start{lf[0] + 1, y}, mid{lf[0] + lf[2] * 0.55, y};
  auto part = text_run_at(sys, source, start, mid);
  auto back = text_run_at(sys, source, mid, start);
  ASSERT_TRUE(part && part->text && back && back->text);
  EXPECT_EQ(*part->text, *back->text);
  EXPECT_TRUE(std::string("Harbour lights at dusk").starts_with(*part->text)) << *part->text;
  EXPECT_LT(part->text->size(), whole->text->size());
  EXPECT_GT(part->text->size(), 7u);

  // The same point twice: the line without text.
  auto still = text_run_at(sys, source, start, start);
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->text);
  EXPECT_TRUE(still->line);

  // The text view's line.
  const AxNode* notes = find_node(*tree, [](const AxNode& n) {
    return n.value && n.value->find("quick brown fox") != std::string::npos;
  });
  ASSERT_TRUE(notes && notes->frame);
  const auto& nf = *notes->frame;
  const double ny = nf[1] + 8;
  auto fox = text_run_at(sys, source, {nf[0] + 3, ny}, {nf[0] + nf[2] - 2, ny});
  ASSERT_TRUE(fox && fox->text) << (fox ? text_run_to_value(*fox).dump() : "none");
  EXPECT_EQ(*fox->text, "quick brown fox jumps");

  // The password field answers no text, whatever is dragged over it.
  const AxNode* secret = find_node(*tree, [](const AxNode& n) { return n.subrole == "AXSecureTextField"; });
  ASSERT_TRUE(secret && secret->frame);
  const auto& sf = *secret->frame;
  auto hidden = text_run_at(sys, source, {sf[0] + 2, sf[1] + sf[3] / 2}, {sf[0] + sf[2] - 2, sf[1] + sf[3] / 2});
  if (hidden) {
    EXPECT_FALSE(hidden->text);
    EXPECT_EQ(text_run_to_value(*hidden).dump().find("hunter2"), std::string::npos);
  }
}

TEST(AtspiAxTreeTest, MenusAndComboListsAreReadAndChosenFrom) {
  if (!usable()) GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  TestWindow w("ax menu test", 80);
  ASSERT_TRUE(w.ready());
  auto tree = read_until(w.win, [](const AxNode& t) {
    return find_node(t, [](const AxNode& n) { return n.role == "AXComboBox"; }) != nullptr &&
           labelled(t, "AXButton", "Actions") != nullptr;
  });
  ASSERT_TRUE(tree);
  const AxSystem sys = system_of(w);
  const std::string source = "window:" + std::to_string(w.win.window);
  const AxNode* combo = find_node(*tree, [](const AxNode& n) { return n.role == "AXComboBox"; });
  ASSERT_TRUE(combo);

  // The combo box's list, opened for the reading and closed after.
  std::optional<AxNode> list;
  testkit::wait_for([&] {
    list = read_menu(sys, source, combo->id);
    return list.has_value();
  }, 10s, 200ms);
  ASSERT_TRUE(list) << "the combo box's list did not open";
  EXPECT_EQ(list->id, combo->id + "!0");
  const AxNode* green = labelled(*list, "AXMenuItem", "Green");
  ASSERT_TRUE(green) << ax_node_to_value(*list).dump();
  EXPECT_EQ(green->id.substr(0, combo->id.size() + 2), combo->id + "!0");
  EXPECT_FALSE(read_menu(sys, source, combo->id + "/menubar"));

  // Choosing an entry of the list changes the combo box.
  EXPECT_TRUE(act_on_node(sys, source, green->id, ElementAction{ElementAction::Kind::press, ""}));
  EXPECT_TRUE(testkit::wait_for([&] { return w.state().find("combo=1") != std::string::npos; }, 5s, 100ms))
      << w.state();

  // The menu button's menu: read, then an entry chosen.
  const AxNode* actions = labelled(*tree, "AXButton", "Actions");
  ASSERT_TRUE(actions);
  std::optional<AxNode> menu;
  testkit::wait_for([&] {
    menu = read_menu(sys, source, actions->id);
    return menu.has_value();
  }, 10s, 200ms);
  ASSERT_TRUE(menu) << "the menu did not open";
  const AxNode* close = labelled(*menu, "AXMenuItem", "Close");
  ASSERT_TRUE(close) << ax_node_to_value(*menu).dump();
  EXPECT_TRUE(labelled(*menu, "AXMenuItem", "Open"));
  auto chosen = act_in_menu(sys, source, close->id, ElementAction{ElementAction::Kind::press, ""});
  EXPECT_TRUE(chosen.menu_node);
  EXPECT_TRUE(chosen.way);
  EXPECT_TRUE(testkit::wait_for([&] { return w.state().find("menu=Close") != std::string::npos; }, 5s, 100ms))
      << w.state();
  // A node of another window is no menu of this one.
  EXPECT_FALSE(act_in_menu(sys, source, "window:1#0!0/1", ElementAction{}).menu_node);
}

TEST(AtspiAxTreeTest, ActionsChangeTheWindow) {
  if (!usable()) GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  TestWindow w("ax action test", 80);
  ASSERT_TRUE(w.ready());
  auto tree = read_until(w.win, [](const AxNode& t) { return labelled(t, "AXButton", "Press") != nullptr; });
  ASSERT_TRUE(tree);
  const AxSystem s = system_of(w);
  const std::string source = "window:" + std::to_string(w.win.window);
  using K = ElementAction::Kind;
  auto act = [&](const AxNode* n, K kind, std::string text = {}) {
    return n == nullptr ? std::nullopt : act_on_node(s, source, n->id, ElementAction{kind, std::move(text)});
  };
  auto state_has = [&](std::string_view word) {
    return testkit::wait_for([&] { return w.state().find(word) != std::string::npos; }, 10s, 100ms);
  };

  EXPECT_EQ(act(labelled(*tree, "AXButton", "Press"), K::press), "invoke");
  EXPECT_TRUE(state_has("pressed=1"));
  EXPECT_FALSE(act(labelled(*tree, "AXButton", "Off"), K::press));  // disabled
  EXPECT_EQ(act(labelled(*tree, "AXCheckBox", "Check"), K::press), "toggle");
  EXPECT_TRUE(state_has("check=1"));

  const AxNode* slider = find_node(*tree, [](const AxNode& n) { return n.role == "AXSlider"; });
  EXPECT_EQ(act(slider, K::set_value, " 75 "), "set-range");
  EXPECT_TRUE(state_has("slider=75"));
  EXPECT_FALSE(act(slider, K::set_value, "loud"));
  EXPECT_EQ(act(slider, K::increment), "increment");
  EXPECT_TRUE(state_has("slider=76"));
  EXPECT_EQ(act(slider, K::set_value, "100"), "set-range");
  EXPECT_TRUE(state_has("slider=100"));
  EXPECT_FALSE(act(slider, K::increment));  // at the maximum: nothing done

  const AxNode* entry = find_node(*tree, [](const AxNode& n) { return n.role == "AXTextField" && n.value == "hello"; });
  EXPECT_EQ(act(entry, K::focus), "focus");
  EXPECT_TRUE(state_has("focus=entry"));
  EXPECT_EQ(act(entry, K::set_value, "typed"), "set-value");
  EXPECT_TRUE(state_has("entry=typed"));
  // Another reader of the bus sees the same changes.
  EXPECT_TRUE(testkit::wait_for([&] {
    return pyatspi_view(w.pid()) == "check=1 combo=Red entry=typed slider=100";
  }, 10s, 300ms)) << pyatspi_view(w.pid());

  // A combo choice: the item "Blue" of the combo's list.
  const AxNode* blue = labelled(*tree, "AXMenuItem", "Blue");
  ASSERT_TRUE(blue) << ax_node_to_value(*tree).dump(1);
  EXPECT_TRUE(act(blue, K::pick));
  EXPECT_TRUE(state_has("combo=2"));
  EXPECT_TRUE(testkit::wait_for([&] { return pyatspi_view(w.pid()).find("combo=Blue") != std::string::npos; },
                                10s, 300ms)) << pyatspi_view(w.pid());

  // The menu button's menu, read and chosen.
  const AxNode* close = labelled(*tree, "AXMenuItem", "Close");
  ASSERT_TRUE(close);
  EXPECT_TRUE(act(close, K::press));
  EXPECT_TRUE(state_has("menu=Close"));

  // A role that changed since the tree was read: nothing done.
  EXPECT_FALSE(act_on_node(s, source, labelled(*tree, "AXButton", "Press")->id,
                           ElementAction{K::press, {}}, std::string("AXCheckBox")));
}

TEST(AtspiAxTreeTest, PressesAtAPointTakeTheElementThere) {
  if (!usable()) GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  TestWindow w("ax point test", 120);
  ASSERT_TRUE(w.ready());
  auto tree = read_until(w.win, [](const AxNode& t) { return labelled(t, "AXButton", "Press") != nullptr; });
  ASSERT_TRUE(tree);
  auto centre = [](const AxNode* n) {
    const auto& f = n->frame.value();
    return std::array<double, 2>{f[0] + f[2] / 2, f[1] + f[3] / 2};
  };
  auto reader = atspi_ax_tree_reader();
  const auto soon = [] { return std::chrono::steady_clock::now() + 250ms; };

  const auto press = centre(labelled(*tree, "AXButton", "Press"));
  const auto report = reader->press_at(w.win, press[0], press[1], soon());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->role, "AXButton");
  EXPECT_EQ(report->way, "invoke");
  EXPECT_EQ(report->levels_up, 0u);
  EXPECT_TRUE(testkit::wait_for([&] { return w.state().find("pressed=1") != std::string::npos; }, 10s, 100ms));

  // A disabled button, a plain label with nothing pressable above it, a point outside.
  const auto off = centre(labelled(*tree, "AXButton", "Off"));
  EXPECT_FALSE(reader->press_at(w.win, off[0], off[1], soon()));
  const AxNode* caption = find_node(*tree, [](const AxNode& n) {
    return n.label == "Harbour lights at dusk" || n.value == "Harbour lights at dusk";
  });
  ASSERT_TRUE(caption);
  const auto words = centre(caption);
  EXPECT_FALSE(reader->press_at(w.win, words[0], words[1], soon()));
  EXPECT_FALSE(reader->press_at(w.win, w.win.rect.x - 50.0, w.win.rect.y - 50.0, soon()));
  // GTK offers no context-menu request: nothing takes it, and no pointer was needed.
  EXPECT_FALSE(reader->open_menu_at(w.win, press[0], press[1], soon()));
  EXPECT_NE(w.state().find("pressed=1"), std::string::npos);
}

TEST(AtspiAxTreeTest, AFollowedApplicationTellsOfItsChangesUntilLetGo) {
  if (!usable()) GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  TestWindow w("ax follow test", 160);
  ASSERT_TRUE(w.ready());
  auto tree = read_until(w.win, [](const AxNode& t) { return labelled(t, "AXCheckBox", "Check") != nullptr; });
  ASSERT_TRUE(tree);
  const AxSystem s = system_of(w);
  const std::string source = "window:" + std::to_string(w.win.window);
  const std::string check = labelled(*tree, "AXCheckBox", "Check")->id;
  auto told = std::make_shared<std::atomic<int>>(0);
  auto followed = atspi_change_feed()->follow(w.win.process_id, {w.win}, [told] { ++*told; });
  ASSERT_TRUE(followed);
  ASSERT_TRUE(followed->follow);
  EXPECT_TRUE(followed->complete);
  EXPECT_EQ(act_on_node(s, source, check, ElementAction{ElementAction::Kind::press, {}}), "toggle");
  EXPECT_TRUE(testkit::wait_for([&] { return told->load() > 0; }, 10s, 50ms));

  followed->follow.reset();
  std::this_thread::sleep_for(300ms);  // what was already under way
  const int before = told->load();
  EXPECT_EQ(act_on_node(s, source, check, ElementAction{ElementAction::Kind::press, {}}), "toggle");
  EXPECT_TRUE(testkit::wait_for([&] { return w.state().find("check=0") != std::string::npos; }, 10s, 100ms));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(told->load(), before);

  // A process that is not on the bus gives nothing to follow.
  auto none = atspi_change_feed()->follow(w.win.process_id + 100000, {w.win}, [] {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->follow);
}

TEST(AtspiAxTreeTest, AStoppedApplicationHoldsOnlyItsOwnWindow) {
  if (!usable()) GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  TestWindow stopped("ax stopped", 60);
  ASSERT_TRUE(stopped.ready());
  TestWindow live("ax live", 400);
  ASSERT_TRUE(live.ready());
  ASSERT_TRUE(read_until(stopped.win, [](const AxNode&) { return true; }));
  ASSERT_TRUE(read_until(live.win, [](const AxNode&) { return true; }));

  ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);
  auto blocked = std::async(std::launch::async, [&] {
    return atspi_ax_tree_reader()->window_tree(stopped.win, "", kTreeBudget);
  });
  // A loaded machine can let one of the live application's calls run past its 150 ms: a
  // read that found nothing is tried again, and the one that answers is measured.
  std::optional<AxNode> tree;
  auto took = std::chrono::steady_clock::duration::zero();
  for (int attempt = 0; attempt < 5 && !tree; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    tree = atspi_ax_tree_reader()->window_tree(live.win, "", kTreeBudget);
    took = std::chrono::steady_clock::now() - start;
  }
  ASSERT_TRUE(tree);
  EXPECT_TRUE(labelled(*tree, "AXButton", "Press"));
  // One walk's own deadline (1.5 s) with room for a loaded machine; a read queued behind
  // the stopped application would wait for every one of its calls to time out.
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(blocked.get());
  ::kill(stopped.pid(), SIGCONT);
}

TEST(AtspiAxTreeTest, CacheGenerationsFollowActions) {
  if (!usable()) GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  TestWindow w("ax cache test", 120);
  ASSERT_TRUE(w.ready());
  ASSERT_TRUE(read_until(w.win, [](const AxNode& t) { return labelled(t, "AXButton", "Press") != nullptr; }));
  const AxSystem s = system_of(w);
  const std::string source = "window:" + std::to_string(w.win.window);
  AxTreeCache cache([&](const std::string& src) { return read_source_tree(s, src); });
  cache.watch(source);
  auto first = cache.tree_for(source);
  // A loaded machine may let one of the reading's calls run out of time: read again then.
  testkit::wait_for([&] { return first->tree || (first = cache.refresh(source))->tree; }, 20s, 200ms);
  ASSERT_TRUE(first->tree);
  EXPECT_EQ(cache.tree_for(source)->generation, first->generation);
  const AxNode* check = labelled(*first->tree, "AXCheckBox", "Check");
  ASSERT_TRUE(check);
  ASSERT_TRUE(act_on_node(s, source, check->id, ElementAction{ElementAction::Kind::press, {}}));
  cache.mark_changed(source);
  ASSERT_TRUE(testkit::wait_for([&] {
    auto now = cache.cached(source);
    return now && now->generation > first->generation;
  }, 10s));
  auto after = cache.tree_for(source);
  const AxNode* checked = labelled(*after->tree, "AXCheckBox", "Check");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->value, "1");
  cache.release(source);
}

// The text selected in the application in front, read while another client holds the
// keyboard as a global shortcut's grab does while its keys are down: the application then
// reports no focused element, and its text element with a selection stands in.
TEST(AtspiAxTreeTest, TheSelectionOfTheFrontApplicationIsReadAlsoWhileAGrabHoldsTheKeyboard) {
  if (!usable()) GTEST_SKIP() << "needs a display and a session bus (scripts/with-display)";
  TestWindow w("ax selection test", 140);
  ASSERT_TRUE(w.ready());
  w.send("select-notes");
  ASSERT_EQ(w.read_line(), "selected");
  const auto pid = static_cast<std::uint32_t>(w.pid());
  const std::string want = "quick brown fox jumps";
  std::optional<std::string> text;
  ASSERT_TRUE(testkit::wait_for([&] { return (text = atspi_selected_text(pid)) == want; }, 20s))
      << text.value_or("(none)");

  {
    // Another client holds the keyboard until told to quit.
    testkit::LineChild grab({"/usr/bin/python3", "-c", R"PY(
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_int, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
ok = d and x.XGrabKeyboard(d, x.XDefaultRootWindow(d), 0, 1, 1, 0) == 0
if ok: x.XSync(d, 0)
print("grabbed" if ok else "refused", flush=True)
sys.stdin.readline()
)PY"});
    ASSERT_EQ(grab.read_line(), "grabbed");
    // The window lets go of its focus once the grab reaches it.
    EXPECT_TRUE(testkit::wait_for([&] { return !atspi_focus_reported(pid); }, 10s));
    text = atspi_selected_text(pid);
  }
  EXPECT_EQ(text, want);
  EXPECT_FALSE(atspi_selected_text(0));
}

}  // namespace
}  // namespace orvane::platform::ax
