#include <gtest/gtest.h>

#include <thread>

#include <orvane/testkit/temp_dir.hpp>
#include "cursor/registry.hpp"
#include "cursor/sprites.hpp"
#include "orvane/base/fs.hpp"
#include "platform/cursor/cursor.hpp"

namespace orvane::cursor {
namespace {

// A cursor of `w` x `h` pixels, opaque where `fill(x, y)` says.
template <class F>
SystemCursor made_cursor(std::uint32_t w, std::uint32_t h, F fill, double scale = 1.0) {
  SystemCursor c;
  c.width = w;
  c.height = h;
  c.scale = scale;
  c.size_pt = {double(w), double(h)};
  c.pixels.assign(std::size_t(w) * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (fill(x, y)) {
        auto* p = &c.pixels[(std::size_t(y) * w + x) * 4];
        p[0] = 10;
        p[3] = 255;
      }
    }
  }
  return c;
}
SystemCursor numbered_cursor(std::uint32_t n) {
  return made_cursor(8, 8, [n](std::uint32_t x, std::uint32_t y) {
    return ((n >> ((y * 8 + x) % 20)) & 1) != 0 || x == y;
  });
}

platform::CursorPicture picture_of(const SystemCursor& c) {
  return platform::CursorPicture{c.pixels, c.width, c.height, c.hot_x, c.hot_y, ""};
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing of the machine's own display is read: the standard names come from here.
    static const bool once = [] {
      set_cursor_service(std::make_shared<platform::MemoryCursorService>());
      return true;
    }();
    (void)once;
  }
  testkit::TempDir dir;
};

TEST_F(RegistryTest, ShapeKeys) {
  const SystemCursor a = numbered_cursor(5);
  SystemCursor moved = a;
  moved.hot_x += 0.001;
  const std::string key = shape_key(a);
  EXPECT_EQ(key.size(), 13u);
  EXPECT_EQ(key[0], 'c');
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 1), std::string::npos);
  EXPECT_EQ(shape_key(numbered_cursor(5)), key);
  EXPECT_NE(shape_key(moved), key);
}

TEST_F(RegistryTest, NormalisedSizes) {
  struct Case {
    double size_pt;
    double scale;
    std::optional<std::uint32_t> stored;
  };
  for (const Case& c : {Case{32, 1, 64}, Case{128, 1, 256}, Case{129, 1, std::nullopt},
                        Case{64, 2, 64}, Case{32, 0.01, 64}, Case{0, 1, std::nullopt}}) {
    SystemCursor cursor = made_cursor(
        32, 32, [](auto, auto) { return true; }, c.scale);
    cursor.size_pt = {c.size_pt, c.size_pt};
    auto n = normalise_cursor_picture(cursor, {});
    ASSERT_EQ(n.has_value(), c.stored.has_value()) << c.size_pt;
    if (!n) continue;
    EXPECT_EQ(n->width, *c.stored);
    EXPECT_EQ(n->height, *c.stored);
    EXPECT_EQ(n->pixels.size(), std::size_t(*c.stored) * *c.stored * 4);
  }
  CursorRegistry memory;
  SystemCursor big = made_cursor(4, 4, [](auto, auto) { return true; });
  big.size_pt = {129, 10};
  EXPECT_FALSE(memory.register_shape(big));
  big.size_pt = {128, 10};
  EXPECT_TRUE(memory.register_shape(big));
}

TEST_F(RegistryTest, Resampling) {
  const std::vector<std::uint8_t> two{0, 0, 0, 0, 255, 255, 255, 255};
  auto wide = resample_rgba_bilinear(two, 2, 1, 4, 1);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, (std::vector<std::uint8_t>{0, 0, 0, 0, 64, 64, 64, 64, 191, 191, 191, 191, 255,
                                              255, 255, 255}));
  EXPECT_EQ(*resample_rgba_bilinear(two, 2, 1, 2, 1), two);
  EXPECT_FALSE(resample_rgba_bilinear(two, 3, 1, 4, 1));
  EXPECT_FALSE(resample_rgba_bilinear(two, 2, 1, 0, 1));
}

TEST_F(RegistryTest, NamesByNearestSilhouette) {
  // 16x16 pictures: one pixel per cell. Flipping k cells of the standard "default" one.
  const SystemCursor standard =
      made_cursor(16, 16, [](std::uint32_t x, std::uint32_t y) { return x <= y; });
  const std::vector<NamedSilhouette> table{
      {"default", *alpha_silhouette(standard.pixels, 16, 16)},
      {"text",
       *alpha_silhouette(made_cursor(16, 16, [](auto x, auto) { return x == 7; }).pixels, 16, 16)}};
  for (int flipped : {0, 24, 25}) {
    const SystemCursor c = made_cursor(16, 16, [&](std::uint32_t x, std::uint32_t y) {
      const bool base = x <= y;
      return int(y * 16 + x) < flipped * 2 && (y * 16 + x) % 2 == 0 ? !base : base;
    });
    auto name = guess_cursor_name(c.pixels, 16, 16, table);
    if (flipped <= 24) {
      EXPECT_EQ(name, std::optional<std::string>("default")) << flipped;
    } else {
      EXPECT_FALSE(name) << flipped;
    }
  }
  EXPECT_FALSE(guess_cursor_name(standard.pixels, 16, 16, {}));
  EXPECT_FALSE(alpha_silhouette(standard.pixels, 17, 16));
}

TEST_F(RegistryTest, StoresPicturesAndIndex) {
  const auto folder = dir.path() / "cursors";
  ASSERT_TRUE(base::ensure_dir(folder).ok());
  CursorRegistry reg(folder);
  const SystemCursor c = made_cursor(32, 32, [](auto x, auto y) { return x < y; });
  auto key = reg.register_shape(c);
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::filesystem::exists(folder / (*key + ".png")));
  auto png = reg.read_shape_file(*key);
  ASSERT_TRUE(png);
  auto index = json::parse(base::read_file(folder / "index.json").value()).value();
  EXPECT_EQ(index["schema"], "orvane/cursors@1");
  EXPECT_EQ(index["entries"][*key]["size_pt"], json::Value::array({32.0, 32.0}));
  EXPECT_FALSE(reg.read_shape_file("../index"));

  CursorRegistry again(folder);
  again.load_index();
  EXPECT_EQ(again.lookup(*key), reg.lookup(*key));

  // Captured sprites come from the stored picture with the registry's box and hotspot.
  auto sprite = sprite_for_shape(reg, *key, "captured");
  ASSERT_TRUE(sprite);
  EXPECT_TRUE(sprite->captured);
}

TEST_F(RegistryTest, DamagedIndexStartsEmpty) {
  const auto folder = dir.path();
  struct Case {
    std::string text;
    std::size_t entries;
  };
  for (
      const Case& c :
      {Case{R"({"entries": []})", 0}, Case{"not json", 0},
       Case{R"({"entries": {"c000000000000": {"size_pt": [1, 2, 3], "hotspot": [0, 0]}}})", 0},
       Case{
           R"({"entries": {"c000000000000": {"name": null, "size_pt": [1, 2], "hotspot": [0, 0], "x": 1}}})",
           1},
       Case{
           R"({"entries": {"c000000000000": {"size_pt": [1, 2], "size_pt": [1, 2], "hotspot": [0, 0]}}})",
           0}}) {
    ASSERT_TRUE(base::write_file_atomically(folder / "index.json", c.text).ok());
    CursorRegistry reg(folder);
    reg.load_index();
    EXPECT_EQ(reg.size(), c.entries) << c.text;
  }
}

TEST_F(RegistryTest, ConcurrentRegistrationsKeepEveryIndexEntry) {
  const auto folder = dir.path();
  CursorRegistry reg(folder);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 8; ++t) {
    threads.emplace_back([&reg, t] {
      for (std::uint32_t i = 0; i < 4; ++i)
        (void)reg.register_shape(numbered_cursor(t * 4 + i + 1));
    });
  }
  for (auto& t : threads) t.join();
  auto index = json::parse(base::read_file(folder / "index.json").value()).value();
  EXPECT_EQ(index["entries"].size(), reg.size());
  EXPECT_EQ(reg.size(), 32u);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary file was left behind";
  }
}

TEST_F(RegistryTest, MemoryOnlyAndFull) {
  CursorRegistry reg;
  auto first = reg.register_shape(numbered_cursor(0));
  ASSERT_TRUE(first);
  EXPECT_TRUE(reg.lookup(*first));
  EXPECT_FALSE(reg.read_shape_file(*first));
  for (std::uint32_t n = 1; reg.size() < kMaxCursorShapes; ++n) {
    SystemCursor c = numbered_cursor(n);
    c.hot_x = n;
    ASSERT_TRUE(reg.register_shape(c));
  }
  SystemCursor extra = numbered_cursor(0);
  extra.hot_y = 3;
  EXPECT_FALSE(reg.register_shape(extra));
  EXPECT_EQ(reg.register_shape(numbered_cursor(0)), first);
}

TEST_F(RegistryTest, PollingReadsThePictureOnlyAfterAChange) {
  platform::MemoryCursorService service;
  service.set_cursor_size(32);
  CursorRegistry reg;
  CursorShapePoll poll;

  auto answer = poll_cursor_shape(poll, reg, service);
  EXPECT_TRUE(answer.changed);  // first poll, even with nothing showing
  EXPECT_FALSE(answer.now);

  const SystemCursor c = made_cursor(16, 16, [](auto x, auto y) { return x <= y; });
  service.set_cursor(picture_of(c));
  answer = poll_cursor_shape(poll, reg, service);
  ASSERT_TRUE(answer.changed);
  ASSERT_TRUE(answer.now);
  EXPECT_EQ(answer.now->cursor, shape_key(c));
  const auto reads = service.picture_reads();
  answer = poll_cursor_shape(poll, reg, service);
  EXPECT_FALSE(answer.changed);
  EXPECT_EQ(service.picture_reads(), reads);

  // Without a signature every poll reads, but an equal shape is still unchanged.
  service.set_serial_known(false);
  EXPECT_FALSE(poll_cursor_shape(poll, reg, service).changed);
  EXPECT_EQ(service.picture_reads(), reads + 1);

  // A transparent cursor shows no shape.
  service.set_serial_known(true);
  service.set_cursor(picture_of(made_cursor(4, 4, [](auto, auto) { return false; })));
  answer = poll_cursor_shape(poll, reg, service);
  EXPECT_TRUE(answer.changed);
  EXPECT_FALSE(answer.now);
}

TEST_F(RegistryTest, SystemCursorScales) {
  platform::MemoryCursorService service;
  service.set_dpi_scale(2.0);
  service.set_cursor_size(48);
  platform::CursorPicture p = picture_of(made_cursor(48, 48, [](auto, auto) { return true; }));
  service.set_cursor(p);
  auto unnamed = read_system_cursor(service);
  ASSERT_TRUE(unnamed);
  EXPECT_DOUBLE_EQ(unnamed->size_pt[0], 24);
  EXPECT_DOUBLE_EQ(unnamed->scale, 0.75);  // (48 / 2) / 32
  p.name = "left_ptr";
  service.set_cursor(p);
  auto standard = read_system_cursor(service);
  ASSERT_TRUE(standard);
  EXPECT_DOUBLE_EQ(standard->size_pt[0], 36);  // times 48 / 32
  EXPECT_DOUBLE_EQ(standard->scale, 1.125);
}

TEST_F(RegistryTest, ShowingJson) {
  struct Case {
    Showing showing;
    std::string json;
  };
  for (const Case& c :
       {Case{{"c1", std::nullopt, 1.0000005}, R"({"cursor":"c1"})"},
        Case{{"c1", "text", 1.5}, R"({"cursor":"c1","name":"text","scale":1.5})"}}) {
    EXPECT_EQ(json::write(showing_to_json(c.showing)), c.json);
  }
  EXPECT_EQ(json::write(showing_to_json(std::nullopt)), R"({"cursor":null})");
}

TEST_F(RegistryTest, TexturesAndCatalog) {
  CursorRegistry reg;
  const SystemCursor c = made_cursor(16, 16, [](auto x, auto y) { return x <= y; });
  auto unnamed = reg.register_shape(c);
  ASSERT_TRUE(unnamed);

  struct Case {
    std::optional<std::string> shape;
    std::string texture;
    std::size_t kind;  // index into TextureChoice
  };
  for (const Case& k : {Case{std::nullopt, "arrowhead", 3}, Case{std::nullopt, "acme/star", 3},
                        Case{std::nullopt, "../star", 2}, Case{*unnamed, "red", 1},
                        Case{*unnamed, "captured", 1}, Case{"c000000000000", "red", 2}}) {
    EXPECT_EQ(resolve_cursor_texture(reg, k.shape, k.texture).index(), k.kind) << k.texture;
  }
  // A texture that is no plugin cursor and no colour draws in black.
  EXPECT_EQ(sprite_for_shape(reg, std::nullopt, "../star")->png,
            procedural_sprite("black", "default")->png);

  platform::MemoryCursorService hidden;
  auto names = [](const Catalog& cat) {
    std::vector<std::string> ids;
    for (const auto& t : cat.textures) ids.push_back(t.id);
    return ids;
  };
  const std::vector<std::string> colours{"black", "white", "amber",    "red",
                                         "green", "blue",  "arrowhead"};
  EXPECT_EQ(names(cursor_texture(reg, &hidden, std::nullopt, std::nullopt)), colours);
  EXPECT_TRUE(cursor_texture(reg, &hidden, std::nullopt, "captured").textures.empty());
  platform::MemoryCursorService showing;
  showing.set_cursor(picture_of(c));
  auto with_captured = cursor_texture(reg, &showing, std::nullopt, std::nullopt);
  ASSERT_EQ(with_captured.textures.size(), 8u);
  EXPECT_EQ(with_captured.textures[0].id, "captured");
  EXPECT_EQ(with_captured.textures[0].label, "As captured");
  ASSERT_TRUE(with_captured.textures[0].sprite);
  EXPECT_TRUE(with_captured.textures[0].sprite->captured);
  for (const auto& t : with_captured.textures) EXPECT_TRUE(t.sprite) << t.id;
}

}  // namespace
}  // namespace orvane::cursor
