// An agent application is set up from the Settings page's Agents group: with a desktop
// entry named Claude in the fresh home, "Add Claude Desktop" writes the "orvane" server into
// the application's own configuration file beside what the user had there, "Remove Claude
// Desktop" takes it out again, and a file that does not parse is shown as an error and left
// as it was. Its manual setup opens in view, over the page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::json::Value;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Whether the page shows that button and it can be pressed.
bool can_press(Journey& j, const std::string& name) {
  const auto r = j.enabled("push button:" + name);
  return r.ok() && orvane::testkit::chomp(r.out) == "on";
}

Value read_json(const fs::path& path) {
  auto v = orvane::json::parse(orvane::testkit::file_text(path));
  return v.ok() ? *v : Value();
}

TEST(Journey, AnAgentApplicationIsAddedAndRemovedOnTheSettingsPage) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  const fs::path home = j.app().home();
  write_file(home / ".local" / "share" / "applications" / "journey-claude.desktop",
             "[Desktop Entry]\nType=Application\nName=Claude\nExec=true\n");
  const fs::path config = home / ".config" / "Claude" / "claude_desktop_config.json";
  write_file(config, R"({"theme": "dark", "mcpServers": {"other": {"command": "other-tool"}}})");
  j.start({}, {});

  j.step("the Settings page offers to add Claude Desktop", [&] {
    ASSERT_TRUE(j.matching("Orvane Settings").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return can_press(j, "Add Claude Desktop"); }, 30s))
        << j.accessible_tree();
  });

  j.step("Add writes the orvane server and keeps the other members", [&] {
    ASSERT_TRUE(j.press("push button:Add Claude Desktop").ok()) << j.accessible_tree();
    Value v;
    ASSERT_TRUE(wait_for(
        [&] {
          v = read_json(config);
          return v.is_object() && v.contains("mcpServers") && v["mcpServers"].contains("orvane");
        },
        20s))
        << orvane::testkit::file_text(config);
    EXPECT_EQ(v["theme"], "dark");
    EXPECT_EQ(v["mcpServers"]["other"]["command"], "other-tool");
    EXPECT_EQ(v["mcpServers"]["orvane"]["args"],
              Value::array({"mcp-bridge", "--name", "Claude Desktop"}));
    ASSERT_TRUE(wait_for([&] { return can_press(j, "Remove Claude Desktop"); }, 20s))
        << j.accessible_tree();
  });

  j.step("Remove takes it out again", [&] {
    ASSERT_TRUE(j.press("push button:Remove Claude Desktop").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] {
          const Value v = read_json(config);
          return v.is_object() && v["mcpServers"].is_object() &&
                 !v["mcpServers"].contains("orvane") && v["mcpServers"].contains("other");
        },
        20s))
        << orvane::testkit::file_text(config);
    ASSERT_TRUE(wait_for([&] { return can_press(j, "Add Claude Desktop"); }, 20s))
        << j.accessible_tree();
  });

  j.step("a file that does not parse is shown as an error and left as it was", [&] {
    const std::string broken = "{ \"mcpServers\": ";
    write_file(config, broken);
    ASSERT_TRUE(j.press("push button:Add Claude Desktop").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return j.matching("writing .*claude_desktop_config\\.json: .*").ok(); }, 20s))
        << j.accessible_tree();
    EXPECT_EQ(orvane::testkit::file_text(config), broken);
  });

  j.step("Manual setup shows its dialog within the visible window", [&] {
    ASSERT_TRUE(j.press("link:Manual setup for Claude Desktop").ok()) << j.accessible_tree();
    const auto dialog = j.extents("dialog:Set up Claude Desktop manually");
    const auto window = j.extents("frame:Orvane Settings");
    ASSERT_TRUE(dialog && window) << j.accessible_tree();
    EXPECT_GT(dialog->width, 0);
    EXPECT_GT(dialog->height, 0);
    EXPECT_GE(dialog->x, window->x);
    EXPECT_GE(dialog->y, window->y);
    EXPECT_LE(dialog->x + dialog->width, window->x + window->width)
        << "dialog at x " << dialog->x << " width " << dialog->width << ", window at x "
        << window->x << " width " << window->width;
    EXPECT_LE(dialog->y + dialog->height, window->y + window->height)
        << "dialog at y " << dialog->y << " height " << dialog->height << ", window at y "
        << window->y << " height " << window->height;
    ASSERT_TRUE(j.press("push button:Close").ok()) << j.accessible_tree();
    EXPECT_TRUE(j.wait_gone("dialog:Set up Claude Desktop manually").ok());
  });
}

}  // namespace
