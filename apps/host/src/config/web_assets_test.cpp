#include "config/web_assets.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <set>

#include "asset_pack.hpp"
#include "orvane/base/log.hpp"

namespace orvane::config {
namespace {

using asset_pack::InputFile;

// Log records of the serving, captured process-wide.
std::mutex g_log_mu;
std::vector<std::pair<log::Level, std::string>> g_log;

void capture_sink(const log::Record& r) {
  if (r.target != "orvane::assets") return;
  std::lock_guard lock(g_log_mu);
  g_log.emplace_back(r.level, std::string(r.message));
}

std::vector<std::pair<log::Level, std::string>> take_log() {
  std::lock_guard lock(g_log_mu);
  return std::exchange(g_log, {});
}

class LogCapture : public ::testing::Environment {
 public:
  void SetUp() override {
    log::install_sink(&capture_sink);
    log::set_filter(*log::Filter::parse("debug"));
  }
};
const auto* const kLogCapture = ::testing::AddGlobalTestEnvironment(new LogCapture);

std::string bytes_of(const base::Bytes& b) {
  return std::string(b.begin(), b.end());
}

// A table over a pack built in the test, optionally with some streams replaced.
struct TestTable {
  explicit TestTable(std::vector<InputFile> in,
                     const std::map<std::string, std::string>& replaced = {})
      : files(std::move(in)) {
    Result<asset_pack::Pack> built = asset_pack::build_pack(files);
    if (!built.ok()) throw std::runtime_error(built.error_text());
    pack = std::move(built).value();
    for (asset_pack::PackedAsset& e : pack.entries) {
      auto r = replaced.find(e.path);
      if (r != replaced.end()) e.stored = r->second;
    }
    for (const asset_pack::PackedAsset& e : pack.entries) entries.push_back({e.path, e.stored});
    for (const std::string& h : pack.script_hashes) hashes.push_back({CspKind::script, h});
    table.assets.pairs = pack.pairs;
    table.assets.entries = entries;
    table.assets.hash_key = pack.hash_key;
    table.script_hashes = hashes;
  }
  std::string file(const std::string& path) const {
    for (const InputFile& f : files)
      if (f.path == path) return f.bytes;
    return {};
  }
  std::vector<InputFile> files;
  asset_pack::Pack pack;
  std::vector<AssetEntry> entries;
  std::vector<CspHashSource> hashes;
  WebAssetTable table;
};

std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

std::vector<InputFile> site() {
  std::vector<InputFile> files = {
      {"/index.html", "<!doctype html><title>Index</title><p>home</p>"},
      {"/crop.html", "<!doctype html><title>Crop</title>"},
      {"/docs/index.html", "<!doctype html><title>Docs</title>"},
      {"/assets/main-Ab_c-123.js", "export const main = 1;\n"},
      {"/assets/typescript-j_1H8WHN.js", "export const j = 1;\n"},
      {"/assets/typescript-Utq2Cl8c.js", "export const u = 2;\n"},
      {"/assets/app.css", "body { margin: 0 }\n"},
      {"/assets/vendor-Zz.js",
       [] {
         std::string s;
         for (int i = 0; i < 400; ++i) s += "export function f" + std::to_string(i) + "() {}\n";
         return s;
       }()},
      {"/assets/font-X.woff2", "wOF2" + pseudo_random_bytes(70000, 1)},
      {"/assets/engine.wasm", std::string("\0asm\1\0\0\0", 8) + pseudo_random_bytes(3000, 2)},
      {"/assets/\xC3\xBC"
       "n\xC3\xAF.js",
       "export const u = 'umlaut';\n"},
      {"/assets/\xEF\xBF\xBD.js", "export const r = 'replacement';\n"},
      {"/assets/empty.txt", ""},
  };
  // Enough further keys that several share a displacement pair.
  for (int i = 0; i < 150; ++i) {
    files.push_back({"/assets/chunk-" + std::to_string(i) + ".js",
                     "export default " + std::to_string(i * 7919) + ";\n"});
  }
  return files;
}

TEST(WebAssets, EveryFileIsFoundAndDecodesToItsBytes) {
  TestTable t(site());
  ASSERT_EQ(t.table.entries().size(), t.files.size());
  for (const InputFile& f : t.files) {
    std::optional<base::Bytes> got = t.table.get(f.path);
    ASSERT_TRUE(got.has_value()) << f.path;
    EXPECT_EQ(bytes_of(*got), f.bytes) << f.path;
  }
  for (const AssetEntry& e : t.table.entries()) {
    EXPECT_EQ(asset_pack::stream_window_bits(e.stored), 22) << e.path;
  }
  // Fonts stand unchanged inside their streams; other files are compressed.
  const AssetEntry* font = t.table.assets.find("/assets/font-X.woff2");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->stored, asset_pack::stored_stream(t.file("/assets/font-X.woff2")));
  EXPECT_NE(font->stored.find(t.file("/assets/font-X.woff2")), std::string_view::npos);
  const AssetEntry* script = t.table.assets.find("/assets/vendor-Zz.js");
  ASSERT_NE(script, nullptr);
  EXPECT_LT(script->stored.size(), t.file("/assets/vendor-Zz.js").size() / 10);
}

TEST(WebAssets, LookupIsExactAndCaseSensitive) {
  TestTable t(site());
  for (const char* absent :
       {"/Index.html", "/INDEX.HTML", "/assets", "/assets/", "", "/", "index.html", "/index.htm",
        "/index.html ", "/index.htmL", "/crop.htmx"}) {
    EXPECT_EQ(t.table.assets.find(absent), nullptr) << absent;
    EXPECT_FALSE(t.table.get(absent).has_value()) << absent;
  }
  // The page-hash map is empty: every lookup is absent, and no page adds hashes.
  EXPECT_EQ(t.table.page_hashes.find("/index.html"), nullptr);
  EXPECT_EQ(t.table.csp_hashes("/index.html").size(), t.table.script_hashes.size());
}

TEST(WebAssets, InlineScriptsOfAPageAreFoundAsTheyStand) {
  EXPECT_EQ(asset_pack::inline_scripts(
                "<head><SCRIPT>one();</SCRIPT><script type=\"module\" src=\"/a.js\"></script>"
                "<script data-src=\"x\">\n  two();\n</script><scripts>no</scripts>"
                "<script\tsrc=/b.js></script><script>three()"),
            (std::vector<std::string>{"one();", "\n  two();\n"}));
  EXPECT_TRUE(asset_pack::inline_scripts("<p>no scripts</p><script>cut short").empty());
}

TEST(WebAssets, PagesWithInlineScriptsCarryTheirHashes) {
  std::vector<InputFile> files = site();
  files.push_back({"/capture.html",
                   "<html><script>paint();</script><script src=\"/s.js\">"
                   "</script><script>go();</script></html>"});
  files.push_back({"/docs/guide.html", "<script>guide();</script>"});
  Result<asset_pack::Pack> pack = asset_pack::build_pack(files);
  ASSERT_TRUE(pack.ok()) << pack.error_text();
  std::vector<std::vector<CspHashSource>> lists;
  std::vector<PageHashEntry> pages;
  for (const auto& [path, hashes] : pack->page_hashes) {
    auto& list = lists.emplace_back();
    for (const std::string& h : hashes) list.push_back({CspKind::script, h});
  }
  for (std::size_t i = 0; i < pack->page_hashes.size(); ++i)
    pages.push_back({pack->page_hashes[i].first, lists[i]});
  WebAssetTable table;
  table.page_hashes.pairs = pack->page_pairs;
  table.page_hashes.entries = pages;
  table.page_hashes.hash_key = pack->page_hash_key;
  ASSERT_EQ(pages.size(), 2u);  // pages without inline scripts have no entry
  EXPECT_EQ(table.page_hashes.find("/index.html"), nullptr);
  const PageHashEntry* capture = table.page_hashes.find("/capture.html");
  ASSERT_NE(capture, nullptr);
  ASSERT_EQ(capture->hashes.size(), 2u);
  EXPECT_EQ(capture->hashes[0].text, asset_pack::script_hash("paint();"));
  EXPECT_EQ(capture->hashes[1].text, asset_pack::script_hash("go();"));
  const PageHashEntry* guide = table.page_hashes.find("/docs/guide.html");
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->hashes[0].text, asset_pack::script_hash("guide();"));
}

TEST(WebAssets, APagesPolicyGetsItsHashesInTheRightDirectives) {
  const CspHashSource hashes[] = {{CspKind::script, "'sha256-A'"},
                                  {CspKind::style, "'sha256-S'"},
                                  {CspKind::script, "'sha256-B'"}};
  struct PolicyCase {
    const char* policy;
    const char* expected;
  };
  const PolicyCase cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'",
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; "
       "style-src 'self' 'unsafe-inline' 'sha256-S'"},
      // Missing directives start from default-src, so nothing is widened.
      {"default-src 'self' data:;img-src data:",
       "default-src 'self' data:; img-src data:; script-src 'self' data: 'sha256-A' 'sha256-B'; "
       "style-src 'self' data: 'sha256-S'"},
      {"object-src 'none'",
       "object-src 'none'; script-src 'sha256-A' 'sha256-B'; style-src 'sha256-S'"},
      {"  script-src 'self' ;; ", "script-src 'self' 'sha256-A' 'sha256-B'; style-src 'sha256-S'"},
      // "script-src-elem" is not "script-src".
      {"script-src-elem 'self'",
       "script-src-elem 'self'; script-src 'sha256-A' 'sha256-B'; style-src 'sha256-S'"},
  };
  for (const PolicyCase& c : cases) {
    EXPECT_EQ(page_content_security_policy(c.policy, hashes), c.expected) << c.policy;
  }
  EXPECT_EQ(page_content_security_policy("default-src 'none'", {}), "default-src 'none'");
}

TEST(WebAssets, WithAPolicyEveryPageAndNothingElseCarriesIt) {
  TestTable t(site());
  const std::string with_hashes =
      page_content_security_policy("script-src 'self'", t.table.csp_hashes("/index.html"));
  for (const char* path : {"/", "/index.html", "/crop", "/docs/", "/assets/missing.js"}) {
    Result<ServedAsset> r = serve_local_request(t.table, path, "script-src 'self'");
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(r->content_security_policy,
              page_content_security_policy("script-src 'self'", t.table.csp_hashes(r->key)))
        << path;
    EXPECT_NE(r->content_security_policy.find(t.hashes.front().text), std::string::npos) << path;
  }
  EXPECT_EQ(
      serve_local_request(t.table, "/index.html", "script-src 'self'")->content_security_policy,
      with_hashes);
  for (const char* path : {"/assets/app.css", "/assets/main-Ab_c-123.js"}) {
    Result<ServedAsset> r = serve_local_request(t.table, path, "script-src 'self'");
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(r->content_security_policy, "") << path;
  }
  // Without a policy no answer carries one.
  EXPECT_EQ(serve_local_request(t.table, "/index.html")->content_security_policy, "");
  take_log();
}

TEST(WebAssets, AStreamCutShortDecodesToNothing) {
  TestTable t(site());
  for (const char* path : {"/index.html", "/assets/font-X.woff2", "/assets/chunk-3.js"}) {
    const std::string_view stored = t.table.assets.find(path)->stored;
    for (std::size_t len = 0; len < stored.size(); len += (len < 64 ? 1 : 997)) {
      EXPECT_FALSE(brotli_decode(stored.substr(0, len)).has_value()) << path << " cut at " << len;
    }
    EXPECT_FALSE(brotli_decode(std::string(stored) + "x").has_value()) << path << " with a tail";
    EXPECT_TRUE(brotli_decode(stored).has_value()) << path;
  }
}

TEST(WebAssets, StoredStreamsOfEveryShape) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                        std::size_t{(1u << 24) + 3}}) {
    const std::string bytes = pseudo_random_bytes(n, static_cast<unsigned>(n));
    std::vector<std::string> streams = {asset_pack::stored_stream(bytes)};
    // More than one meta-block for the largest; compressing it would only take time.
    if (n < (1u << 20)) streams.push_back(asset_pack::compress_stream(bytes));
    for (const std::string& stream : streams) {
      EXPECT_EQ(asset_pack::stream_window_bits(stream), 22) << n;
      std::optional<base::Bytes> back = brotli_decode(stream);
      ASSERT_TRUE(back.has_value()) << n;
      EXPECT_EQ(back->size(), n);
      EXPECT_TRUE(bytes_of(*back) == bytes) << n;
    }
  }
}

TEST(WebAssets, ServingFallbacks) {
  TestTable t(site());
  struct ServeCase {
    const char* path;
    const char* key;
    std::size_t fallbacks;
  };
  const ServeCase cases[] = {
      {"", "/index.html", 0},
      {"/", "/index.html", 0},
      {"/index.html", "/index.html", 0},
      {"/index.html?x=1&y=2#top", "/index.html", 0},
      {"/index.html#a?b", "/index.html", 0},
      {"/crop.html/", "/crop.html", 0},
      {"/crop", "/crop.html", 1},
      {"/docs", "/docs/index.html", 2},
      {"/docs/", "/docs/index.html", 2},
      {"/assets/missing.js", "/index.html", 3},
      {"/Index.html", "/index.html", 3},
      {"/assets/main%2DAb_c-123.js", "/assets/main-Ab_c-123.js", 0},
      {"/assets/%C3%BCn%C3%AF.js",
       "/assets/\xC3\xBC"
       "n\xC3\xAF.js",
       0},
      {"/assets/%FF.js", "/assets/\xEF\xBF\xBD.js", 0},
      {"/assets\\app.css", "/assets/app.css", 0},
      {"//assets/./app.css", "/assets/app.css", 0},
      {"/assets/../index.html", "/index.html", 3},
  };
  take_log();
  for (const ServeCase& c : cases) {
    Result<ServedAsset> r = serve_local_request(t.table, c.path);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error_text();
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(bytes_of(r->bytes), t.file(c.key)) << c.path;
    auto lines = take_log();
    EXPECT_EQ(lines.size(), c.fallbacks) << c.path;
    for (const auto& [level, text] : lines) EXPECT_EQ(level, log::Level::debug) << text;
  }
}

TEST(WebAssets, ADamagedPageIsAnsweredByTheNextCandidateThatDecodes) {
  const std::string crop_stream = asset_pack::compress_stream("<!doctype html><title>Crop</title>");
  TestTable t(site(), {{"/crop.html", crop_stream.substr(0, crop_stream.size() - 1)}});
  Result<ServedAsset> r = serve_local_request(t.table, "/crop.html");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->key, "/index.html");
  EXPECT_EQ(take_log().size(), 3u);
}

TEST(WebAssets, ARequestNoCandidateAnswersFails) {
  TestTable t(std::vector<InputFile>{{"/assets/a.js", "1"}, {"/about.html", "x"}});
  take_log();
  Result<ServedAsset> r = serve_local_request(t.table, "/nothing/here");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "asset not found: nothing/here");
  auto lines = take_log();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back().first, log::Level::error);
  EXPECT_EQ(lines.back().second, "asset not found: nothing/here");
  // An empty table answers nothing and fails cleanly.
  WebAssetTable empty;
  EXPECT_FALSE(empty.get("/index.html").has_value());
  EXPECT_FALSE(serve_local_request(empty, "/").ok());
}

TEST(WebAssets, ContentTypes) {
  TestTable t(site());
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/crop", "text/html"},
      {"/assets/main-Ab_c-123.js", "text/javascript"},
      {"/assets/app.css", "text/css"},
      {"/assets/font-X.woff2", "application/font-woff"},
      {"/assets/engine.wasm", "application/wasm"},
  };
  for (const auto& [path, type] : cases) {
    Result<ServedAsset> r = serve_local_request(t.table, path);
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(r->content_type, type) << path;
  }
}

TEST(WebAssets, ScriptHashesOnePerScriptInCaseInsensitivePathOrder) {
  TestTable t(site());
  std::vector<std::string> scripts;
  for (const InputFile& f : t.files)
    if (f.path.size() > 3 && f.path.substr(f.path.size() - 3) == ".js") scripts.push_back(f.path);
  ASSERT_EQ(t.table.script_hashes.size(), scripts.size());
  std::vector<std::string> expected_order = scripts;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::sort(expected_order.begin(), expected_order.end(),
            [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  for (std::size_t i = 0; i < expected_order.size(); ++i) {
    const CspHashSource& h = t.table.script_hashes[i];
    EXPECT_EQ(h.kind, CspKind::script);
    EXPECT_EQ(h.text.size(), 53u);
    EXPECT_EQ(h.text, asset_pack::script_hash(t.file(expected_order[i]))) << expected_order[i];
  }
  auto pos = [&](const std::string& p) {
    return std::find(expected_order.begin(), expected_order.end(), p) - expected_order.begin();
  };
  EXPECT_LT(pos("/assets/typescript-j_1H8WHN.js"), pos("/assets/typescript-Utq2Cl8c.js"));
  EXPECT_EQ(asset_pack::script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(WebAssets, PercentDecodingAndKeys) {
  const std::pair<const char*, const char*> decode[] = {
      {"%41b", "Ab"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"100%", "100%"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"a%2Fb", "a/b"},
  };
  for (const auto& [in, out] : decode) EXPECT_EQ(percent_decode_lossy(in), out) << in;

  const std::pair<const char*, const char*> keys[] = {
      {"index.html", "/index.html"},
      {"assets\\x.js", "/assets/x.js"},
      {"a//b/./c", "/a/b/c"},
      {"a/../b", "/a/../b"},
      {"./", "/"},
      {"", "/"},
      {"dir/index.html", "/dir/index.html"},
  };
  for (const auto& [in, out] : keys) EXPECT_EQ(asset_key(in), out) << in;
}

TEST(AssetHash, SipHashAndTheSlotRule) {
  // The reference 128-bit SipHash-2-4 vector: key 00..0f, empty message.
  const SipHash128 ref =
      siphash128<2, 4>(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, std::string_view());
  EXPECT_EQ(ref.h1, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(ref.h2, 0x930255c71472f66dULL);
  // A map keyed 0xE207DE9EB6020399 with 25 pairs and 122 entries.
  const AssetHashes index = asset_hashes("/index.html", 0xE207DE9EB6020399ULL);
  EXPECT_EQ(index.g % 25, 2u);
  EXPECT_EQ(asset_slot(index, {0, 2}, 122), 4u);
  const AssetHashes crop = asset_hashes("/crop.html", 0xE207DE9EB6020399ULL);
  EXPECT_EQ(crop.g % 25, 19u);
  EXPECT_GT(std::uint64_t{crop.f1} * 107, std::uint64_t{0xffffffff});  // the product wraps
  EXPECT_EQ(asset_slot(crop, {107, 113}, 122), 50u);
}

TEST(AssetPack, PlacesEveryKeyInASlotOfItsOwn) {
  for (std::size_t n : {1, 2, 5, 6, 122, 700}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) keys.push_back("/k/" + std::to_string(i * 31 + n));
    Result<asset_pack::Placement> p = asset_pack::place_keys(keys);
    ASSERT_TRUE(p.ok()) << n;
    EXPECT_EQ(p->pairs.size(), (n + 4) / 5);
    std::set<std::uint32_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      const AssetHashes h = asset_hashes(keys[i], p->hash_key);
      const std::uint32_t slot =
          asset_slot(h, p->pairs[h.g % p->pairs.size()], static_cast<std::uint32_t>(n));
      EXPECT_EQ(slot, p->slots[i]);
      slots.insert(slot);
    }
    EXPECT_EQ(slots.size(), n);
    Result<asset_pack::Placement> again = asset_pack::place_keys(keys);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->hash_key, p->hash_key);
  }
  EXPECT_FALSE(asset_pack::place_keys({"/same", "/same"}).ok());
}

}  // namespace
}  // namespace orvane::config
