#include "orvane/plugin_api/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "orvane/pixels/png.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::plugin_api {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool warned(testkit::LogCapture& log, const std::string& text) {
  for (const auto& l : log.take())
    if (l.target == kManifestLog && l.message == text) return true;
  return false;
}

struct Plugin {
  testkit::TempDir dir{"orvane-plugin"};
  fs::path folder = dir.path() / "demo";
  explicit Plugin(std::string_view manifest) {
    write(folder / "manifest.json", manifest);
    write(folder / "main.js", "function draw() {}");
  }
};

TEST(PluginManifest, ReadsProvidedItems) {
  Plugin p(R"({"provides":{"frames":[
      {"id":"a","file":"main.js","loop":0,"animated":"yes","params":[
        {"key":"k","kind":"picture","value":1},{"key":"k","kind":"picture","value":2},{"key":3}]},
      {"id":"b","file":"main.js","loop":2.5,"at":1,"pointer":"x","backend":"webgpu","label":"Bee","animated":true},
      {"id":"c","file":"../../etc/passwd"},
      {"id":"d","file":"/etc/passwd"}]}})");
  auto a = read_provided_items(p.folder, "frames", "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->manifest.key, "/a");
  EXPECT_EQ(a->manifest.label, "a");
  EXPECT_FALSE(a->loop);
  EXPECT_FALSE(a->animated);
  EXPECT_EQ(a->manifest.defaults.at("k"), 2);
  EXPECT_EQ(a->manifest.picture_params, (std::vector<std::string>{"k", "k"}));
  EXPECT_EQ(a->manifest.source, "function draw() {}");
  auto b = read_provided_items(p.folder, "frames", "b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->loop, 2.5);
  EXPECT_EQ(b->at, 1);
  EXPECT_FALSE(b->pointer);
  EXPECT_TRUE(b->manifest.webgpu);
  EXPECT_EQ(b->manifest.label, "Bee");
  EXPECT_TRUE(b->animated);
  EXPECT_FALSE(read_provided_items(p.folder, "frames", "c"));
  EXPECT_FALSE(read_provided_items(p.folder, "frames", "d"));
  EXPECT_FALSE(read_provided_items(p.folder, "frames", "zz"));
  EXPECT_FALSE(read_provided_items(p.folder, "grounds", "a"));
}

TEST(PluginManifest, UnreadableManifestsWarn) {
  testkit::LogCapture log;
  testkit::TempDir dir;
  EXPECT_FALSE(load_plugin_manifest(dir.path()));
  EXPECT_TRUE(warned(log, dir.path().string() + " has no readable manifest.json"));
  write(dir.path() / "manifest.json", "{");
  EXPECT_FALSE(load_plugin_manifest(dir.path()));
  bool parse_warned = false;
  for (const auto& l : log.take())
    parse_warned |=
        l.message.rfind(dir.path().string() + " manifest.json does not parse: ", 0) == 0;
  EXPECT_TRUE(parse_warned);

  // Over the size limit, or a link out of the folder: refused before it is read.
  write(dir.path() / "manifest.json", "{\"id\":\"" + std::string(kMaxManifestBytes, 'x') + "\"}");
  EXPECT_FALSE(load_plugin_manifest(dir.path()));
  EXPECT_TRUE(warned(log, dir.path().string() +
                              " has no readable manifest.json: manifest.json holds more than the "
                              "262144 bytes a manifest may hold"));
  testkit::TempDir outside;
  write(outside.path() / "manifest.json", R"({"id":"elsewhere"})");
  fs::remove(dir.path() / "manifest.json");
  fs::create_symlink(outside.path() / "manifest.json", dir.path() / "manifest.json");
  EXPECT_FALSE(load_plugin_manifest(dir.path()));
  EXPECT_TRUE(warned(log, dir.path().string() +
                              " has no readable manifest.json: manifest.json links outside the "
                              "plugin folder"));
  EXPECT_FALSE(read_manifest_text(dir.path()).ok());

  // A FIFO in its place is refused at once instead of waiting for a writer.
  fs::remove(dir.path() / "manifest.json");
  ASSERT_EQ(::mkfifo((dir.path() / "manifest.json").c_str(), 0600), 0);
  EXPECT_FALSE(load_plugin_manifest(dir.path()));
  EXPECT_TRUE(warned(log, dir.path().string() +
                              " has no readable manifest.json: manifest.json is not a file"));
}

TEST(PluginManifest, AssetsStayInsideAndAreChecked) {
  testkit::LogCapture log;
  Plugin p(R"({"id":"demo","assets":{
      "out":{"kind":"image","file":"../secret.png"},
      "none":{"kind":"image"},
      "missing":{"kind":"image","file":"nope.png"},
      "link":{"kind":"image","file":"link.png"},
      "exact":{"kind":"Image","file":"exact.bin"},
      "big":{"kind":"image","file":"big.bin"},
      "huge":{"kind":"image","file":"huge.png"},
      "dot":{"kind":"image","file":"dot.png"},
      "cube":{"kind":"mesh","file":"bad.glb"}},
    "provides":{"frames":[{"id":"a","file":"main.js"}]}})");
  std::vector<std::uint8_t> px = {1, 2, 3, 255};
  auto png = pixels::encode_png(px, 1, 1);
  write(p.dir.path() / "secret.png", *png);
  write(p.dir.path() / "elsewhere.png", *png);
  fs::create_symlink(p.dir.path() / "elsewhere.png", p.folder / "link.png");
  write(p.folder / "exact.bin", std::string(kMaxAssetBytes, 'x'));
  write(p.folder / "big.bin", std::string(kMaxAssetBytes + 1, 'x'));
  // A picture header that claims 9000 × 10: refused before its pixels are read.
  std::string huge = *pixels::encode_png(px, 1, 1);
  huge[16] = 0, huge[17] = 0, huge[18] = 0x23, huge[19] = 0x28, huge[23] = 10;
  write(p.folder / "huge.png", huge);
  write(p.folder / "dot.png", *png);
  write(p.folder / "bad.glb", "glTF");
  auto item = read_provided_items(p.folder, "frames", "a");
  ASSERT_TRUE(item);
  const auto& assets = item->manifest.assets;
  ASSERT_EQ(assets.size(), 9u);
  EXPECT_EQ(assets[0].name, "out");
  EXPECT_EQ(image_asset_names(assets), std::vector<std::string>{"dot"});
  EXPECT_EQ(assets[7].image->width, 1u);
  EXPECT_EQ(assets[7].image->rgba, px);
  EXPECT_TRUE(mesh_asset_names(assets).empty());
  auto lines = log.take();
  auto has = [&](const std::string& text) {
    for (const auto& l : lines)
      if (l.message == text) return true;
    return false;
  };
  EXPECT_TRUE(has("asset out (../secret.png) is outside the plugin"));
  EXPECT_TRUE(has("asset none () is not a file"));
  EXPECT_TRUE(has("asset missing (nope.png) is not there"));
  EXPECT_TRUE(has("asset link (link.png) is outside the plugin"));
  EXPECT_TRUE(has("asset exact has kind Image, which is not image or mesh"));
  EXPECT_TRUE(has("asset big (big.bin) is larger than 16777216 bytes"));
  EXPECT_TRUE(
      has("asset huge (huge.png) did not decode: the picture is 9000x10, larger than 8192 a side"));
  EXPECT_TRUE(
      has("asset cube (bad.glb) did not decode: not a .glb: the file does not start with the glTF "
          "magic"));
}

TEST(PluginManifest, SourcesAreCappedAndStayInside) {
  Plugin p(R"({"provides":{"frames":[{"id":"a","file":"main.js"}]}})");
  for (int i = 0; i < 70; ++i)
    write(p.folder / "lib" / ("m" + std::to_string(100 + i) + ".js"), "x");
  SourceMap few;
  testkit::TempDir other;
  write(other.path() / "outside.js", "secret");
  write(p.folder / "small" / "A.JS", "upper");
  write(p.folder / "small" / "t.d.ts", "decl");
  write(p.folder / "small" / ".hidden.js", "hidden");
  write(p.folder / "small" / "picture.png", "png");
  fs::create_symlink(other.path() / "outside.js", p.folder / "small" / "linked.js");
  fs::create_symlink(p.folder / "small" / "A.JS", p.folder / "small" / "inner.js");
  collect_plugin_sources(p.folder / "small", few);
  EXPECT_EQ(few.size(), 2u);
  EXPECT_EQ(few.at("A.JS"), "upper");
  EXPECT_EQ(few.at("inner.js"), "upper");
  auto loaded = load_plugin_manifest(p.folder);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->sources.size(), kMaxSources);
}

TEST(PluginManifest, CursorEntries) {
  Plugin p(R"({"id":"demo","provides":{"cursors":[
      {"id":"a","file":"main.js","bounds":{"x":-4,"y":"no","w":16,"h":16},"backdrop":true,
       "recorded":"no","space":"heading","articulated":["arrow",3,"hand"],"icon":"icons/a.png"},
      {"id":"b","file":"main.js","bounds":{},"backdrop":true,"backend":"webgpu","recorded":false,"icon":"../x.png"},
      {"id":"c","file":"main.js"},
      {"id":"d","file":"main.js","bounds":{},"icon":"/etc/passwd"},
      {"id":"e","file":"main.js","bounds":{},"icon":"./a.png"}]}})");
  write(p.folder / "icons" / "a.png", "x");
  auto cursors = read_provided_cursors(p.folder);
  ASSERT_EQ(cursors.size(), 4u);
  EXPECT_EQ(cursors[0].manifest.key, "demo/a");
  EXPECT_EQ(cursors[0].x, -4);
  EXPECT_EQ(cursors[0].y, 0);
  EXPECT_FALSE(cursors[0].backdrop);
  EXPECT_TRUE(cursors[0].recorded);
  EXPECT_TRUE(cursors[0].heading);
  EXPECT_EQ(cursors[0].articulated, (std::vector<std::string>{"arrow", "hand"}));
  EXPECT_EQ(cursors[0].icon, p.folder / "icons/a.png");
  EXPECT_TRUE(cursors[1].backdrop);
  EXPECT_FALSE(cursors[1].recorded);
  EXPECT_FALSE(cursors[1].icon);
  EXPECT_FALSE(cursors[2].icon);
  EXPECT_FALSE(cursors[3].icon);
}

TEST(PluginManifest, DiscoveryAndTheWatch) {
  testkit::TempDir root;
  const char* manifest =
      R"({"id":"one","provides":{"cursors":[{"id":"a","file":"main.js","bounds":{}}]}})";
  write(root.path() / "one" / "manifest.json", manifest);
  write(root.path() / "one" / "main.js", "function draw() {}");
  write(root.path() / "loose.txt", "not a plugin");
  auto found = discover_cursor_plugins({{root.path(), 0}}, {{root.path() / "one", 0}});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].manifest.key, "one/a");

  PluginWatch watch({{root.path(), 0}}, {});
  const auto t0 = PluginWatch::Clock::now();
  EXPECT_FALSE(watch.poll_at(t0 + std::chrono::seconds(2)));
  write(root.path() / "one" / "main.js", "function draw() { /* changed */ }");
  EXPECT_FALSE(watch.poll_at(t0 + std::chrono::milliseconds(2500)));
  auto again = watch.poll_at(t0 + std::chrono::seconds(4));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 1u);
  EXPECT_FALSE(watch.poll_at(t0 + std::chrono::seconds(6)));
}

TEST(PluginManifest, PathInside) {
  testkit::TempDir dir;
  write(dir.path() / "a" / "b.js", "x");
  EXPECT_TRUE(path_inside(dir.path(), "a/b.js"));
  EXPECT_FALSE(path_inside(dir.path(), "a/../a/b.js"));
  EXPECT_FALSE(path_inside(dir.path(), "/etc/passwd"));
  EXPECT_FALSE(path_inside(dir.path(), ""));
}

}  // namespace
}  // namespace orvane::plugin_api
