#include "config/app_context.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <set>
#include <stdexcept>

#include "orvane/base/encoding.hpp"
#include "orvane/json/value.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::config {
namespace {

AppContext built(const WebAssetTable& assets) {
  Result<AppContext> r = build_app_context(assets);
  if (!r.ok()) throw std::runtime_error(r.error_text());
  return std::move(r).value();
}

TEST(AppContext, PackageIdentity) {
  AppContext c = built(WebAssetTable{});
  EXPECT_EQ(c.package.name, "Orvane");
  EXPECT_EQ(c.package.version, (SemVer{0, 15, 0, "", ""}));
  EXPECT_EQ(c.package.authors, "Orvane");
  EXPECT_EQ(c.package.package_name, "orvane");
  EXPECT_EQ(c.package.description,
            "Orvane host \xE2\x80\x94 turns a tablet into a wireless graphics tablet for this "
            "machine.");
  EXPECT_EQ(c.package.description.size(), 80u);
}

TEST(AppContext, ContentsOfTheContext) {
  WebAssetTable assets;
  static const AssetEntry entry{"/index.html", "\x3b"};
  static const DisplacementPair pair{0, 0};
  assets.assets.entries = std::span<const AssetEntry>(&entry, 1);
  assets.assets.pairs = std::span<const DisplacementPair>(&pair, 1);

  AppContext c = built(assets);
  ASSERT_NE(c.assets, nullptr);
  EXPECT_EQ(c.assets->entries().data(), &entry);  // referred to, not copied
  const PermissionAuthority& a = c.authority;
  EXPECT_EQ(a.catalogue().size(), 16u);
  EXPECT_EQ(a.grants().allowed.size(), 99u);
  EXPECT_TRUE(a.grants().denied.empty());
  EXPECT_TRUE(a.grants().command_scopes.empty());
  ASSERT_EQ(a.grants().module_scopes.size(), 1u);
  EXPECT_EQ(a.grants().module_scopes.begin()->first, "opener");
  EXPECT_FALSE(a.grants().own_commands_need_grants);
  ASSERT_TRUE(c.default_window_icon.has_value());
  EXPECT_EQ(c.default_window_icon->rgba.data(), default_window_icon().rgba.data());

  // Nothing comes from outside the program: a second build is equal.
  AppContext again = built(assets);
  EXPECT_EQ(again.settings, c.settings);
  EXPECT_EQ(again.package, c.package);
  EXPECT_EQ(again.authority, c.authority);
}

TEST(AppContext, Settings) {
  Result<AppSettings> built = build_app_settings();
  ASSERT_TRUE(built.ok());
  const AppSettings& s = *built;
  EXPECT_EQ(s.product_name, "Orvane");
  EXPECT_EQ(s.version, "0.15.0");
  EXPECT_EQ(s.identifier, "com.orvane.desktop");
  EXPECT_FALSE(s.global_script_object);
  EXPECT_EQ(s.frontend_folder, "../dist");
  EXPECT_EQ(s.dev_server, (ParsedUrl{"http", "localhost", 36410, "/"}));

  ASSERT_EQ(s.windows.size(), 1u);
  const WindowSettings& w = s.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.title, "Orvane Settings");
  EXPECT_EQ(w.width, 1040);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 760);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.max_width.has_value() || w.max_height.has_value());
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.theme, Theme::dark);
  EXPECT_TRUE(w.resizable && w.decorations && w.closable && w.drag_drop_enabled);
  EXPECT_FALSE(w.transparent || w.always_on_top || w.use_https_scheme || w.center);

  EXPECT_EQ(s.security.csp, std::string(kContentSecurityPolicy));
  EXPECT_EQ(s.security.dev_csp, std::string(kDevContentSecurityPolicy));
  EXPECT_FALSE(s.security.freeze_prototype);
  EXPECT_EQ(s.security.asset_scope.allow,
            (std::vector<std::string>{"$APPDATA/captures/**", "$APPDATA/recordings/**",
                                      "$APPDATA/framing/**", "$APPDATA/blobs/**"}));
  EXPECT_TRUE(s.security.asset_scope.deny.empty());
  EXPECT_EQ(s.packaging.icons.size(), 5u);
  EXPECT_EQ(s.packaging.external_programs,
            std::vector<std::filesystem::path>{"binaries/orvane-cli"});
}

TEST(AppContext, UpdaterSettings) {
  const PluginSettings plugins = default_plugin_settings();
  ASSERT_EQ(plugins.size(), 1u);
  const nlohmann::ordered_json* updater = plugin_config(plugins, "updater");
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(plugin_config(plugins, "opener"), nullptr);
  const std::string text = json::write(*updater);
  EXPECT_EQ(text, "{\"endpoints\":[\"" + std::string(kUpdateEndpointTemplate) +
                      "\"],\"pubkey\":\"" + std::string(kUpdatePublicKey) + "\"}");
  EXPECT_EQ(kUpdateEndpointTemplate.rfind("https://", 0), 0u);
  EXPECT_TRUE(kUpdateEndpointTemplate.ends_with("/latest-{{target}}.json"));
  EXPECT_EQ(kUpdatePublicKey.size(), 152u);
  for (char ch : kUpdatePublicKey) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
  std::optional<base::Bytes> key_file = base::base64_decode(kUpdatePublicKey);
  ASSERT_TRUE(key_file.has_value());
  EXPECT_EQ(std::string(key_file->begin(), key_file->begin() + 19), "untrusted comment: ");
}

TEST(AppContext, DefaultWindowIcon) {
  const Image icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) { return &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  const std::uint8_t field[] = {224, 27, 50}, mark[] = {246, 242, 236};
  int field_count = 0, mark_count = 0;
  std::set<std::uint32_t> colours;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const std::uint8_t* p = px(x, y);
      ASSERT_EQ(p[3], 255) << x << "," << y;
      const bool is_field = std::equal(p, p + 3, field);
      field_count += is_field;
      mark_count += std::equal(p, p + 3, mark);
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
      if (y < 3 || y > 28 || x < 2 || x > 29) {
        EXPECT_TRUE(is_field) << x << "," << y;
      }
      for (int k = 0; k < 3; ++k) {  // a blend of the two colours
        EXPECT_GE(p[k], std::min(field[k], mark[k]));
        EXPECT_LE(p[k], std::max(field[k], mark[k]));
      }
    }
  }
  EXPECT_GT(field_count, 0);
  EXPECT_GT(mark_count, 0);
  EXPECT_GT(colours.size(), 2u);  // anti-aliased edges

  // The program's icon file holds the same pixels.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, ORVANE_ICON_FILE)) << image.message;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), icon.rgba.begin(), icon.rgba.end()));
}

TEST(AppContext, VersionParsing) {
  const std::pair<const char*, SemVer> good[] = {
      {"0.15.0", {0, 15, 0, "", ""}},
      {"1.2.3-alpha.1+build.5", {1, 2, 3, "alpha.1", "build.5"}},
      {"10.0.0-0.3.7", {10, 0, 0, "0.3.7", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, "", ""}},
  };
  for (const auto& [text, v] : good) {
    Result<SemVer> r = parse_semver(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error_text();
    EXPECT_EQ(*r, v) << text;
    EXPECT_EQ(r->to_string(), text);
  }
  for (const char* bad :
       {"0.15", "0.15.0.1", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "v1.2.3",
        "1.2.x", "", "18446744073709551616.0.0", "1.2.3-a_b"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
}

TEST(AppContext, AssetScopeServesOnlyTheFourFolders) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("orvane-scope-" + base::uuid_v4());
  const fs::path data = root / "orvane";
  for (const char* d : {"captures/2024/01", "recordings", "framing", "blobs", "other"}) {
    fs::create_directories(data / d);
  }
  fs::create_directories(root / "outside");
  fs::create_symlink(root / "outside", data / "captures" / "link");
  Result<AssetScope> scope = AssetScope::compile(build_app_settings()->security.asset_scope, data);
  ASSERT_TRUE(scope.ok()) << scope.error_text();
  const std::pair<fs::path, bool> cases[] = {
      {data / "captures/2024/01/shot.png", true},
      {data / "captures/.sources", true},
      {data / "captures", true},
      {data / "recordings/a.mp4", true},
      {data / "framing/f.png", true},
      {data / "blobs/ab/cd", true},
      {data / "store.sqlite", false},
      {data / "other/x.png", false},
      {data / "captures/../store.sqlite", false},
      {data / "captures/link/secret.txt", false},  // a link out of the folder
      {data / "capturesX/a.png", false},
      {root / "outside/secret.txt", false},
      {"", false},
  };
  for (const auto& [path, allowed] : cases) {
    EXPECT_EQ(scope->allows(path), allowed) << path;
  }
  EXPECT_EQ(asset_scope_refusal_text("/x/y"),
            "asset protocol not configured to allow the path: /x/y");
  fs::remove_all(root);
}

TEST(AppContext, UrlParsing) {
  Result<ParsedUrl> u = parse_url("http://localhost:36410/");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->to_string(), "http://localhost:36410/");
  EXPECT_TRUE(parse_url("https://[::1]:8080/x").ok());
  for (const char* bad : {"localhost:36410", "http://", "http://host:99999/", "://x",
                          "http://ho st/", "1http://x/"}) {
    EXPECT_FALSE(parse_url(bad).ok()) << bad;
  }
}

TEST(AppContext, ConversionsThatFailFailTheBuild) {
  ContextSources version;
  version.version_text = "0.15";
  Result<AppContext> r = build_app_context(WebAssetTable{}, version);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error_text().find("0.15"), std::string::npos);

  ContextSources url;
  url.dev_server_url = "not a url";
  EXPECT_FALSE(build_app_context(WebAssetTable{}, url).ok());

  ContextSources pattern;
  pattern.capabilities[0].windows = {"capture:[0-"};
  EXPECT_FALSE(build_app_context(WebAssetTable{}, pattern).ok());
}

TEST(AppContext, CreatedOnItsOwnThread) {
  AppContext c = create_app_context(WebAssetTable{});
  EXPECT_EQ(c.authority.grants().allowed.size(), 99u);
}

TEST(AppContextDeathTest, AFailedBuildEndsTheProcessWith101AfterOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ContextSources bad;
  bad.capabilities[3].windows = {"[main"};
  EXPECT_EXIT(create_app_context(WebAssetTable{}, bad), ::testing::ExitedWithCode(101),
              "^error: the generated context failed during creation: [^\n]*\\[main[^\n]*\n$");
  ContextSources version;
  version.version_text = "zero";
  EXPECT_EXIT(create_app_context(WebAssetTable{}, version), ::testing::ExitedWithCode(101),
              "^error: the generated context failed during creation: [^\n]*zero[^\n]*\n$");
}

}  // namespace
}  // namespace orvane::config
