#include "hud/hud_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::hud {
namespace {

HudLayout layout_of(std::string edge, std::optional<std::string> display = std::nullopt,
                    double offset = 0.0, bool hidden = false,
                    std::optional<FollowMode> follow = std::nullopt) {
  HudLayout l;
  l.edge = std::move(edge);
  l.display = std::move(display);
  l.offset = offset;
  l.hidden = hidden;
  l.follow = follow;
  return l;
}

struct ShellFixture : ::testing::Test {
  testkit::TempDir dir;
  std::shared_ptr<HudShell> shell = HudShell::load(dir.path());
  std::vector<std::string> refits;
  int changes = 0;
  void SetUp() override {
    ShellHooks hooks;
    hooks.request_refit = [this](const std::string& l) { refits.push_back(l); };
    hooks.panels_changed = [this] { ++changes; };
    shell->set_hooks(std::move(hooks));
  }
};

TEST_F(ShellFixture, PageLayoutsKeepTheWindowSettingsAndPersist) {
  EXPECT_FALSE(shell->panel("hud").has_value());
  shell->pin_display("hud", "display:7");
  shell->store_follow_mode("hud", FollowMode::always);
  shell->set_layout_from_page("hud", layout_of("bottom", "display:9", 0.3, false, FollowMode::off));
  const auto kept = shell->panel("hud");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->edge, "bottom");
  EXPECT_EQ(kept->display, "display:7");
  EXPECT_EQ(kept->follow, FollowMode::always);

  shell->set_layout_from_page(panel_key("controls-hud", std::string("draw")), layout_of("left"));
  EXPECT_TRUE(shell->panel("controls-hud::draw"));
  EXPECT_FALSE(shell->panel("controls-hud"));

  shell->set_panel_hidden("captures", true);
  EXPECT_EQ(shell->panel("captures"), layout_of("", std::nullopt, 0.0, true));
  EXPECT_EQ(HudShell::load(dir.path())->panel("captures"), shell->panel("captures"));
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(refits, std::vector<std::string>{"hud"});

  shell->reset_layouts();
  EXPECT_FALSE(shell->panel("hud"));
  EXPECT_TRUE(HudShell::load(dir.path())->panel("hud") == std::nullopt);
}

TEST_F(ShellFixture, FollowClaimsRefitOnlyWhenTheEffectiveClaimChanges) {
  EXPECT_FALSE(shell->follow_source("controls-hud", 1, "window:5"));
  EXPECT_FALSE(shell->follow_source("controls-hud", 1, "displa"));
  EXPECT_TRUE(shell->follow_source("controls-hud", 1, "display:1"));
  EXPECT_TRUE(shell->follow_source("controls-hud", 0, "display:2"));
  EXPECT_FALSE(shell->follow_source("controls-hud", 1, "display:3"));
  EXPECT_EQ(shell->effective_claim("controls-hud"), "display:2");
  shell->release_follow("controls-hud", 0);
  EXPECT_EQ(shell->effective_claim("controls-hud"), "display:3");
  shell->release_follow("controls-hud", 1);
  EXPECT_FALSE(shell->effective_claim("controls-hud"));
  EXPECT_EQ(refits, (std::vector<std::string>{"controls-hud", "controls-hud", "controls-hud",
                                              "controls-hud"}));
}

TEST_F(ShellFixture, WindowStatesListFollowingWindows) {
  using States = std::vector<std::pair<std::string, FollowMode>>;
  const auto sorted = [](States s) {
    std::sort(s.begin(), s.end());
    return s;
  };
  EXPECT_EQ(sorted(shell->window_states()),
            (States{{"controls-hud", FollowMode::always}, {"hud", FollowMode::always}}));
  shell->store_follow_mode("hud", FollowMode::off);
  shell->store_follow_mode("lent", FollowMode::drawing);
  shell->store_layout("other", HudLayout{});
  shell->store_layout("lent::x", layout_of("left", std::nullopt, 0, false, FollowMode::always));
  shell->follow_source("controls-hud", 1, "display:4");
  EXPECT_EQ(sorted(shell->window_states()), (States{{"lent", FollowMode::drawing}}));
  shell->set_dragging("hud", true);
  shell->set_dragging("controls-hud", true);
  EXPECT_EQ(sorted(shell->window_states()),
            (States{{"hud", FollowMode::always}, {"lent", FollowMode::drawing}}));
  EXPECT_EQ(shell->follow_mode("lent"), FollowMode::drawing);
  EXPECT_EQ(shell->follow_mode("controls-hud"), FollowMode::always);
  EXPECT_EQ(shell->follow_mode("elsewhere"), FollowMode::off);
}

TEST_F(ShellFixture, ReachIsClearedByBadValuesAndSetAsideByHiding) {
  shell->set_reach("hud", PanelReach{Edge::right, 0.5});
  shell->set_reach("hud::a", PanelReach{Edge::right, 40});
  shell->set_reach("hudson", PanelReach{Edge::right, 90});
  EXPECT_EQ(shell->max_panel_reach("hud", Edge::right), 40);
  EXPECT_EQ(shell->max_panel_reach("hud", Edge::left), 0);
  for (double bad : {0.0, -3.0, std::nan("")}) {
    shell->set_reach("hud::a", PanelReach{Edge::right, bad});
    EXPECT_EQ(shell->max_panel_reach("hud", Edge::right), 0.5);
    shell->set_reach("hud::a", PanelReach{Edge::right, 40});
  }
  EXPECT_TRUE(shell->set_pointer_taker("hud", true));
  EXPECT_FALSE(shell->set_pointer_taker("hudson", true));
  shell->set_shown("hud", true);
  shell->set_shown("hud", false);
  EXPECT_EQ(shell->max_panel_reach("hud", Edge::right), 0);
  EXPECT_EQ(shell->max_panel_reach("hudson", Edge::right), 90);
  EXPECT_EQ(shell->pointer_takers(), std::vector<std::string>{"hudson"});
  EXPECT_TRUE(shell->shown_labels().empty());
  // The page kept while hidden tells nothing new: shown again, its panels reach as before.
  shell->set_shown("hud", true);
  EXPECT_EQ(shell->max_panel_reach("hud", Edge::right), 40);
  // What the page tells while hidden is what counts once it shows.
  shell->set_shown("hud", false);
  shell->set_reach("hud::a", std::nullopt);
  shell->set_shown("hud", true);
  EXPECT_EQ(shell->max_panel_reach("hud", Edge::right), 0.5);
}

TEST_F(ShellFixture, MovesToThePointerPastTheReachOfTheCrossedEdge) {
  const SourceRect left_display{0, 0, 1000, 800};
  const SourceRect right_display{1000, 0, 1000, 800};
  PointerScreen screen;
  screen.bounds_of_source = [&](std::string_view s) -> std::optional<SourceRect> {
    if (s == "display:1") return left_display;
    return std::nullopt;
  };
  screen.primary_display = [] { return std::optional<std::string>("display:1"); };
  screen.display_at = [&](double x, double) -> std::optional<SourceRect> {
    return x >= 1000 ? std::optional(right_display) : std::optional(left_display);
  };
  EXPECT_TRUE(shell->should_move_to_pointer("hud", 500, 10, screen)) << "never fitted";
  shell->record_fit("hud", HudFrame{0, 0, 1.5}, std::nullopt);
  struct Case {
    double x, y;
    bool moves;
  };
  const Case no_reach[] = {{500, 400, false}, {1010, 400, true}};
  for (const auto& c : no_reach)
    EXPECT_EQ(shell->should_move_to_pointer("hud", c.x, c.y, screen), c.moves) << c.x;
  shell->set_reach("hud::p", PanelReach{Edge::right, 120});
  const Case reach[] = {{1179, 400, false}, {1181, 400, true}};
  for (const auto& c : reach)
    EXPECT_EQ(shell->should_move_to_pointer("hud", c.x, c.y, screen), c.moves) << c.x;
  shell->set_reach("hud::p", PanelReach{Edge::right, 1000});
  EXPECT_FALSE(shell->should_move_to_pointer("hud", 1499, 400, screen));
  EXPECT_TRUE(shell->should_move_to_pointer("hud", 1501, 400, screen))
      << "never past half the display";
  // Equal overshoot right and bottom: the bottom edge decides (no reach there).
  EXPECT_TRUE(shell->should_move_to_pointer("hud", 1050, 850, screen));
  shell->set_dragging("hud", true);
  EXPECT_TRUE(shell->should_move_to_pointer("hud", 1001, 400, screen));
  shell->record_fit("hud", HudFrame{}, std::string("display:gone"));
  EXPECT_TRUE(shell->should_move_to_pointer("hud", 10, 10, screen)) << "unknown display";
}

TEST_F(ShellFixture, FitGenerationsAndHops) {
  EXPECT_FALSE(shell->is_current_fit("hud", 0));
  EXPECT_EQ(shell->next_fit_generation("hud"), 1u);
  EXPECT_EQ(shell->next_fit_generation("hud"), 2u);
  EXPECT_FALSE(shell->is_current_fit("hud", 1));
  EXPECT_TRUE(shell->is_current_fit("hud", 2));
  shell->note_hop("hud", 3);
  EXPECT_FALSE(shell->clear_hop("hud", 4));
  EXPECT_TRUE(shell->clear_hop("hud", 3));
  EXPECT_FALSE(shell->clear_hop("hud", 3));
}

}  // namespace
}  // namespace orvane::hud
