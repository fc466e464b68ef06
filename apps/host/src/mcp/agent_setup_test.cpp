// Agent applications set up to reach the endpoint: statuses, adding and removing the entry in
// JSON and TOML files under a temporary HOME.
#include "mcp/agent_setup.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::mcp {
namespace {

class AgentSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"HOME", "USERPROFILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_DIRS", (home_.path() / "system").c_str(), 1);
    ::unsetenv("USERPROFILE");
    connection_ = mcp_connection_file_path(home_.path() / "data");
  }
  void TearDown() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"}) ::unsetenv(name);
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

TEST_F(AgentSetup, FilesKeepTheirModeAndLinksAndStayWholeOnDisk) {
  // A private file (it may hold keys of other servers) stays private.
  const fs::path cursor = home_.path() / ".cursor" / "mcp.json";
  ASSERT_TRUE(write_config_file(cursor, R"({"mcpServers": {"k": {"env": {"KEY": "s"}}}})").ok());
  ASSERT_EQ(::chmod(cursor.c_str(), 0600), 0);
  ASSERT_TRUE(install_agent_config(connection_, "cursor").ok());
  struct stat st {};
  ASSERT_EQ(::stat(cursor.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A linked file (dotfiles kept elsewhere) is written through: the link stays.
  const fs::path kept = home_.path() / "dotfiles" / "claude.json";
  ASSERT_TRUE(write_config_file(kept, R"({"other": true})").ok());
  const fs::path claude = home_.path() / ".config" / "Claude" / "claude_desktop_config.json";
  fs::create_directories(claude.parent_path());
  fs::create_symlink("../../dotfiles/claude.json", claude);
  auto added = install_agent_config(connection_, "claude");
  ASSERT_TRUE(added.ok()) << added.error().text();
  EXPECT_EQ(status_of(*added, "claude")["installed"], true);
  EXPECT_TRUE(fs::is_symlink(claude));
  const json::Value file = json::parse(read(kept)).value();
  EXPECT_EQ(file["other"], true);
  EXPECT_TRUE(file["mcpServers"].contains("orvane"));
  ASSERT_TRUE(uninstall_agent_config(connection_, "claude").ok());
  EXPECT_TRUE(fs::is_symlink(claude));
  EXPECT_FALSE(json::parse(read(kept)).value()["mcpServers"].contains("orvane"));
  // Nothing but the files themselves is left in their folders.
  for (const fs::path& dir : {cursor.parent_path(), kept.parent_path(), claude.parent_path()}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
}

TEST_F(AgentSetup, DesktopApplicationsAreFoundByTheirDesktopEntries) {
  auto detected = [&](std::string_view id) {
    return status_of(list_agent_targets(connection_), id)["detected"].get<bool>();
  };
  for (auto id : {"claude", "cursor", "vscode", "windsurf", "zed"})
    EXPECT_FALSE(detected(id)) << id;
  // By the file id, in the user's own applications folder.
  ASSERT_TRUE(write_config_file(home_.path() / ".local/share/applications/code.desktop",
                                "[Desktop Entry]\nName=Visual Studio Code\n")
                  .ok());
  EXPECT_TRUE(detected("vscode"));
  // By the entry's own Name in a system folder; a localised name or another group's
  // Name does not count.
  const fs::path system = home_.path() / "system" / "applications";
  ASSERT_TRUE(
      write_config_file(system / "editor.desktop", "[Desktop Entry]\nName[de]=Zed\nName = Zed\n")
          .ok());
  ASSERT_TRUE(write_config_file(system / "other.desktop",
                                "[Desktop Entry]\nName=Other\n[Desktop Action x]\nName=Cursor\n")
                  .ok());
  EXPECT_TRUE(detected("zed"));
  EXPECT_FALSE(detected("cursor"));
  // XDG_DATA_HOME moves the user's folder.
  ::setenv("XDG_DATA_HOME", (home_.path() / "data-home").c_str(), 1);
  EXPECT_FALSE(detected("vscode"));
  ASSERT_TRUE(write_config_file(home_.path() / "data-home/applications/windsurf.desktop",
                                "[Desktop Entry]\n")
                  .ok());
  EXPECT_TRUE(detected("windsurf"));
}

}  // namespace
}  // namespace orvane::mcp
