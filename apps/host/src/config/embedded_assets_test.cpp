// The asset table built into the program, checked against the front end's build output it was
// made from.
#include "config/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "asset_pack.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::config {
namespace {

namespace fs = std::filesystem;

std::vector<asset_pack::InputFile> dist_files() {
  Result<std::vector<asset_pack::InputFile>> files =
      asset_pack::collect_files(ORVANE_FRONTEND_DIST);
  if (!files.ok()) throw std::runtime_error(files.error_text());
  return std::move(files).value();
}

std::string text_of(const base::Bytes& b) {
  return std::string(b.begin(), b.end());
}

std::string decode(const WebAssetTable& t, const std::string& key) {
  std::optional<base::Bytes> b = t.get(key);
  return b ? text_of(*b) : std::string("<absent>");
}

TEST(EmbeddedAssets, EveryFileOfTheBuildOutputIsFoundWithItsBytes) {
  const WebAssetTable table = embedded_web_assets();
  const auto files = dist_files();
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(table.entries().size(), files.size());
  std::set<std::string> paths;
  for (const auto& f : files) {
    paths.insert(f.path);
    EXPECT_EQ(decode(table, f.path), f.bytes) << f.path;
  }
  for (const AssetEntry& e : table.entries()) {
    EXPECT_TRUE(paths.count(std::string(e.path))) << e.path;
    EXPECT_EQ(asset_pack::stream_window_bits(e.stored), 22) << e.path;
  }
}

TEST(EmbeddedAssets, TheBrotliCommandDecodesEveryStreamAlike) {
  const WebAssetTable table = embedded_web_assets();
  const fs::path dir = fs::temp_directory_path() / ("orvane-assets-" + base::uuid_v4());
  fs::create_directories(dir);
  int i = 0;
  for (const AssetEntry& e : table.entries()) {
    const fs::path in = dir / (std::to_string(i) + ".br");
    const fs::path out = dir / std::to_string(i++);
    ASSERT_TRUE(base::write_file_atomic(in, e.stored, {.private_mode = false, .sync = false}).ok());
    const std::string cmd = "brotli -d -f -o '" + out.string() + "' '" + in.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << e.path;
    Result<std::string> decoded = base::read_file(out);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, decode(table, std::string(e.path))) << e.path;
  }
  fs::remove_all(dir);
}

TEST(EmbeddedAssets, FontsStandUnchangedInsideTheirStreams) {
  const WebAssetTable table = embedded_web_assets();
  int fonts = 0;
  for (const auto& f : dist_files()) {
    if (!asset_pack::is_font(f.bytes)) continue;
    ++fonts;
    const AssetEntry* e = table.assets.find(f.path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stored, asset_pack::stored_stream(f.bytes)) << f.path;
  }
  EXPECT_EQ(fonts, 2);
  // The handwriting font is the very file the native canvas draws with.
  Result<std::string> native = base::read_file(ORVANE_HANDWRITING_FONT);
  ASSERT_TRUE(native.ok());
  bool found = false;
  for (const AssetEntry& e : table.entries()) {
    if (e.path.ends_with(".woff2") && decode(table, std::string(e.path)) == *native) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(EmbeddedAssets, ScriptHashes) {
  const WebAssetTable table = embedded_web_assets();
  std::multiset<std::string> expected;
  std::vector<std::string> scripts;
  for (const auto& f : dist_files()) {
    if (!f.path.ends_with(".js")) continue;
    expected.insert(asset_pack::script_hash(f.bytes));
    scripts.push_back(f.path);
  }
  ASSERT_EQ(table.script_hashes.size(), scripts.size());
  std::multiset<std::string> got;
  for (const CspHashSource& h : table.script_hashes) {
    EXPECT_EQ(h.kind, CspKind::script);
    EXPECT_EQ(h.text.size(), 53u);
    got.insert(std::string(h.text));
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(table.csp_hashes("/index.html").size(), scripts.size());
}

// Every inline script of a page is admitted by its hash, and only pages that have inline
// scripts have hashes of their own.
TEST(EmbeddedAssets, PagesCarryTheHashesOfTheirInlineScripts) {
  const WebAssetTable table = embedded_web_assets();
  std::size_t with_scripts = 0;
  for (const auto& f : dist_files()) {
    if (!f.path.ends_with(".html")) continue;
    std::vector<std::string> expected;
    for (const std::string& s : asset_pack::inline_scripts(f.bytes))
      expected.push_back(asset_pack::script_hash(s));
    const PageHashEntry* entry = table.page_hashes.find(f.path);
    if (expected.empty()) {
      EXPECT_EQ(entry, nullptr) << f.path;
      continue;
    }
    ++with_scripts;
    ASSERT_NE(entry, nullptr) << f.path;
    std::vector<std::string> got;
    for (const CspHashSource& h : entry->hashes) got.emplace_back(h.text);
    EXPECT_EQ(got, expected) << f.path;
    const auto all = table.csp_hashes(f.path);
    EXPECT_EQ(all.size(), table.script_hashes.size() + expected.size()) << f.path;
  }
  // The capture page's window-material script.
  EXPECT_NE(table.page_hashes.find("/capture.html"), nullptr);
  EXPECT_GE(with_scripts, 1u);
}

struct PageSpec {
  const char* path;
  const char* title;
  const char* root_id;
  bool root_is_canvas;
  bool dark;
};
const PageSpec kPages[] = {
    {"/index.html", "Orvane Settings", "root", false, false},
    {"/capture.html", "Orvane", "root", false, true},
    {"/crop.html", "Orvane Crop", "root", false, true},
    {"/hud.html", "Orvane Captures", "root", false, true},
    {"/controls-hud.html", "Orvane Controls", "root", false, true},
    {"/lent-screen.html", "Orvane Lent Screen", "root", false, true},
    {"/overlay.html", "Orvane Overlay", "root", false, false},
    {"/overlay-grid.html", "Orvane Grid", "grid", true, false},
    {"/overlay-pointer.html", "Orvane Pointer", "pointer", true, false},
};

TEST(EmbeddedAssets, TheNinePages) {
  const WebAssetTable table = embedded_web_assets();
  int pages = 0;
  for (const AssetEntry& e : table.entries()) pages += e.path.ends_with(".html");
  EXPECT_EQ(pages, 9);
  for (const PageSpec& p : kPages) {
    const std::string html = decode(table, p.path);
    ASSERT_NE(html, "<absent>") << p.path;
    EXPECT_NE(html.find(std::string("<title>") + p.title + "</title>"), std::string::npos)
        << p.path;
    const std::string root =
        std::string(p.root_is_canvas ? "<canvas id=\"" : "<div id=\"") + p.root_id + "\">";
    EXPECT_NE(html.find(root), std::string::npos) << p.path;
    EXPECT_EQ(html.find("<html lang=\"en\" class=\"dark\">") != std::string::npos, p.dark)
        << p.path;
    const bool transparent = html.find("background: transparent") != std::string::npos &&
                             html.find("overflow: hidden") != std::string::npos &&
                             html.find("margin: 0") != std::string::npos;
    EXPECT_EQ(transparent, std::string(p.path) != "/index.html") << p.path;
    // Exactly one entry module, served from the table.
    std::smatch m;
    const std::regex entry("<script type=\"module\"[^>]* src=\"(/assets/[^\"]+\\.js)\"");
    ASSERT_TRUE(std::regex_search(html, m, entry)) << p.path;
    EXPECT_TRUE(table.get(m[1].str()).has_value()) << m[1];
  }
  // The capture page's inline material script runs before its module.
  const std::string capture = decode(table, "/capture.html");
  const auto inline_script = capture.find("__ORVANE_WINDOW_MATERIAL__");
  ASSERT_NE(inline_script, std::string::npos);
  EXPECT_NE(capture.find("setAttribute(\"data-material\", \"none\")"), std::string::npos);
  EXPECT_LT(inline_script, capture.find("<script type=\"module\""));
  EXPECT_NE(capture.find("html[data-material=\"none\"] body"), std::string::npos);
}

// Pages name their modules, stylesheets and preloads, and stylesheets their fonts, by absolute
// paths: each must be answered at its own path.
TEST(EmbeddedAssets, EveryReferencedAssetIsServedAtItsOwnPath) {
  const WebAssetTable table = embedded_web_assets();
  const std::regex ref("(?:src=\"|href=\"|url\\()(/assets/[^\")]+)");
  std::set<std::string> refs;
  for (const AssetEntry& e : table.entries()) {
    if (!e.path.ends_with(".html") && !e.path.ends_with(".css")) continue;
    const std::string text = decode(table, std::string(e.path));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), ref);
         it != std::sregex_iterator(); ++it) {
      refs.insert((*it)[1].str());
    }
  }
  EXPECT_GT(refs.size(), 9u);
  for (const std::string& r : refs) {
    Result<ServedAsset> served = serve_local_request(table, r);
    ASSERT_TRUE(served.ok()) << r;
    EXPECT_EQ(served->key, r);
    const char* type = r.ends_with(".js")      ? "text/javascript"
                       : r.ends_with(".css")   ? "text/css"
                       : r.ends_with(".woff2") ? "application/font-woff"
                                               : "";
    if (*type) {
      EXPECT_EQ(served->content_type, type) << r;
    }
  }
  Result<ServedAsset> home = serve_local_request(table, "/");
  ASSERT_TRUE(home.ok());
  EXPECT_EQ(home->key, "/index.html");
  EXPECT_EQ(home->content_type, "text/html");
}

}  // namespace
}  // namespace orvane::config
