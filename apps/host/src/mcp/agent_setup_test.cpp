// Agent applications set up to reach the endpoint: statuses, adding and removing the entry in
// JSON and TOML files under a temporary HOME.
#include "mcp/agent_setup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::mcp {
namespace {

class AgentSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "USERPROFILE", "XDG_CONFIG_HOME"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("USERPROFILE");
    connection_ = mcp_connection_file_path(home_.path() / "data");
  }
  void TearDown() override {
    ::unsetenv("HOME");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::string read(const fs::path& p) { return base::read_file(p).value_or("<missing>"); }
  json::Value status_of(const json::Value& list, std::string_view id) {
    for (const auto& s : list) {
      if (s["id"] == id) return s;
    }
    return {};
  }
  testkit::TempDir home_;
  fs::path connection_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(AgentSetup, ListsNineTargetsWithTheirSnippets) {
  ASSERT_TRUE(write_config_file(connection_, R"({"url": "http://127.0.0.1:36401"})").ok());
  const json::Value list = list_agent_targets(connection_);
  ASSERT_EQ(list.size(), 9u);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "cursor", "vscode", "windsurf", "zed", "cline",
                                           "gemini", "codex", "opencode"}));
  const json::Value claude = list[0];
  EXPECT_EQ(claude["url"], "http://127.0.0.1:36401/mcp");
  EXPECT_EQ(claude["installed"], false);
  EXPECT_EQ(claude["installable"], true);
  EXPECT_EQ(claude["configPath"], (home_.path() / ".config/Claude/claude_desktop_config.json").string());
  const json::Value snippet = json::parse(claude["manualConfig"].get<std::string>()).value();
  EXPECT_EQ(snippet["mcpServers"]["orvane"]["args"],
            json::Value::array({"mcp-bridge", "--name", "Claude Desktop"}));
  EXPECT_EQ(status_of(list, "codex")["manualConfig"].get<std::string>().rfind("[mcp_servers.orvane]\n", 0), 0u);
  const json::Value local = json::parse(status_of(list, "opencode")["manualConfig"].get<std::string>()).value();
  EXPECT_EQ(local["mcp"]["orvane"]["type"], "local");
  EXPECT_EQ(local["mcp"]["orvane"]["command"].size(), 4u);
  EXPECT_EQ(list_agent_targets(home_.path() / "none.json")[0]["url"], "");

  EXPECT_EQ(install_agent_config(connection_, "Zed").error().text(), "Unknown agent \"Zed\".");
  ::unsetenv("HOME");
  EXPECT_EQ(list_agent_targets(connection_)[0]["installable"], false);
  EXPECT_EQ(install_agent_config(connection_, "zed").error().text(),
            "No home directory found for the agent config.");
}

TEST_F(AgentSetup, JsonEntriesAreAddedInPlaceAndRemovedByTheLastMember) {
  const fs::path cursor = home_.path() / ".cursor" / "mcp.json";
  ASSERT_TRUE(write_config_file(cursor, R"({"theme": 1, "mcpServers": {"a": {}, "b": {}}})").ok());
  auto added = install_agent_config(connection_, "cursor");
  ASSERT_TRUE(added.ok()) << added.error().text();
  EXPECT_EQ(status_of(*added, "cursor")["installed"], true);
  ASSERT_TRUE(install_agent_config(connection_, "cursor").ok());
  json::Value file = json::parse(read(cursor)).value();
  std::vector<std::string> keys;
  for (auto it = file["mcpServers"].begin(); it != file["mcpServers"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "orvane"}));
  EXPECT_EQ(file.begin().key(), "theme");

  ASSERT_TRUE(write_config_file(cursor, R"({"mcpServers": {"orvane": {}, "a": {}, "b": {}}})").ok());
  ASSERT_TRUE(uninstall_agent_config(connection_, "cursor").ok());
  file = json::parse(read(cursor)).value();
  keys.clear();
  for (auto it = file["mcpServers"].begin(); it != file["mcpServers"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));

  // A missing file is made with only the entry; a file with comments is left alone.
  ASSERT_TRUE(install_agent_config(connection_, "claude").ok());
  EXPECT_TRUE(json::parse(read(home_.path() / ".config/Claude/claude_desktop_config.json"))
                  .value()["mcpServers"]
                  .contains("orvane"));
  const fs::path zed = home_.path() / ".config" / "zed" / "settings.json";
  ASSERT_TRUE(write_config_file(zed, "// mine\n{}").ok());
  auto refused = install_agent_config(connection_, "zed");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text().rfind("writing " + zed.string() + ": ", 0), 0u);
  EXPECT_EQ(read(zed), "// mine\n{}");
  ASSERT_TRUE(uninstall_agent_config(connection_, "zed").ok());
}

TEST_F(AgentSetup, TomlKeepsTheRestOfTheFileAndDropsAnEmptyServerTable) {
  const fs::path codex = home_.path() / ".codex" / "config.toml";
  ASSERT_TRUE(write_config_file(codex, "# my settings\nmodel = \"x\"\n").ok());
  auto added = install_agent_config(connection_, "codex");
  ASSERT_TRUE(added.ok()) << added.error().text();
  EXPECT_EQ(status_of(*added, "codex")["installed"], true);
  ASSERT_TRUE(install_agent_config(connection_, "codex").ok());
  const std::string text = read(codex);
  EXPECT_EQ(text.rfind("# my settings\nmodel = \"x\"\n\n[mcp_servers.orvane]\n", 0), 0u) << text;
  EXPECT_EQ(text.find("[mcp_servers.orvane]"), text.rfind("[mcp_servers.orvane]"));
  ASSERT_TRUE(uninstall_agent_config(connection_, "codex").ok());
  EXPECT_EQ(read(codex).find("mcp_servers"), std::string::npos);
  EXPECT_EQ(read(codex).rfind("# my settings\nmodel = \"x\"\n", 0), 0u);

  ASSERT_TRUE(write_config_file(codex, "mcp_servers = { a = 1 }\n").ok());
  auto refused = install_agent_config(connection_, "codex");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "writing " + codex.string() + ": mcp_servers is not a table");
}

}  // namespace
}  // namespace orvane::mcp
