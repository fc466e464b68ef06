#include "commands/table.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "commands/records.hpp"
#include "hub/settings/values.hpp"

namespace orvane::commands {
namespace {

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  auto all = all_commands();
  ASSERT_EQ(all.size(), 382u);
  std::set<std::string_view> names;
  std::map<CommandKind, int> kinds;
  for (const auto& c : all) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    ++kinds[c.kind];
    EXPECT_GE(c.name.size(), 9u) << c.name;
    EXPECT_LE(c.name.size(), 32u) << c.name;
    EXPECT_NE(c.name.size(), 29u) << c.name;
    EXPECT_EQ(find_command(c.name), &c);
  }
  EXPECT_EQ(kinds[CommandKind::wrapper], 292);
  EXPECT_EQ(kinds[CommandKind::inline_], 11);
  EXPECT_EQ(kinds[CommandKind::async], 79);
}

TEST(CommandTable, MatchesNamesExactly) {
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {
      {"get_theme", true},
      {"set_theme", true},
      {"draw_tool", true},
      {"request_accessibility_permission", true},
      {"Get_theme", false},
      {"get_theme ", false},
      {"get_them", false},
      {"get_themes", false},
      {"", false},
      {std::string(33, 'a'), false},
      {"request_accessibility_permissio", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // 29 bytes: no command has that length
      {"plugin:window|title", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_command(c.name) != nullptr, c.found) << "'" << c.name << "'";
  }
}

TEST(CommandTable, ParametersAreWellFormed) {
  const std::set<std::string_view> injected_keys = {
      "hub",  "store",    "pending", "armed",      "shell",  "state", "watch",
      "poll", "requests", "broker",  "portStatus", "reload", "app",   "window"};
  for (const auto& c : all_commands()) {
    bool page_seen = false;
    for (const auto& p : c.params) {
      if (is_injected(p.kind)) {
        EXPECT_TRUE(injected_keys.count(p.key)) << c.name << " " << p.key;
        EXPECT_FALSE(page_seen) << c.name << ": values taken without the page come first";
        EXPECT_FALSE(p.optional);
      } else {
        page_seen = true;
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(p.key[0]))) << p.key;
        EXPECT_EQ(p.key.find('_'), std::string_view::npos) << c.name << " " << p.key;
      }
    }
  }
  const std::set<std::string_view> types(shared_types().begin(), shared_types().end());
  EXPECT_EQ(types, (std::set<std::string_view>{
                       "ArmedRecording", "BrokerStatus", "CameraExtState", "CaptureStore",
                       "CaptureWindowState", "Hub", "HudShell", "LogFilterHandle", "MicPluginState",
                       "OverlayDocumentRequests", "OverlaySceneRequests", "PendingCapture",
                       "PendingEditorOpen", "PollRegistry", "PortStatus", "WatchRegistry"}));
}

TEST(CommandTable, SpotChecksOfDeclarationOrder) {
  auto keys = [](std::string_view name) {
    std::vector<std::string_view> out;
    for (const auto& p : find_command(name)->params) out.push_back(p.key);
    return out;
  };
  using V = std::vector<std::string_view>;
  EXPECT_EQ(keys("create_pairing_code"), (V{"app", "hub", "interfaceId"}));
  EXPECT_EQ(keys("hud_get_layout"), (V{"shell", "window", "panelId"}));
  EXPECT_EQ(keys("set_log_level"), (V{"hub", "reload", "level"}));
  EXPECT_EQ(keys("captures_take_code"),
            (V{"app", "pending", "source", "scale", "code", "sheet", "framing"}));
  EXPECT_EQ(keys("clip_preview"), (V{"app", "window", "hub", "store", "captureId", "edit", "width",
                                     "height", "at", "fresh", "lane", "choosing", "slot"}));
  EXPECT_TRUE(keys("relocate_status").empty());
}

// The words the table accepts are the words the owners read and write.
TEST(CommandTable, EnumerationsAgreeWithTheirOwners) {
  auto words = [](std::string_view name) {
    const Enumeration* e = find_enumeration(name);
    EXPECT_NE(e, nullptr) << name;
    return e == nullptr ? std::vector<std::string_view>{}
                        : std::vector<std::string_view>(e->values.begin(), e->values.end());
  };
  auto owner_words = [](auto count, auto name_of) {
    std::vector<std::string_view> out;
    for (int i = 0; i < count; ++i) out.push_back(name_of(i));
    return out;
  };
  EXPECT_EQ(words("Theme"),
            owner_words(2, [](int i) { return hub::wire_name(static_cast<hub::Theme>(i)); }));
  EXPECT_EQ(words("LogLevel"),
            owner_words(3, [](int i) { return hub::wire_name(static_cast<hub::LogLevel>(i)); }));
  EXPECT_EQ(words("ClientLogLevel"), owner_words(3, [](int i) {
              return hub::wire_name(static_cast<hub::ClientLogLevel>(i));
            }));
  EXPECT_EQ(words("QualityPreset"), owner_words(4, [](int i) {
              return hub::wire_name(static_cast<hub::QualityPreset>(i));
            }));
  EXPECT_EQ(words("FollowMode"),
            owner_words(3, [](int i) { return wire_name(static_cast<FollowMode>(i)); }));
  EXPECT_EQ(words("Side"), owner_words(4, [](int i) { return wire_name(static_cast<Side>(i)); }));
}

}  // namespace
}  // namespace orvane::commands
