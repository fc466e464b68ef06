#include <gtest/gtest.h>

#include <fstream>

#include <orvane/testkit/temp_dir.hpp>
#include "cursor/hide.hpp"
#include "cursor/pointer_sprites.hpp"
#include "cursor/sprites.hpp"
#include "cursor/track.hpp"
#include "native_surfaces/pointer_config.hpp"
#include "native_surfaces/pointer_plugins_memory.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "platform/cursor/cursor.hpp"

namespace orvane::cursor {
namespace {

TEST(PointerRecordTest, KeepsMovesOfAPixelOrMore) {
  PointerRecord r;
  r.push(0.0, 10.2, 10.2);
  r.push(0.1, 10.9, 10.9);
  r.push(0.2, 11.3, 10.0);
  r.push(-3, 40, 40);
  EXPECT_EQ(r.rows, (std::vector<PointerRow>{{0, 10, 10}, {200, 11, 10}, {0, 40, 40}}));

  PointerRecord d;
  d.rows = {{0, 10, 20}, {33, 12, 20}, {66, 12, 25}};
  EXPECT_EQ(
      mouse_track_json(d, 1920, 1080),
      R"({"schema":"orvane/track.mouse@1","space":"frame_px","size_px":[1920,1080],"encoding":"delta-triples","count":3,"samples":[0,10,20,33,2,0,33,0,5]})");
  EXPECT_FALSE(mouse_track_json(PointerRecord{}, 10, 10));
}

TEST(PointerRecordTest, HoldsAtMostTheLimit) {
  PointerRecord r;
  for (std::size_t i = 0; i <= kMaxPointerRows; ++i) r.push(0, double(i), 0);
  EXPECT_EQ(r.rows.size(), kMaxPointerRows);
  EXPECT_TRUE(r.full_reported);
  EXPECT_EQ(r.rows.back().x, std::int32_t(kMaxPointerRows - 1));
}

struct Rows {
  std::vector<json::Value> rows;
};

CursorSampler sampler_into(Rows& out) {
  CursorSampler s;
  s.source_origin = {100, 100};
  s.source_size = {200, 100};
  s.frame_size = {400, 200};
  s.cursor_track = [&out](std::string_view kind, std::string_view schema, double, json::Value row) {
    EXPECT_EQ(kind, "cursor");
    EXPECT_EQ(schema, "orvane/track.cursor@1");
    out.rows.push_back(std::move(row));
  };
  return s;
}

TEST(CursorTrackTest, SamplesInsideTheSourceAndWritesRowsOnChange) {
  platform::MemoryCursorService service;
  CursorRegistry reg;
  Rows out;
  CursorSampler s = sampler_into(out);

  struct Case {
    std::pair<int, int> at;
    std::size_t kept;
  };
  for (const Case& c :
       {Case{{300, 150}, 0}, Case{{100, 150}, 1}, Case{{99, 150}, 1}, Case{{100, 100}, 2}}) {
    service.set_pointer(c.at);
    sample_cursor_track(s, reg, service);
    EXPECT_EQ(s.pointer_record->rows.size(), c.kept) << c.at.first;
  }
  EXPECT_EQ(s.pointer_record->rows.back(), (PointerRow{0, 0, 0}));
  // The first sample writes a row ("cursor": null: no shape shows); nothing changes after.
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(json::write(out.rows[0]), R"({"cursor":null})");

  *s.pointer_style = "laser";
  sample_cursor_track(s, reg, service);
  ASSERT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(json::write(out.rows[1]), R"({"cursor":null,"kind":"laser"})");
  sample_cursor_track(s, reg, service);
  EXPECT_EQ(out.rows.size(), 2u);

  s.cursor_rows->store(kMaxCursorRows);
  *s.pointer_style = "os";
  sample_cursor_track(s, reg, service);
  EXPECT_EQ(out.rows.size(), 2u);
  EXPECT_EQ(*s.last_style, "laser");

  s.active = 0;
  service.set_pointer(std::pair{250, 150});
  sample_cursor_track(s, reg, service);
  EXPECT_EQ(s.pointer_record->rows.size(), 2u);
}

struct FakeHide {
  bool runtime = true;
  int hides = 0, shows = 0, parks = 0;
  std::function<bool()> parked;
};

void use_fake(FakeHide& f) {
  set_cursor_hide_backend(CursorHideBackend{[&f]() -> Status {
                                              if (!f.runtime) return fail("no XFixes");
                                              return {};
                                            },
                                            [&f](bool hidden) -> Status {
                                              (hidden ? f.hides : f.shows)++;
                                              return {};
                                            },
                                            [&f](std::function<bool()> parked) -> Status {
                                              ++f.parks;
                                              f.parked = std::move(parked);
                                              return {};
                                            }});
}

TEST(CursorHideTest, ReasonsHideOnceAndParkWhileCrossedOff) {
  FakeHide f;
  use_fake(f);
  struct Step {
    HideReason reason;
    bool on;
    bool hidden;
    bool parked;
    int hides;
    int shows;
  };
  for (const Step& s : {Step{HideReason::host_drawing, true, true, false, 1, 0},
                        Step{HideReason::crossed_off, true, true, true, 1, 0},
                        Step{HideReason::host_drawing, false, true, true, 1, 0},
                        Step{HideReason::crossed_off, false, false, false, 1, 1},
                        Step{HideReason::crossed_off, true, true, true, 2, 1},
                        Step{HideReason::crossed_off, false, false, false, 2, 2}}) {
    set_cursor_hide_reason(s.reason, s.on);
    EXPECT_EQ(system_cursor_hidden(), s.hidden);
    EXPECT_EQ(pointer_parked(), s.parked);
    // The parking thread starts with the first crossing off and follows the flag after.
    EXPECT_EQ(f.parked != nullptr, f.parks == 1);
    if (f.parked) {
      EXPECT_EQ(f.parked(), s.parked);
    }
    EXPECT_EQ(f.hides, s.hides);
    EXPECT_EQ(f.shows, s.shows);
  }
  EXPECT_EQ(f.parks, 1);  // one parking thread, reused
  EXPECT_EQ(cursor_hide_reasons(), 0);
}

TEST(CursorHideTest, WithoutHidingTheCursorStaysButParkingGoesOn) {
  FakeHide f;
  f.runtime = false;
  use_fake(f);
  EXPECT_FALSE(set_system_cursor_hidden(true));
  set_cursor_hide_reason(HideReason::crossed_off, true);
  EXPECT_TRUE(pointer_parked());
  EXPECT_FALSE(system_cursor_hidden());
  EXPECT_EQ(f.hides, 0);
  set_cursor_hide_reason(HideReason::crossed_off, false);
  EXPECT_EQ(cursor_hide_reasons(), 0);
}

void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(PointerSpriteKeyTest, KeysFollowTheTreeFourLevelsDown) {
  testkit::TempDir root;
  EXPECT_EQ(pointer_sprite_key("laser", root.path(), "", {}), "laser");
  EXPECT_EQ(pointer_sprite_key("", root.path(), "", {}), "");
  EXPECT_EQ(pointer_sprite_key("acme/star", std::nullopt, R"({"acme/star":{"size":2},"other/x":1})",
                               {"acme"}),
            R"(acme/star||{"size":2}|true)");
  EXPECT_EQ(pointer_sprite_key("acme/star", std::nullopt, "", {"other"}), "acme/star|||false");

  const auto four = root.path() / "a/b/c/d/file.txt";
  const auto five = root.path() / "a/b/c/d/e/file.txt";
  write_text(four, "1");
  write_text(five, "1");
  const std::string before = pointer_sprite_key("acme/star", root.path(), "", {});
  write_text(five, "longer content");
  EXPECT_EQ(pointer_sprite_key("acme/star", root.path(), "", {}), before);
  write_text(four, "longer content");
  EXPECT_NE(pointer_sprite_key("acme/star", root.path(), "", {}), before);
}

TEST(PointerSpriteKeyTest, IconsStayInsideTheirPluginFolder) {
  testkit::TempDir root;
  const auto plugin = root.path() / "acme";
  write_text(plugin / "icons/star.png", "not a png");
  write_text(root.path() / "secret.png", "x");
  std::filesystem::create_symlink(root.path() / "secret.png", plugin / "link.png");
  struct Case {
    std::string icon;
    bool accepted;
  };
  for (const Case& c :
       {Case{"icons/star.png", true}, Case{"icons/../icons/star.png", true},
        Case{"../secret.png", false}, Case{(root.path() / "secret.png").string(), false},
        Case{"link.png", false}, Case{"", false}, Case{".", false}}) {
    EXPECT_EQ(resolve_plugin_icon(plugin, c.icon).ok(), c.accepted) << c.icon;
  }
  EXPECT_FALSE(load_cursor_icon_file("acme/star", plugin, "../secret.png", {20, 20}, {0, 0}));
  EXPECT_FALSE(load_cursor_icon_file("acme/star", plugin, "icons/star.png", {20, 20}, {0, 0}));
}

}  // namespace
}  // namespace orvane::cursor

namespace orvane::cursor {
namespace {

TEST(PluginSpritesTest, RenderedOncePerKeyAndIconsFallBackOnlyToVisibleSprites) {
  int renders = 0;
  wiring::ScopedFill render(
      slots::pointer_sprite_renderer,
      [&](std::string_view style, double x, double y, double scale, double, double,
          const SpriteBackdrop* backdrop) -> std::optional<PointerSpriteImage> {
        EXPECT_EQ(backdrop, nullptr);
        ++renders;
        EXPECT_EQ(x, 352);
        EXPECT_EQ(y, 352);
        EXPECT_DOUBLE_EQ(scale, 4.4);
        PointerSpriteImage tile{std::vector<std::uint8_t>(64 * 64 * 4, 0), 320, 320, 64};
        const std::uint8_t alpha = style == "acme/faint" ? 8 : 255;
        for (int y0 = 32; y0 < 42; ++y0) {
          for (int x0 = 32; x0 < 52; ++x0) tile.rgba[(y0 * 64 + x0) * 4 + 3] = alpha;
        }
        return tile;
      });
  wiring::ScopedFill icons(
      slots::cursor_icon_loader, [](std::string_view ref) -> std::optional<CursorIcon> {
        if (ref != "acme/iconic") return std::nullopt;
        return CursorIcon{std::vector<std::uint8_t>(4 * 4 * 4, 255), 4, 4, {20, 40}, {-2, -4}};
      });

  auto star = plugin_sprite("acme/star");
  ASSERT_TRUE(star);
  EXPECT_DOUBLE_EQ(star->box[0], 20.0 / 88);
  EXPECT_DOUBLE_EQ(star->box[1], 10.0 / 88);
  EXPECT_DOUBLE_EQ(star->hotspot[0], 0.0);
  EXPECT_TRUE(plugin_sprite("acme/star"));
  EXPECT_EQ(renders, 1);

  EXPECT_TRUE(plugin_icon_sprite("acme/star"));  // no icon: the visible sprite
  EXPECT_FALSE(plugin_icon_sprite("acme/faint"));
  auto iconic = plugin_icon_sprite("acme/iconic");
  ASSERT_TRUE(iconic);
  EXPECT_EQ(iconic->box, (std::array<double, 2>{1, 2}));
  EXPECT_EQ(iconic->hotspot, (std::array<double, 2>{0.1, 0.1}));

  const json::Value answer = cursor_icons({"acme/iconic", "laser", "arrowhead"});
  EXPECT_TRUE(answer.contains("acme/iconic"));
  EXPECT_TRUE(answer.contains("arrowhead"));
  EXPECT_FALSE(answer.contains("laser"));
}

}  // namespace
}  // namespace orvane::cursor

namespace orvane::cursor {
namespace {

// The process-wide pointer configuration and renderer for one test, put back afterwards.
struct PluginRig {
  std::shared_ptr<native_surfaces::MemoryPointerPlugins> plugins =
      std::make_shared<native_surfaces::MemoryPointerPlugins>();
  PluginRig(std::optional<native_surfaces::PluginsRoot> root, std::string_view disabled) {
    native_surfaces::init_pointer_config(std::move(root), "", disabled);
    native_surfaces::slots::pointer_plugins.fill([p = plugins] { return p; });
  }
  ~PluginRig() {
    native_surfaces::slots::pointer_plugins.clear();
    native_surfaces::init_pointer_config(std::nullopt, "", "[]");
  }
};

TEST(PointerSpritesTest, BuiltInStylesAreDrawnWithoutLookingThroughThePluginsFolder) {
  EXPECT_FALSE(render_pointer_sprite("laser", 352, 352, 4.4, 1, 1));  // no renderer
  testkit::TempDir root;
  PluginRig rig(native_surfaces::PluginsRoot{root.path(), 0}, "[]");
  auto laser = render_pointer_sprite("laser", 352, 352, 4.4, 1, 1);
  ASSERT_TRUE(laser);
  EXPECT_EQ(rig.plugins->shared->discovers, 0);
  EXPECT_EQ(laser->side, 36u);  // the stand-in draws ceil(2 x 4 x 4.4) pixels a side
  EXPECT_EQ(laser->x, 334);     // floor(352 - 17.6)
  EXPECT_EQ(laser->rgba.size(), 36u * 36 * 4);
  ASSERT_TRUE(render_pointer_sprite("acme/star", 352, 352, 4.4, 1, 1));
  EXPECT_EQ(rig.plugins->shared->discovers, 1);
}

TEST(PointerSpritesTest, IconsLoadFromEnabledPluginsOnlyAndStayInTheirFolder) {
  testkit::TempDir root;
  const auto plugin = root.path() / "acme";
  std::filesystem::create_directories(plugin / "icons");
  auto png = pixels::encode_png(std::vector<std::uint8_t>(2 * 3 * 4, 200), 2, 3);
  ASSERT_TRUE(png.ok());
  {
    std::ofstream out(plugin / "icons/star.png", std::ios::binary);
    out << png.value();
  }
  auto entry = [&](std::string ref, std::optional<std::string> icon) {
    native_surfaces::DiscoveredCursor c;
    c.reference = std::move(ref);
    c.plugin_dir = plugin;
    c.icon = std::move(icon);
    c.icon_size_pt = {20, 30};
    c.icon_offset_pt = {-1, -2};
    return c;
  };
  PluginRig rig(native_surfaces::PluginsRoot{root.path(), 0}, R"(["off"])");
  rig.plugins->shared->found = {entry("acme/star", "icons/star.png"), entry("acme/out", "../x.png"),
                                entry("acme/bare", std::nullopt),
                                entry("off/star", "icons/star.png")};
  auto icon = load_cursor_icon("acme/star");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 3u);
  EXPECT_EQ(icon->size_pt[1], 30);
  EXPECT_EQ(icon->offset_pt[0], -1);
  for (const char* ref : {"acme/out", "acme/bare", "off/star", "acme/none"}) {
    EXPECT_FALSE(load_cursor_icon(ref)) << ref;
  }
}

}  // namespace
}  // namespace orvane::cursor
