// The plugins folder: resolution, reads, listings, the icon picture, removal and the swap.
#include "transfers/plugin_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/trash/trash.hpp"
#include "transfers/plugin_icon.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string error_of(const Status& s) {
  return s.ok() ? "" : s.error().text();
}
template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "" : r.error().text();
}

struct Plugins {
  testkit::TempDir dir{"orvane-plugins"};
  fs::path root = dir.path() / "plugins";
  Plugins() {
    put(root / "fx" / "manifest.json", R"({"name":"Glow","api":2,"icon":"icon.png"})");
    put(root / "fx" / "main.js", "export default 1;");
    put(root / "fx" / "scripts" / ".cache" / "x.js", "x");
    fs::create_directories(root / "fx" / "dir");
    put(dir.path() / "outside.js", "secret");
    fs::create_symlink(dir.path() / "outside.js", root / "fx" / "link.js");
  }
};

TEST(PluginFolder, FilePathsResolveOnlyInsideThePlugin) {
  Plugins p;
  const std::string nine = "a/b/c/d/e/f/g/h/i.js";
  const std::string big(300, 'x');
  put(p.root / "fx" / "big.js", big);
  struct Case {
    std::string id, rel;
    std::uint64_t limit;
    std::string error;  // empty: read
  } cases[] = {
      {"fx", "main.js", 100, ""},
      {"fx", "scripts/.cache/x.js", 100, "not a file in this plugin"},
      {"fx", nine, 100, "not a file in this plugin"},
      {"fx", "", 100, "not a file in this plugin"},
      {"fx", "a//b.js", 100, "not a file in this plugin"},
      {"fx", "main.js/", 100, "not a file in this plugin"},
      {"fx", "../fx/main.js", 100, "not a file in this plugin"},
      {"fx", std::string(257, 'a'), 100, "not a file in this plugin"},
      {"fx", "link.js", 100, "outside the plugin"},
      {"fx", "missing.js", 100, "no such file"},
      {"fx", "dir", 100, "not a file"},
      {"fx", "big.js", 299, "larger than 299 bytes"},
      {"fx", "big.js", 300, ""},
      {"..", "main.js", 100, "not a plugin id"},
      {"nope", "main.js", 100, "no such plugin"},
  };
  for (const auto& c : cases) {
    auto read = plugin_file_path(p.root, c.id, c.rel, c.limit);
    EXPECT_EQ(error_of(read), c.error) << c.id << " " << c.rel;
  }
  EXPECT_EQ(*plugin_file_path(p.root, "fx", "main.js", 100), "export default 1;");
}

TEST(PluginFolder, ReadingRefusesLinksFoldersAndMissingFiles) {
  Plugins p;
  EXPECT_EQ(error_of(read_plugin_file(p.root / "fx" / "link.js", 100)), "is a link");
  EXPECT_EQ(error_of(read_plugin_file(p.root / "fx" / "dir", 100)), "not a file");
  EXPECT_EQ(error_of(read_plugin_file(p.root / "fx" / "gone", 100)), "missing");
}

TEST(PluginFolder, PluginIdsAndTheirFolders) {
  Plugins p;
  fs::create_symlink(p.root, p.root / "self");
  fs::create_symlink(p.dir.path(), p.root / "away");
  EXPECT_EQ(error_of(check_plugin_id(p.root, ".hidden")), "not a plugin id");
  EXPECT_EQ(error_of(check_plugin_id(p.root, "a/b")), "not a plugin id");
  EXPECT_EQ(*check_plugin_id(p.root, "new"), p.root / "new");
  EXPECT_EQ(error_of(plugin_dir(p.root, "self")), "not inside the plugin directory");
  EXPECT_EQ(error_of(plugin_dir(p.root, "away")), "not inside the plugin directory");
  EXPECT_EQ(error_of(plugin_dir(p.dir.path() / "none", "fx")), "no plugin directory");
  EXPECT_EQ(error_of(plugin_dir(p.root, "nope")), "no such plugin");
  EXPECT_EQ(*plugin_dir(p.root, "fx"), fs::canonical(p.root / "fx"));
}

TEST(PluginFolder, ListingInstalledPlugins) {
  Plugins p;
  put(p.root / "big" / "manifest.json", std::string(300 * 1024, ' '));
  put(p.root / "bin" / "manifest.json", std::string("\xff\xfe", 2));
  fs::create_directories(p.root / "bare");
  fs::create_directories(p.root / ".incoming" / "x");
  put(p.root / "loose.json", "{}");
  fs::create_symlink(p.root / "fx", p.root / "linked");
  const auto list = list_installed_plugins(p.root);
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"bare", "big", "bin", "fx"}));
  EXPECT_EQ(list[0].error, "missing");
  EXPECT_EQ(list[1].error, "larger than 262144 bytes");
  EXPECT_FALSE(list[1].manifest);
  EXPECT_EQ(list[2].error, "manifest.json is not valid UTF-8");
  EXPECT_EQ(
      json::write(installed_plugin_json(list[3])),
      R"({"id":"fx","manifest":"{\"name\":\"Glow\",\"api\":2,\"icon\":\"icon.png\"}","error":null})");
  EXPECT_TRUE(list_installed_plugins(p.dir.path() / "none").empty());
}

TEST(PluginFolder, TextFilesOfAPlugin) {
  Plugins p;
  put(p.root / "ts" / "manifest.json", "{}");
  put(p.root / "ts" / "types.d.ts", "declare x;");
  put(p.root / "ts" / "a.ts", "let a = 1;");
  put(p.root / "ts" / ".env", "KEY=1");
  put(p.root / "ts" / "pic.png", "png");
  auto files = plugin_files(p.root, "ts");
  ASSERT_TRUE(files.ok()) << error_of(files);
  std::vector<std::string> names;
  for (const auto& [rel, text] : files->files) names.push_back(rel);
  EXPECT_EQ(names, (std::vector<std::string>{"a.ts", "manifest.json"}));
  EXPECT_EQ(files->dir, fs::canonical(p.root / "ts"));

  put(p.root / "many" / "manifest.json", "{}");
  for (int i = 0; i < 40; ++i) put(p.root / "many" / ("s" + std::to_string(i) + ".js"), "1");
  EXPECT_EQ(plugin_files(p.root, "many")->files.size(), 32u);
  EXPECT_EQ(error_of(plugin_files(p.root, "nope")), "no such plugin");
}

TEST(PluginFolder, FilesForAnOfferAreCappedWithTheManifestFirst) {
  Plugins p;
  put(p.root / "big" / "manifest.json", "{}");
  for (int i = 0; i < 100; ++i) put(p.root / "big" / ("a" + std::to_string(100 + i)), "x");
  const auto files = list_plugin_files(p.root, "big");
  ASSERT_EQ(files.size(), 64u);
  EXPECT_EQ(files[0].relative, "manifest.json");
  EXPECT_EQ(files[1].relative, "a100");
  // Links are never offered, nor folders.
  std::vector<std::string> fx;
  for (const auto& f : list_plugin_files(p.root, "fx")) fx.push_back(f.relative);
  EXPECT_EQ(fx, (std::vector<std::string>{"manifest.json", "main.js", "scripts/.cache/x.js"}));
  EXPECT_TRUE(list_plugin_files(p.root, "nope").empty());
}

TEST(PluginFolder, RemovingMovesTheFolderToTheTrash) {
  Plugins p;
  fs::create_symlink(p.root, p.root / "self");
  platform::MemoryTrash trash(p.dir.path() / "trash");
  EXPECT_EQ(error_of(remove_plugin(p.root, "self", trash)), "not inside the plugin directory");
  EXPECT_EQ(error_of(remove_plugin(p.root, "nope", trash)), "no such plugin");
  trash.refuse("the disk is full");
  EXPECT_EQ(error_of(remove_plugin(p.root, "fx", trash)),
            "could not move it to the trash: the disk is full");
  EXPECT_TRUE(fs::exists(p.root / "fx" / "main.js"));
  trash.refuse(std::nullopt);
  EXPECT_EQ(error_of(remove_plugin(p.root, "fx", trash)), "");
  EXPECT_FALSE(fs::exists(p.root / "fx"));
  EXPECT_TRUE(fs::exists(p.dir.path() / "trash" / "fx" / "main.js"));
}

TEST(PluginFolder, ManifestSummaryMetaAndDisabledSet) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> api;
    std::optional<std::string> name, icon;
  } cases[] = {
      {R"({"name":"Glow","api":3,"icon":"i.png"})", 3, "Glow", "i.png"},
      {R"({"name":"","api":-1})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"api":1.5,"name":3})", std::nullopt, std::nullopt, std::nullopt},
      {"{\"name\":\"" + std::string(257, 'n') + "\"}", std::nullopt, std::nullopt, std::nullopt},
      {"{\"name\":\"" + std::string(256, 'n') + "\"}", std::nullopt, std::string(256, 'n'),
       std::nullopt},
      {"not json", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto s = manifest_summary(c.text);
    EXPECT_EQ(s.api, c.api) << c.text;
    EXPECT_EQ(s.name, c.name) << c.text;
    EXPECT_EQ(s.icon, c.icon) << c.text;
  }
  EXPECT_EQ(json::write(plugin_offer_meta("fx", 2, "00ff")),
            R"({"pluginId":"fx","api":2,"stamp":"00ff"})");
  EXPECT_EQ(json::write(plugin_offer_meta("fx", std::nullopt, "00ff")),
            R"({"pluginId":"fx","stamp":"00ff"})");
  EXPECT_EQ(parse_disabled_plugins(R"(["a","b"])"), (std::set<std::string>{"a", "b"}));
  for (std::string_view bad : {"", "[1]", "{}", "[\"a\",2]", "nope"})
    EXPECT_TRUE(parse_disabled_plugins(bad).empty()) << bad;
}

TEST(PluginFolder, ReferencesGiveDistinctPlainIds) {
  EXPECT_EQ(plugin_ids_of_references({"fx/glow", "fx/glow", "../up", "noslash", "b:c/x", "gx/a"}),
            (std::vector<std::string>{"fx", "gx"}));
}

std::string png_header(std::uint32_t w, std::uint32_t h) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<char>(v >> s));
  return b;
}

TEST(PluginIcon, PicturesAreRecognisedByTheirHeaders) {
  const std::string hash(64, 'a');
  std::string webp_x("RIFF\0\0\0\0WEBPVP8X", 16);
  webp_x += std::string(8, '\0') + std::string("\x1f\0\0\x0f\0\0", 6);  // 32 x 16
  std::string webp_l("RIFF\0\0\0\0WEBPVP8L", 16);
  webp_l += std::string(5, '\0');
  const std::uint32_t v = (9u) | (4u << 14);  // 10 x 5
  for (int s = 0; s < 32; s += 8) webp_l.push_back(static_cast<char>(v >> s));
  std::string jpeg("\xff\xd8\xff\xe0\x00\x04\x00\x00\xff\xc0\x00\x11\x08\x00\x30\x00\x40", 17);
  struct Case {
    std::string name, bytes;
    std::uint64_t size;
    std::optional<std::string> type;
    std::uint64_t w = 0, h = 0;
  } cases[] = {
      {"png", png_header(64, 32), 24, "image/png", 64, 32},
      {"png of 70,000 bytes", png_header(64, 32), 70000, std::nullopt},
      {"empty", "", 0, std::nullopt},
      {"gif", "GIF89a\x10\0\x10\0" + std::string(20, '\0'), 30, std::nullopt},
      {"short png", png_header(64, 32).substr(0, 20), 20, std::nullopt},
      {"webp X", webp_x, 30, "image/webp", 32, 16},
      {"webp X short", webp_x.substr(0, 29), 29, std::nullopt},
      {"webp L", webp_l, 25, "image/webp", 10, 5},
      {"jpeg", jpeg, 17, "image/jpeg", 64, 48},
      {"jpeg cut in its frame", jpeg.substr(0, 14), 14, std::nullopt},
      {"jpeg with a bad marker", std::string("\xff\xd8\x00\x00\x00\x00", 6), 6, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = icon_preview(hash, c.size, c.bytes);
    ASSERT_EQ(p.has_value(), c.type.has_value()) << c.name;
    if (!p) continue;
    EXPECT_EQ(p->type, *c.type) << c.name;
    EXPECT_EQ(p->w, c.w) << c.name;
    EXPECT_EQ(p->h, c.h) << c.name;
    EXPECT_EQ(p->size, c.size) << c.name;
  }
  EXPECT_FALSE(icon_preview("not a hash", 24, png_header(1, 1)));
}

TEST(PluginIcon, TheIconFileIsReadFromDisk) {
  testkit::TempDir dir{"orvane-icon"};
  const std::string bytes = png_header(16, 8);
  put(dir.path() / "icon.png", bytes);
  const auto p = plugin_icon(base::sha256_hex(bytes), bytes.size(), dir.path() / "icon.png");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->w, 16u);
  EXPECT_FALSE(plugin_icon(base::sha256_hex(bytes), bytes.size(), dir.path() / "none.png"));
}

TEST(PluginFolder, StampFollowsTheFolder) {
  Plugins p;
  const fs::path fx = p.root / "fx";
  const std::string first = plugin_folder_stamp(fx);
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(plugin_folder_stamp(fx), first);
  put(fx / "scripts" / "more.js", "1");
  const std::string added = plugin_folder_stamp(fx);
  EXPECT_NE(added, first);
  put(fx / "scripts" / "more.js", "12");
  const std::string resized = plugin_folder_stamp(fx);
  EXPECT_NE(resized, added);
  fs::remove(fx / "scripts" / "more.js");
  EXPECT_NE(plugin_folder_stamp(fx), resized);
}

TEST(PluginFolder, SwappingInKeepsTheOldFolderWhenTheMoveFails) {
  Plugins p;
  const fs::path target = p.root / "fx";
  EXPECT_FALSE(swap_in_folder(p.root / ".incoming" / "missing", target).ok());
  EXPECT_TRUE(fs::exists(target / "main.js"));
  EXPECT_FALSE(fs::exists(p.root / ".replaced-fx"));

  put(p.root / ".incoming" / "fx" / "new.js", "2");
  ASSERT_TRUE(swap_in_folder(p.root / ".incoming" / "fx", target).ok());
  EXPECT_TRUE(fs::exists(target / "new.js"));
  EXPECT_FALSE(fs::exists(target / "main.js"));
  EXPECT_FALSE(fs::exists(p.root / ".replaced-fx"));
  EXPECT_FALSE(fs::exists(p.root / ".incoming" / "fx"));
  // The outside file behind the old folder's link is untouched.
  EXPECT_TRUE(fs::exists(p.dir.path() / "outside.js"));
}

}  // namespace
}  // namespace orvane::transfers
