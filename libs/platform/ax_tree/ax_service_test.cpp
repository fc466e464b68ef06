#include "platform/ax_tree/ax_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvane/testkit/wait.hpp"

namespace orvane::platform::ax {
namespace {

AxNode svc_node(std::string role, std::optional<std::array<double, 4>> frame,
                std::vector<AxNode> children = {}) {
  AxNode n;
  n.role = std::move(role);
  n.frame = frame;
  n.children = std::move(children);
  return n;
}

struct Desk {
  std::shared_ptr<MemoryAxTreeReader> reader = std::make_shared<MemoryAxTreeReader>();
  std::vector<AxScreenWindow> windows;  // front to back
  AxSystem system() {
    AxSystem s;
    s.reader = reader;
    s.window = [this](std::uint32_t id) -> std::optional<AxScreenWindow> {
      for (auto& w : windows)
        if (w.window.window == id) return w;
      return std::nullopt;
    };
    s.windows_in = [this](const base::IntRect&) { return windows; };
    s.display_bounds = [](std::string_view d) -> std::optional<base::IntRect> {
      if (d == "display:1") return base::IntRect{0, 0, 1000, 800};
      return std::nullopt;
    };
    return s;
  }
};

TEST(AxServiceTest, ScreenTreeHoldsWindowsBackToFrontWithPrefixedIds) {
  Desk desk;
  desk.windows = {{AxWindow{7, 0, "front", {0, 0, 400, 300}}, "editor"},
                  {AxWindow{42, 0, "back", {0, 0, 1000, 800}}, "viewer"}};
  desk.reader->set_tree(7, svc_node("AXWindow", std::array<double, 4>{0, 0, 400, 300},
                                    {svc_node("AXButton", std::array<double, 4>{10, 10, 50, 20})}));
  // The back window: one button hidden by the front window, one group whose own box is
  // hidden but whose child shows.
  AxNode back = svc_node(
      "AXWindow", std::array<double, 4>{0, 0, 1000, 800},
      {svc_node("AXButton", std::array<double, 4>{20, 20, 30, 30}),
       svc_node("AXGroup", std::array<double, 4>{0, 0, 300, 200}), svc_node("AXGroup", std::nullopt),
       svc_node("AXGroup", std::array<double, 4>{350, 250, 100, 100},
                {svc_node("AXButton", std::array<double, 4>{420, 320, 20, 20})})});
  desk.reader->set_tree(42, back);

  auto tree = read_screen_tree(desk.system(), "display:1");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->role, "AXScreen");
  EXPECT_EQ(tree->id, "");
  ASSERT_EQ(tree->children.size(), 2u);
  const AxNode& w42 = tree->children[0];
  EXPECT_EQ(w42.id, "window:42#");
  EXPECT_EQ(w42.app, "viewer");
  ASSERT_EQ(w42.children.size(), 1u);  // the hidden button, group and box-less group dropped
  EXPECT_EQ(w42.children[0].id, "window:42#3");
  EXPECT_FALSE(w42.children[0].covered);  // partly visible
  EXPECT_EQ(w42.children[0].children[0].id, "window:42#3/0");
  EXPECT_EQ(tree->children[1].id, "window:7#");
  EXPECT_EQ(tree->children[1].children[0].id, "window:7#0");

  EXPECT_FALSE(read_screen_tree(desk.system(), "display:9"));
}

// A tree that cannot be read is put down to the one cause that holds, as far as it is known.
TEST(AxServiceTest, AnUnreadTreeIsPutDownToTheCauseThatHolds) {
  struct Deaf : MemoryAxTreeReader {
    bool reachable() override { return false; }
  };
  Desk desk;
  EXPECT_EQ(why_unread(desk.system(), "window:7"), Unread::window_gone);
  EXPECT_EQ(why_unread(desk.system(), "display:9"), Unread::display_gone);
  EXPECT_EQ(why_unread(desk.system(), "display:1"), Unread::empty_screen);
  desk.windows = {{AxWindow{7, 0, "front", {0, 0, 400, 300}}, "editor"}};
  EXPECT_EQ(why_unread(desk.system(), "window:7"), Unread::no_element);
  EXPECT_EQ(why_unread(desk.system(), "display:1"), Unread::no_element);
  desk.reader->set_tree(7, svc_node("AXWindow", std::array<double, 4>{0, 0, 400, 300}));
  EXPECT_EQ(why_unread(desk.system(), "window:7"), Unread::unknown);  // it reads now
  AxSystem deaf = desk.system();
  deaf.reader = std::make_shared<Deaf>();
  EXPECT_EQ(why_unread(deaf, "window:7"), Unread::no_bus);
  EXPECT_EQ(why_unread(deaf, "window:8"), Unread::window_gone);
}

TEST(AxServiceTest, PruneMarksCoveredHolders) {
  AxNode n = svc_node("AXGroup", std::array<double, 4>{0, 0, 100, 100},
                      {svc_node("AXButton", std::array<double, 4>{150, 0, 20, 20})});
  n.children.push_back(svc_node("AXButton", std::array<double, 4>{10, 10, 20, 20}));
  ASSERT_TRUE(prune_hidden(n, {0, 0, 1000, 1000}, {{0, 0, 120, 120}}));
  EXPECT_TRUE(n.covered);
  ASSERT_EQ(n.children.size(), 1u);
  AxNode gone = svc_node("AXButton", std::array<double, 4>{2000, 0, 10, 10});
  EXPECT_FALSE(prune_hidden(gone, {0, 0, 1000, 1000}, {}));
}

TEST(AxServiceTest, ActionsReachOnlyWindowsOfTheSource) {
  Desk desk;
  desk.windows = {{AxWindow{7, 0, "", {0, 0, 400, 300}}, {}},
                  {AxWindow{8, 0, "", {2000, 0, 100, 100}}, {}}};
  AxNode button = svc_node("AXButton", std::nullopt);
  AxNode off = svc_node("AXButton", std::nullopt);
  off.enabled = false;
  desk.reader->set_tree(7, svc_node("AXWindow", std::nullopt, {button, off}));
  desk.reader->set_tree(8, svc_node("AXWindow", std::nullopt, {button}));
  const AxSystem s = desk.system();
  const ElementAction press{ElementAction::Kind::press, {}};
  EXPECT_EQ(act_on_node(s, "window:7", "0", press), "invoke");
  EXPECT_EQ(act_on_node(s, "display:1", "window:7#0", press), "invoke");
  EXPECT_FALSE(act_on_node(s, "display:1", "window:8#0", press));  // not on that display
  EXPECT_FALSE(act_on_node(s, "window:7", "window:8#0", press));   // another window
  EXPECT_FALSE(act_on_node(s, "window:7", "1", press));            // disabled
  EXPECT_FALSE(act_on_node(s, "window:7", "0", press, std::string("AXCheckBox")));
  EXPECT_EQ(desk.reader->acted().size(), 4u);  // the refused ones never reached the reader
}

TEST(AxServiceTest, CacheServesOneReadingUntilItChanges) {
  std::atomic<int> walks{0};
  AxTreeCache cache([&](const std::string&) -> std::optional<AxNode> {
    ++walks;
    return svc_node("AXWindow", std::nullopt);
  });
  auto first = cache.tree_for("window:1");
  auto again = cache.tree_for("window:1");
  EXPECT_EQ(first->generation, again->generation);
  EXPECT_EQ(walks, 1);
  auto other = cache.tree_for("window:2");
  EXPECT_GT(other->generation, first->generation);  // one count across sources

  cache.offer("window:3", svc_node("AXGroup", std::nullopt));  // never read: dropped
  EXPECT_FALSE(cache.cached("window:3"));
  cache.offer("window:1", svc_node("AXGroup", std::nullopt));
  EXPECT_EQ(cache.cached("window:1")->tree->role, "AXGroup");

  cache.invalidate();
  EXPECT_FALSE(cache.cached("window:1"));
  EXPECT_GT(cache.tree_for("window:1")->generation, other->generation);
}

TEST(AxServiceTest, WatchedSourcesAreReadAgainOnceChangesSettle) {
  std::atomic<int> walks{0};
  AxTreeCache cache([&](const std::string&) -> std::optional<AxNode> {
    ++walks;
    return std::nullopt;
  });
  std::atomic<int> updates{0};
  cache.on_update([&](const std::string&) { ++updates; });
  cache.mark_changed("window:5");  // not watched: nothing
  cache.watch("window:5");
  const auto before = cache.tree_for("window:5")->generation;
  cache.mark_changed("window:5");
  cache.mark_changed("window:5");
  ASSERT_TRUE(testkit::wait_for([&] {
    auto now = cache.cached("window:5");
    return now && now->generation > before;
  }));
  EXPECT_EQ(walks, 2);
  EXPECT_EQ(updates, 2);
  cache.release("window:5");
  EXPECT_FALSE(cache.cached("window:5"));
}

TEST(AxServiceTest, AnArrangementRefreshDropsUnwatchedTreesAndReadsWatchedOnesAgain) {
  std::atomic<int> walks{0};
  auto cache = std::make_shared<AxTreeCache>([&](const std::string&) -> std::optional<AxNode> {
    ++walks;
    return svc_node("AXWindow", std::nullopt);
  });
  cache->watch("window:1");
  const auto watched = cache->tree_for("window:1")->generation;
  const auto unwatched = cache->tree_for("window:2")->generation;
  EXPECT_EQ(cache->watched(), std::vector<std::string>{"window:1"});
  start_ax_refresh_thread(cache);
  EXPECT_FALSE(cache->cached("window:2"));  // walked anew when next read
  ASSERT_TRUE(testkit::wait_for([&] {
    auto now = cache->cached("window:1");
    return now && now->generation > watched;
  }));
  EXPECT_EQ(walks, 3);
  EXPECT_GT(cache->tree_for("window:2")->generation, unwatched);
  EXPECT_EQ(walks, 4);
  cache->release("window:1");
}

TEST(AxServiceTest, TextRunsAreLookedForInTheSourceWindowOrTheFrontOneUnderThePoint) {
  Desk desk;
  desk.windows = {{AxWindow{7, 0, "front", {0, 0, 400, 300}}, "editor"},
                  {AxWindow{42, 0, "back", {0, 0, 1000, 800}}, "viewer"}};
  TextRun front;
  front.rect = {1, 1, 10, 10};
  front.text = "front";
  TextRun back = front;
  back.text = "back";
  desk.reader->set_text_run(7, front);
  desk.reader->set_text_run(42, back);
  const AxSystem sys = desk.system();
  EXPECT_EQ(text_run_at(sys, "window:42", {5, 5}, {6, 6}), back);
  EXPECT_EQ(text_run_at(sys, "display:1", {5, 5}, {6, 6}), front);
  EXPECT_FALSE(text_run_at(sys, "window:9", {5, 5}, {6, 6}));
  desk.windows.clear();
  EXPECT_FALSE(text_run_at(desk.system(), "display:1", {5, 5}, {6, 6}));
}

TEST(AxServiceTest, MenuNodesAreReadAndActedOnThroughTheirOwner) {
  Desk desk;
  desk.windows = {{AxWindow{7, 0, "front", {0, 0, 400, 300}}, "editor"}};
  AxNode combo = svc_node("AXComboBox", std::array<double, 4>{10, 10, 80, 20},
                          {svc_node("AXMenuItem", std::nullopt), svc_node("AXMenuItem", std::nullopt)});
  desk.reader->set_tree(7, svc_node("AXWindow", std::array<double, 4>{0, 0, 400, 300}, {combo}));
  const AxSystem sys = desk.system();

  auto menu = read_menu(sys, "window:7", "0");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->id, "0!0");
  ASSERT_EQ(menu->children.size(), 2u);
  EXPECT_EQ(menu->children[1].id, "0!0/1");
  EXPECT_FALSE(read_menu(sys, "window:7", "0/menubar"));
  EXPECT_FALSE(read_menu(sys, "window:7", "window:8#0"));

  // An entry's action goes through the menu; a node without "!" is no menu node.
  EXPECT_EQ(act_on_node(sys, "window:7", "0!0/1", ElementAction{}), "invoke");
  EXPECT_FALSE(act_on_node(sys, "window:7", "0!0/5", ElementAction{}));
  EXPECT_FALSE(act_in_menu(sys, "window:7", "0", ElementAction{}).menu_node);
  EXPECT_FALSE(act_in_menu(sys, "window:7", "window:9#0!0/1", ElementAction{}).menu_node);
  close_menu_of_node(sys, "window:7", "0");
  EXPECT_EQ(desk.reader->acted(), (std::vector<std::string>{"window:7 0!0/1 press", "window:7 0!0/5 press",
                                                            "window:7 0 collapse"}));
}

TEST(AxServiceTest, PressesAndMenusAtAPointGoOnlyToWindowSources) {
  Desk desk;
  desk.windows = {{AxWindow{7, 0, "list", {0, 0, 400, 300}}, "files"}};
  AxNode item = svc_node("AXRow", std::array<double, 4>{0, 0, 200, 40},
                         {svc_node("AXStaticText", std::array<double, 4>{10, 10, 80, 20})});
  item.actions = {"press", "showMenu"};
  AxNode off = svc_node("AXButton", std::array<double, 4>{0, 100, 100, 30});
  off.actions = {"press"};
  off.enabled = false;
  AxNode root = svc_node("AXWindow", std::array<double, 4>{0, 0, 400, 300}, {item, off});
  root.actions = {"press"};  // a pressable window must not be reached past a disabled button
  renumber(root, "");
  desk.reader->set_tree(7, root);
  const AxSystem sys = desk.system();

  EXPECT_FALSE(uia_act_at(sys, "display:1", 20, 20));
  EXPECT_FALSE(uia_open_menu_at(sys, "display:1", 20, 20));
  EXPECT_FALSE(uia_act_at(sys, "window:8", 20, 20));  // not a window on screen
  // The label is not pressable: the row one level up is.
  EXPECT_TRUE(uia_act_at(sys, "window:7", 20, 20));
  EXPECT_FALSE(uia_act_at(sys, "window:7", 10, 110));  // disabled: no ancestor tried
  EXPECT_TRUE(uia_open_menu_at(sys, "window:7", 20, 20));
  desk.reader->set_menu_opens(false);  // taken, but no menu window came
  EXPECT_FALSE(uia_open_menu_at(sys, "window:7", 20, 20));
  EXPECT_EQ(desk.reader->acted(),
            (std::vector<std::string>{"window:7 0 press-at", "window:7 0 menu-at", "window:7 0 menu-at"}));
}

TEST(AxServiceTest, PageAddressesComeFromTheSourceWindow) {
  Desk desk;
  desk.windows = {{AxWindow{7, 0, "browser", {0, 0, 400, 300}}, "browser"}};
  desk.reader->set_page_urls(7, {"file:///start.html", "https://example.org/"});
  EXPECT_EQ(window_page_url(desk.system(), "window:7"), "https://example.org/");
  EXPECT_FALSE(window_page_url(desk.system(), "window:8"));
  EXPECT_FALSE(window_page_url(desk.system(), "display:1"));
}

}  // namespace
}  // namespace orvane::platform::ax
