// The pages' commands on the plugins folder, called through the command handler: ids and
// file arguments, reads under their limits, the stamp against a digest computed apart, the
// folder's creation, show-in-folder and the publication that stamps schedule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "commands/test_support.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"
#include "transfers/plugin_folder.hpp"
#include "transfers/side.hpp"
#include "wiring/slots.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;
using commands::testing::Calls;
using commands::testing::error_of;

void put_plugin_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The stamp as the pages' contract states it, written out plainly for comparison.
std::uint64_t stamp_fnv(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}
std::uint64_t stamp_fnv_u64(std::uint64_t h, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    h = stamp_fnv(h, std::string(1, static_cast<char>((v >> (8 * i)) & 0xff)));
  return h;
}
std::uint64_t expected_stamp_walk(std::uint64_t h, const fs::path& dir, int depth) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n[0] != '.') names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    struct stat st {};
    if (lstat((dir / n).c_str(), &st) != 0) continue;
    h = stamp_fnv(h, n);
    h = stamp_fnv_u64(h, static_cast<std::uint64_t>(st.st_size));
    h = stamp_fnv_u64(h, static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                             static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    if (S_ISDIR(st.st_mode) && depth <= 3) h = expected_stamp_walk(h, dir / n, depth + 1);
  }
  return h;
}
std::string expected_stamp(const fs::path& plugins) {
  char out[17];
  std::snprintf(
      out, sizeof out, "%016llx",
      static_cast<unsigned long long>(expected_stamp_walk(0xcbf29ce484222325ull, plugins, 0)));
  return out;
}

struct PluginCommandsFixture {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  fs::path plugins = harness.data_dir() / "plugins";
  std::vector<fs::path> revealed;
  Calls calls;
  PluginCommandsFixture() {
    hub->set_plugins_dir(plugins);
    install_transfer_bodies(*calls.bodies, [this](const fs::path& p) -> Status {
      revealed.push_back(p);
      return {};
    });
    calls.state->manage(commands::shared::hub, hub);
  }
  commands::Reply call(std::string_view name, const nlohmann::ordered_json& args = {}) {
    return calls.call(name, args.is_null() ? "{}" : args.dump());
  }
  std::string text(std::string_view name, const nlohmann::ordered_json& args = {}) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << r.body;
    return nlohmann::ordered_json::parse(r.body).get<std::string>();
  }
};

TEST(PluginCommands, IdsAreCheckedBeforeAnyPathIsMade) {
  PluginCommandsFixture f;
  const std::string longest(128, 'p');
  put_plugin_file(f.plugins / longest / "manifest.json", "{}");
  put_plugin_file(f.plugins / longest / "main.js", "ok");
  struct Case {
    std::string id;
    std::string error;  // empty: accepted
  } cases[] = {
      {longest, ""},
      {std::string(129, 'p'), "not a plugin id"},
      {"", "not a plugin id"},
      {"..", "not a plugin id"},
      {".", "not a plugin id"},
      {"a/b", "not a plugin id"},
      {"a\\b", "not a plugin id"},
      {"a:b", "not a plugin id"},
      {"gone", "no such plugin"},
  };
  for (const auto& c : cases) {
    const nlohmann::ordered_json read = {{"id", c.id}, {"file", "main.js"}};
    const nlohmann::ordered_json by_id = {{"id", c.id}};
    if (c.error.empty()) {
      EXPECT_EQ(f.text("plugins_read_text", read), "ok");
      EXPECT_TRUE(f.call("plugins_read_bytes", read).ok);
      EXPECT_TRUE(f.call("plugins_files", by_id).ok);
      EXPECT_TRUE(f.call("plugins_reveal", by_id).ok);
      continue;
    }
    for (const char* command : {"plugins_read_text", "plugins_read_bytes"}) {
      EXPECT_EQ(error_of(f.call(command, read)), c.error) << command << " " << c.id;
    }
    for (const char* command : {"plugins_files", "plugins_reveal", "plugins_remove"}) {
      EXPECT_EQ(error_of(f.call(command, by_id)), c.error) << command << " " << c.id;
    }
  }
  EXPECT_TRUE(fs::exists(f.plugins / longest / "main.js"));
  ASSERT_EQ(f.revealed.size(), 1u);
  EXPECT_EQ(f.revealed[0].filename(), longest);
}

TEST(PluginCommands, FilesAreReadUnderTheirLimitsAndNeverThroughALinkOut) {
  PluginCommandsFixture f;
  const fs::path fx = f.plugins / "fx";
  put_plugin_file(fx / "manifest.json", "{}");
  put_plugin_file(fx / "at-limit.txt", std::string(4194304, 'a'));
  put_plugin_file(fx / "over.txt", std::string(4194305, 'a'));
  const std::string png("\x89PNG\r\n\x1a\n\xff\xfe", 10);
  put_plugin_file(fx / "icon.png", png);
  put_plugin_file(f.harness.data_dir() / "secret.txt", "secret");
  fs::create_symlink(f.harness.data_dir() / "secret.txt", fx / "link.txt");
  // Eight components, 256 bytes: the longest file argument.
  std::string eight;
  for (int i = 0; i < 7; ++i) eight += std::string(31, char('a' + i)) + "/";
  eight += std::string(32, 'x');
  put_plugin_file(fx / eight, "deep");
  const std::string nine = "a/b/c/d/e/f/g/h/x.js";
  struct Case {
    std::string command, file, error;
  } cases[] = {
      {"plugins_read_text", "at-limit.txt", ""},
      {"plugins_read_text", "over.txt", "larger than 4194304 bytes"},
      {"plugins_read_bytes", "over.txt", ""},
      {"plugins_read_text", "icon.png", "not valid UTF-8"},
      {"plugins_read_bytes", "icon.png", ""},
      {"plugins_read_text", "link.txt", "outside the plugin"},
      {"plugins_read_bytes", "link.txt", "outside the plugin"},
      {"plugins_read_text", "../fx/manifest.json", "not a file in this plugin"},
      {"plugins_read_text", "a/.hidden.js", "not a file in this plugin"},
      {"plugins_read_text", "a//b.js", "not a file in this plugin"},
      {"plugins_read_text", "/a.js", "not a file in this plugin"},
      {"plugins_read_text", "a.js/", "not a file in this plugin"},
      {"plugins_read_text", "a\\b.js", "not a file in this plugin"},
      {"plugins_read_text", nine, "not a file in this plugin"},
      {"plugins_read_text", std::string(257, 'a'), "not a file in this plugin"},
      {"plugins_read_text", eight, ""},
      {"plugins_read_text", "missing.js", "no such file"},
      {"plugins_read_text", std::string(31, 'a'), "not a file"},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.command, {{"id", "fx"}, {"file", c.file}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.command << " " << c.file << " " << r.body.substr(0, 80);
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.command << " " << c.file;
    }
  }
  auto bytes = f.call("plugins_read_bytes", {{"id", "fx"}, {"file", "icon.png"}});
  ASSERT_TRUE(bytes.ok);
  EXPECT_TRUE(bytes.raw);
  EXPECT_EQ(bytes.body, png);
}

TEST(PluginCommands, SourcesStopAtThirtyTwoOfForty) {
  PluginCommandsFixture f;
  const fs::path fx = f.plugins / "fx";
  put_plugin_file(fx / "manifest.json", "{}");
  for (int i = 0; i < 40; ++i) put_plugin_file(fx / ("s" + std::to_string(100 + i) + ".js"), "x");
  put_plugin_file(fx / "types.d.ts", "x");
  put_plugin_file(fx / "UPPER.JS", "x");
  put_plugin_file(fx / "icon.png", "x");
  auto r = f.call("plugins_files", {{"id", "fx"}});
  ASSERT_TRUE(r.ok) << r.body;
  const auto v = nlohmann::ordered_json::parse(r.body);
  EXPECT_EQ(v["files"].size(), 32u);
  EXPECT_FALSE(v["files"].contains("types.d.ts"));
  EXPECT_FALSE(v["files"].contains("UPPER.JS"));
  EXPECT_FALSE(v["files"].contains("icon.png"));
  // Files that do not read as text do not take a place.
  for (int i = 0; i < 40; ++i)
    put_plugin_file(fx / ("s" + std::to_string(100 + i) + ".js"), i < 20 ? "\xff" : "x");
  const auto again = nlohmann::ordered_json::parse(f.call("plugins_files", {{"id", "fx"}}).body);
  EXPECT_EQ(again["files"].size(), 21u);  // 20 scripts and the manifest
}

TEST(PluginCommands, TheStampMatchesTheDigestAndFollowsTheTree) {
  PluginCommandsFixture f;
  // No folder: the offset basis; the root command makes it, and empty it stays the same.
  EXPECT_EQ(f.text("plugins_stamp"), "cbf29ce484222325");
  EXPECT_EQ(f.text("plugins_root"), f.plugins.string());
  EXPECT_TRUE(fs::is_directory(f.plugins));
  EXPECT_EQ(f.text("plugins_stamp"), "cbf29ce484222325");

  put_plugin_file(f.plugins / "p" / "manifest.json", "{}");
  put_plugin_file(f.plugins / "p" / "a" / "b" / "c" / "x.js", "1");
  put_plugin_file(f.plugins / "p" / "a" / "b" / "c" / "d" / "y.js", "1");
  put_plugin_file(f.plugins / "p" / ".cache" / "z.js", "1");
  fs::create_directory_symlink(f.harness.data_dir(), f.plugins / "link");
  const std::string first = f.text("plugins_stamp");
  EXPECT_EQ(first, expected_stamp(f.plugins));

  // Five components deep: seen. Six: not.
  put_plugin_file(f.plugins / "p" / "a" / "b" / "c" / "d" / "y.js", "2");
  EXPECT_EQ(f.text("plugins_stamp"), first);
  put_plugin_file(f.plugins / "p" / "a" / "b" / "c" / "x.js", "22");
  const std::string second = f.text("plugins_stamp");
  EXPECT_NE(second, first);
  EXPECT_EQ(second, expected_stamp(f.plugins));
}

TEST(PluginCommands, TenStampsLeadToOnePublication) {
  PluginCommandsFixture f;
  std::atomic<int> runs{0};
  wiring::ScopedFill fill(hub::slots::sync_plugin_library, [&] { ++runs; });
  for (int i = 0; i < 10; ++i) (void)f.text("plugins_stamp");
  ASSERT_TRUE(testkit::wait_for([&] { return runs.load() >= 1; }));
  // A later stamp schedules the next one; had the ten made two, this would make three.
  (void)f.text("plugins_stamp");
  ASSERT_TRUE(testkit::wait_for([&] { return runs.load() >= 2; }));
  EXPECT_EQ(runs.load(), 2);
}

TEST(PluginCommands, RevealingTheRootMakesItAndShowsIt) {
  PluginCommandsFixture f;
  auto r = f.call("plugins_reveal_root");
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_TRUE(fs::is_directory(f.plugins));
  ASSERT_EQ(f.revealed.size(), 1u);
  EXPECT_EQ(f.revealed[0], f.plugins);
  fs::create_directories(f.plugins / "fx");
  ASSERT_TRUE(f.call("plugins_reveal", {{"id", "fx"}}).ok);
  EXPECT_EQ(f.revealed.back(), fs::canonical(f.plugins / "fx"));
}

}  // namespace
}  // namespace orvane::transfers
