// Blank canvases: sizing, reuse, titles and the colour parser.
#include <gtest/gtest.h>

#include "capture_editor/canvas.hpp"
#include "capture_window/capture_windows.hpp"
#include "captures/store.hpp"
#include "commands/shared_objects.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::capture_edit {
namespace {

struct CanvasDesk {
  explicit CanvasDesk(std::optional<double> scale = 1.5) {
    store = std::make_shared<captures::CaptureStore>(
        captures::CaptureStore::open(tmp.path(), "1.0.0").value());
    CanvasDisplays d;
    d.source_under_pointer = [] { return std::optional<std::string>("display:7"); };
    d.display_bounds = [](std::string_view s) -> std::optional<base::RealRect> {
      if (s != "display:7") return std::nullopt;
      return base::RealRect{100, 0, 2560, 1440};
    };
    d.scale_at = [this, scale](double x, double y) {
      asked_at = {x, y};
      return scale;
    };
    registry = std::make_shared<CanvasRegistry>(std::move(d));
    windows = capture_window::load_capture_windows(tmp.path());
    state.manage(commands::shared::capture_store, store);
    state.manage(commands::shared::canvas_registry, registry);
    state.manage(commands::shared::capture_window_state, windows);
  }
  testkit::TempDir tmp;
  std::shared_ptr<captures::CaptureStore> store;
  std::shared_ptr<CanvasRegistry> registry;
  std::shared_ptr<capture_window::CaptureWindows> windows;
  commands::SharedState state;
  std::array<double, 2> asked_at{};
};

TEST(Canvas, NewCanvasIsSizedToTheMonitorUnderThePointerAndReused) {
  CanvasDesk desk;
  ASSERT_TRUE(new_canvas_capture(desk.state).ok());
  auto entries = desk.registry->entries();
  ASSERT_EQ(entries.size(), 1u);
  const CanvasEntry first = entries[0];
  EXPECT_EQ(first.width, 3840u);
  EXPECT_EQ(first.height, 2160u);
  EXPECT_EQ(first.scale, 1.5);
  EXPECT_EQ(first.source, "display:7");
  EXPECT_EQ(first.background, "#ffffff");
  EXPECT_EQ(first.title, "");
  EXPECT_EQ(desk.asked_at, (std::array<double, 2>{1380, 720}));
  EXPECT_TRUE(first.id.starts_with("capture-"));
  auto label = desk.windows->window_for(first.id);
  ASSERT_TRUE(label);
  auto item = desk.windows->item_of(*label);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, "image");
  EXPECT_EQ(item->src, "");
  EXPECT_EQ(item->placeholder, first.id.substr(first.id.rfind('-') + 1));

  // Open and untouched: brought forward, nothing new.
  ASSERT_TRUE(new_canvas_capture(desk.state).ok());
  EXPECT_EQ(desk.registry->entries().size(), 1u);

  // Drawn on: a second canvas.
  desk.windows->record_dirty(*label, true);
  ASSERT_TRUE(new_canvas_capture(desk.state).ok());
  ASSERT_EQ(desk.registry->entries().size(), 2u);
  const std::string second = desk.registry->entries()[1].id;
  EXPECT_NE(second, first.id);

  // Closed without saving: the second is reopened with its title (the first is still open
  // with changes).
  ASSERT_TRUE(set_canvas_title(desk.state, second, "  Plan  "));
  desk.windows->close(*desk.windows->window_for(second));
  ASSERT_TRUE(new_canvas_capture(desk.state).ok());
  EXPECT_EQ(desk.registry->entries().size(), 2u);
  auto reopened = desk.windows->window_for(second);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(desk.windows->item_of(*reopened)->title, "Plan");
}

TEST(Canvas, WithoutAScaleTheCanvasTakesTheDisplaysPixels) {
  CanvasDesk desk(std::nullopt);
  ASSERT_TRUE(new_canvas_capture(desk.state).ok());
  EXPECT_EQ(desk.registry->entries()[0].width, 2560u);
  EXPECT_EQ(desk.registry->entries()[0].height, 1440u);
  EXPECT_EQ(desk.registry->entries()[0].scale, 1.0);
}

TEST(Canvas, RefusalsChangeNothing) {
  commands::SharedState empty;
  EXPECT_EQ(new_canvas_capture(empty).error_text(), "the captures store is not up yet");
  CanvasDesk desk;
  commands::SharedState no_registry;
  no_registry.manage(commands::shared::capture_store, desk.store);
  EXPECT_EQ(new_canvas_capture(no_registry).error_text(), "canvas state is not up yet");

  CanvasDisplays nowhere;
  nowhere.source_under_pointer = [] { return std::optional<std::string>(); };
  commands::SharedState s1;
  s1.manage(commands::shared::capture_store, desk.store);
  s1.manage(commands::shared::canvas_registry, std::make_shared<CanvasRegistry>(nowhere));
  EXPECT_EQ(new_canvas_capture(s1).error_text(), "no display to size a canvas to");

  CanvasDisplays unknown;
  unknown.source_under_pointer = [] { return std::optional<std::string>("display:9"); };
  unknown.display_bounds = [](std::string_view) { return std::optional<base::RealRect>(); };
  auto reg = std::make_shared<CanvasRegistry>(unknown);
  commands::SharedState s2;
  s2.manage(commands::shared::capture_store, desk.store);
  s2.manage(commands::shared::canvas_registry, reg);
  EXPECT_EQ(new_canvas_capture(s2).error_text(), "no rect for display:9");
  EXPECT_TRUE(reg->entries().empty());
}

TEST(Canvas, TitlesAndAbandoning) {
  CanvasDesk desk;
  EXPECT_FALSE(set_canvas_title(desk.state, "capture-x", "t"));
  desk.registry->append(CanvasEntry{"c-1", "display:1"});
  desk.registry->append(CanvasEntry{"c-2", "display:1"});
  desk.registry->append(CanvasEntry{"c-1", "display:2"});
  EXPECT_TRUE(set_canvas_title(desk.state, "c-1", "\t Harbour \n"));
  EXPECT_EQ(canvas_entry(desk.state, "c-1")->title, "Harbour");
  EXPECT_EQ(canvas_entry(desk.state, "c-1")->source, "display:1");
  abandon_canvas(desk.state, "c-9");
  EXPECT_EQ(desk.registry->entries().size(), 3u);
  abandon_canvas(desk.state, "c-1");
  ASSERT_EQ(desk.registry->entries().size(), 1u);
  EXPECT_EQ(desk.registry->entries()[0].id, "c-2");
}

TEST(Canvas, HexColours) {
  using Rgb = std::array<std::uint8_t, 3>;
  struct Case {
    const char* text;
    std::optional<Rgb> rgb;
  };
  const Case cases[] = {
      {"#ffffff", Rgb{255, 255, 255}},
      {"  #fff \t", Rgb{255, 255, 255}},
      {"#fa0", Rgb{255, 170, 0}},
      {"#1A2b3C", Rgb{0x1A, 0x2B, 0x3C}},
      {"ffffff", std::nullopt},
      {"#ffff", std::nullopt},
      {"#fffffg", std::nullopt},
      {"#ff\xc3\xa9" "ff", std::nullopt},
      {"#ffffffff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_colour(c.text), c.rgb) << c.text;
}

}  // namespace
}  // namespace orvane::capture_edit
