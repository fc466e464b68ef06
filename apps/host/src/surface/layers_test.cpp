#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/shell/memory/memory_shell.hpp"
#include "platform/surface_stack/surface_stack.hpp"
#include "surface/layers.hpp"

namespace orvane::surface {
namespace {

using platform::MemorySurfaceStacking;

TEST(SurfaceLayers, KeysStackHighestFirstAndEqualKeysInRegistrationOrder) {
  auto stack = std::make_shared<MemorySurfaceStacking>();
  for (std::uint32_t w : {1u, 2u, 3u, 4u, 99u}) stack->add_window(w);
  SurfaceLayerRegistry layers(stack);
  layers.register_layer(1, 25);
  layers.register_layer(2, 1000);
  layers.register_layer(3, 26);
  layers.register_layer(4, 25);
  EXPECT_EQ(layers.order(), (std::vector<std::uint32_t>{2, 3, 1, 4}));
  EXPECT_EQ(stack->order(), (std::vector<std::uint32_t>{2, 3, 1, 4, 99}));

  // The same key again restacks nothing.
  const auto restacks = stack->restacks().size();
  layers.register_layer(3, 26);
  EXPECT_EQ(stack->restacks().size(), restacks);
  // A new key keeps the entry's place among equals.
  layers.register_layer(1, 1000);
  EXPECT_EQ(layers.order(), (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

// Counts the questions whether a window exists, each a round trip to the display server on X11.
class CountingStacking : public MemorySurfaceStacking {
 public:
  bool exists(std::uint32_t window) override {
    ++asked;
    return MemorySurfaceStacking::exists(window);
  }
  int asked = 0;
};

TEST(SurfaceLayers, GoneWindowsAreDroppedAndOrderBelowTakesTheAnchorsKey) {
  auto stack = std::make_shared<CountingStacking>();
  for (std::uint32_t w : {1u, 2u, 3u, 4u}) stack->add_window(w);
  SurfaceLayerRegistry layers(stack);
  layers.register_layer(1, 25);
  layers.register_layer(2, 25);
  layers.register_layer(3, 1000);
  layers.order_below(3, 1);
  EXPECT_EQ(layers.order(), (std::vector<std::uint32_t>{1, 3, 2}));
  layers.order_below(3, 3);  // against itself: nothing
  layers.order_below(3, 42);  // against an unregistered window: nothing
  EXPECT_EQ(layers.order(), (std::vector<std::uint32_t>{1, 3, 2}));

  stack->remove_window(2);
  layers.register_layer(4, 26);
  EXPECT_EQ(layers.order(), (std::vector<std::uint32_t>{4, 1, 3}));
  // The gone window was found by the restack, not asked about window by window by the
  // caller (often the main loop).
  EXPECT_EQ(stack->asked, 0);
}

TEST(SurfaceLayers, AWindowMadeAnewTakesItsPlaceAndKeyUnderItsNewId) {
  auto stack = std::make_shared<MemorySurfaceStacking>();
  for (std::uint32_t w : {1u, 2u, 3u, 7u}) stack->add_window(w);
  SurfaceLayerRegistry layers(stack);
  layers.register_layer(1, 26);
  layers.register_layer(2, 26);
  layers.register_layer(3, 25);
  layers.replace_window(1, 7);
  EXPECT_EQ(layers.order(), (std::vector<std::uint32_t>{7, 2, 3}));
  const auto stacked = stack->order();
  EXPECT_EQ(std::vector<std::uint32_t>(stacked.begin(), stacked.begin() + 3),
            (std::vector<std::uint32_t>{7, 2, 3}));
  // An id not registered changes nothing.
  layers.replace_window(9, 8);
  EXPECT_EQ(layers.order(), (std::vector<std::uint32_t>{7, 2, 3}));
}

TEST(SurfaceLayers, ACoveredTopBandIsPutBackOnTop) {
  auto stack = std::make_shared<MemorySurfaceStacking>();
  for (std::uint32_t w : {1u, 2u}) stack->add_window(w);
  SurfaceLayerRegistry layers(stack);
  layers.register_layer(1, 1000);
  layers.register_layer(2, 25);
  EXPECT_FALSE(layers.raise_covered_top());
  stack->add_window(50);  // a foreign window comes on top
  stack->set_covering({50});
  EXPECT_TRUE(layers.raise_covered_top());
  EXPECT_EQ(stack->order().front(), 1u);
  EXPECT_FALSE(layers.raise_covered_top());
}

// A window the window manager raised over one of a higher key is put back below it; one
// raised among those of its own key is left there; a manager that will not take the order
// is asked for it once, and again only after a press or once the order has been asked for
// otherwise.
TEST(SurfaceLayers, AWindowRaisedOverAHigherKeyIsPutBackOnceUntilTheOrderHolds) {
  auto stack = std::make_shared<MemorySurfaceStacking>();
  for (std::uint32_t w : {1u, 2u, 3u, 99u}) stack->add_window(w);
  SurfaceLayerRegistry layers(stack);
  layers.register_layer(1, 26);  // HUDs
  layers.register_layer(2, 26);
  layers.register_layer(3, 25);  // the overlay
  ASSERT_EQ(stack->order(), (std::vector<std::uint32_t>{1, 2, 3, 99}));
  EXPECT_FALSE(layers.restore_order());

  struct Case {
    const char* what;
    std::uint32_t raised;
    bool asks;
    std::vector<std::uint32_t> after;
  };
  const Case cases[] = {
      {"a foreign window on top", 99, false, {99, 1, 2, 3}},
      {"a HUD over the other HUD", 2, false, {2, 99, 1, 3}},
      {"the overlay over the HUDs", 3, true, {1, 2, 3, 99}},
      {"the overlay over them again", 3, true, {1, 2, 3, 99}},
  };
  for (const auto& c : cases) {
    stack->raise_window(c.raised);
    const auto restacks = stack->restacks().size();
    EXPECT_EQ(layers.restore_order(), c.asks) << c.what;
    EXPECT_EQ(stack->restacks().size(), restacks + (c.asks ? 1 : 0)) << c.what;
    EXPECT_EQ(stack->order(), c.after) << c.what;
    EXPECT_FALSE(layers.restore_order()) << c.what;
  }

  // The manager keeps the overlay on top (openbox a focused full-display window).
  stack->set_kept_on_top(3);
  stack->raise_window(3);
  EXPECT_TRUE(layers.restore_order());
  ASSERT_EQ(stack->order().front(), 3u);
  const auto restacks = stack->restacks().size();
  for (int turn = 0; turn < 5; ++turn) EXPECT_FALSE(layers.restore_order());
  EXPECT_EQ(stack->restacks().size(), restacks);
  // A press began: the manager may have raised a window on it after the order was back.
  EXPECT_TRUE(layers.restore_order(true));
  EXPECT_FALSE(layers.restore_order());
  // The order asked for otherwise (the overlay handed the keyboard back) and taken.
  stack->set_kept_on_top(std::nullopt);
  layers.restack();
  EXPECT_EQ(stack->order(), (std::vector<std::uint32_t>{1, 2, 3, 99}));
  stack->raise_window(3);
  EXPECT_TRUE(layers.restore_order());
  EXPECT_EQ(stack->order(), (std::vector<std::uint32_t>{1, 2, 3, 99}));
}

TEST(SurfacePlacement, RectanglesRoundHalvesAwayFromZeroAndSaturate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    base::RealRect in;
    PlacedRect out;
  };
  const Case cases[] = {
      {{2.5, -2.5, 10.4, 10.5}, {3, -3, 10, 11}},
      {{0, 0, -5, 1e12}, {0, 0, 0, 4294967295u}},
      {{-1e12, 1e12, 1, 1}, {std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max(), 1, 1}},
      {{nan, nan, nan, nan}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(placed_rect(c.in), c.out);

  platform::shell::WindowOptions o;
  o.label = "w";
  platform::shell::MemoryWindow window(o);
  place_surface_window(window, {10, 20, 300, 200});
  EXPECT_EQ(window.inner_size().value().width, 300u);
  EXPECT_EQ(window.outer_position().value(), (platform::shell::Position{10, 20}));
  const auto calls = window.calls.size();
  place_surface_window(window, {10.2, 19.7, 300.4, 199.6});  // the same once rounded
  EXPECT_EQ(window.calls.size(), calls);
}

}  // namespace
}  // namespace orvane::surface
