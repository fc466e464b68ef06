#include "mcp/agent_setup.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "orvane/base/fs.hpp"

namespace orvane::mcp {

namespace {

constexpr std::string_view kServerName = "orvane";
// The storage folder of the Cline extension under the editor's globalStorage.
constexpr std::string_view kClineExtension = "saoudrizwan.claude-dev";

const std::vector<AgentTarget>& target_table() {
  using F = ConfigFormat;
  using S = EntryShape;
  using B = ConfigBase;
  using D = Detection;
  static const std::vector<AgentTarget> table = {
      {"claude", "Claude Desktop", F::json, "mcpServers", S::plain, B::config,
       {"Claude", "claude_desktop_config.json"}, D::desktop_entry, "Claude", {},
       {"claude-desktop", "claude", "com.anthropic.claude"}},
      {"cursor", "Cursor", F::json, "mcpServers", S::plain, B::home, {".cursor", "mcp.json"},
       D::desktop_entry, "Cursor", {}, {"cursor", "co.anysphere.cursor"}},
      {"vscode", "VS Code (Copilot)", F::json, "servers", S::stdio, B::config,
       {"Code", "User", "mcp.json"}, D::desktop_entry, "Visual Studio Code", {},
       {"code", "com.visualstudio.code", "visual-studio-code"}},
      {"windsurf", "Windsurf", F::json, "mcpServers", S::plain, B::home,
       {".codeium", "windsurf", "mcp_config.json"}, D::desktop_entry, "Windsurf", {},
       {"windsurf", "com.codeium.windsurf"}},
      {"zed", "Zed", F::json, "context_servers", S::custom_source, B::home,
       {".config", "zed", "settings.json"}, D::desktop_entry, "Zed", {}, {"dev.zed.Zed", "zed"}},
      {"cline", "Cline", F::json, "mcpServers", S::plain, B::config,
       {"Code", "User", "globalStorage", kClineExtension, "settings", "cline_mcp_settings.json"},
       D::folder, "", {"Code", "User", "globalStorage", kClineExtension}},
      {"gemini", "Gemini CLI", F::json, "mcpServers", S::plain, B::home,
       {".gemini", "settings.json"}, D::program, "gemini", {}},
      {"codex", "Codex CLI", F::toml, "", S::toml_table, B::home, {".codex", "config.toml"},
       D::program, "codex", {}},
      {"opencode", "OpenCode", F::json, "mcp", S::local, B::home,
       {".config", "opencode", "opencode.json"}, D::program, "opencode", {}},
  };
  return table;
}

// HOME, else USERPROFILE; none when the one found is empty.
std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

// The user's configuration folder: XDG_CONFIG_HOME as given, else <home>/.config.
std::optional<fs::path> config_folder() {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return fs::path(xdg);
  }
  return *home / ".config";
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::string path_text(const fs::path& p) {
  // Paths here are UTF-8 bytes; invalid sequences come out replaced when the page reads them.
  return p.string();
}

json::Value bridge_args(const AgentTarget& t) {
  return json::Value::array({"mcp-bridge", "--name", std::string(t.label)});
}

json::Value json_entry(const AgentTarget& t, const std::string& command) {
  json::Value e = json::Value::object();
  switch (t.shape) {
    case EntryShape::stdio:
      e["type"] = "stdio";
      e["command"] = command;
      e["args"] = bridge_args(t);
      break;
    case EntryShape::custom_source:
      e["command"] = command;
      e["args"] = bridge_args(t);
      e["source"] = "custom";
      e["env"] = json::Value::object();
      break;
    case EntryShape::local: {
      e["type"] = "local";
      json::Value cmd = json::Value::array({command});
      for (const auto& a : bridge_args(t)) cmd.push_back(a);
      e["command"] = std::move(cmd);
      e["enabled"] = true;
      break;
    }
    default:
      e["command"] = command;
      e["args"] = bridge_args(t);
      break;
  }
  return e;
}

std::string toml_section(const AgentTarget& t, const std::string& command) {
  std::string args;
  for (const auto& a : bridge_args(t)) {
    args += (args.empty() ? "" : ", ") + json::json_string(a.get<std::string>());
  }
  return "[mcp_servers." + std::string(kServerName) + "]\ncommand = " + json::json_string(command) +
         "\nargs = [" + args + "]\n";
}

std::string manual_config(const AgentTarget& t, const std::string& command) {
  if (t.format == ConfigFormat::toml) return toml_section(t, command);
  json::Value servers = json::Value::object();
  servers[std::string(kServerName)] = json_entry(t, command);
  json::Value root = json::Value::object();
  root[std::string(t.key)] = std::move(servers);
  return json::write_pretty(root);
}

// The standard table `mcp_servers` of a TOML document; an error text when it is something
// else; none when absent.
Result<const toml::table*> toml_servers(const toml::table& doc) {
  const toml::node* node = doc.get("mcp_servers");
  if (node == nullptr) return static_cast<const toml::table*>(nullptr);
  const toml::table* t = node->as_table();
  if (t == nullptr || t->is_inline()) return fail("mcp_servers is not a table");
  return t;
}

Result<toml::table> parse_toml(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(std::string(e.description()));
  }
}

std::string trimmed_line(std::string_view line) {
  const auto a = line.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  return std::string(line.substr(a, line.find_last_not_of(" \t\r") - a + 1));
}

// The text with the lines of one section (its header up to the next header) left out.
std::string without_section(const std::string& text, std::string_view header) {
  std::istringstream in(text);
  std::string out, line;
  bool skipping = false;
  while (std::getline(in, line)) {
    std::string t = trimmed_line(line);
    std::string compact;
    for (char c : t) {
      if (c != ' ' && c != '\t') compact += c;
    }
    if (!t.empty() && t.front() == '[') skipping = compact == header;
    if (!skipping) out += line + "\n";
  }
  return out;
}

bool installed_in(const AgentTarget& t, const fs::path& path) {
  auto text = base::read_file(path);
  if (!text.ok()) return false;
  if (t.format == ConfigFormat::toml) {
    auto doc = parse_toml(*text);
    if (!doc.ok()) return false;
    auto servers = toml_servers(*doc);
    return servers.ok() && *servers != nullptr && (*servers)->contains(kServerName);
  }
  auto root = json::parse(*text);
  if (!root.ok() || !root->is_object()) return false;
  auto it = root->find(std::string(t.key));
  return it != root->end() && it->is_object() && it->contains(std::string(kServerName));
}

// The "applications" folders desktop entries are installed in, the user's first.
std::vector<fs::path> application_folders() {
  std::vector<fs::path> out;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && *data_home == '/') {
    out.push_back(fs::path(data_home) / "applications");
  } else if (const auto home = home_folder()) {
    out.push_back(*home / ".local" / "share" / "applications");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Relative entries are not part of the search path.
    if (!entry.empty() && entry.front() == '/') {
      out.push_back(fs::path(std::string(entry)) / "applications");
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// The unlocalised Name of a desktop entry's main group; empty when it has none.
std::string desktop_entry_name(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  bool main_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!main_group || !line.starts_with("Name")) continue;
    std::string_view rest = std::string_view(line).substr(4);
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = rest.substr(0, eq);
    if (key.find_first_not_of(" \t") != std::string_view::npos) continue;  // Name[xx] and others
    std::string_view value = rest.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
      value.remove_suffix(1);
    }
    return std::string(value);
  }
  return {};
}

}  // namespace

bool desktop_entry_installed(std::span<const std::string_view> ids, std::string_view name) {
  for (const auto& folder : application_folders()) {
    for (auto id : ids) {
      if (path_exists(folder / (std::string(id) + ".desktop"))) return true;
    }
    if (name.empty()) continue;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".desktop") continue;
      if (desktop_entry_name(it->path()) == name) return true;
    }
  }
  return false;
}

namespace {

bool detected(const AgentTarget& t) {
  switch (t.detection) {
    case Detection::desktop_entry:
      return desktop_entry_installed(t.desktop_ids, t.detect_name);
    case Detection::folder: {
      auto base = config_folder();
      if (!base) return false;
      for (auto part : t.detect_path) *base /= fs::path(std::string(part));
      return path_exists(*base);
    }
    case Detection::program:
      return find_agent_cli(t.detect_name);
  }
  return false;
}

Error writing_error(const fs::path& path, std::string_view why) {
  return Error("writing " + path_text(path) + ": " + std::string(why));
}

}  // namespace

std::span<const AgentTarget> agent_targets() { return target_table(); }

const AgentTarget* find_agent_target(std::string_view id) {
  for (const auto& t : target_table()) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

std::optional<fs::path> agent_config_path(const AgentTarget& t) {
  auto base = t.base == ConfigBase::home ? home_folder() : config_folder();
  if (!base) return std::nullopt;
  for (auto part : t.path) *base /= fs::path(std::string(part));
  return base;
}

fs::path mcp_connection_file_path(const fs::path& base) { return base / "mcp" / "connection.json"; }

std::optional<std::string> read_connection_url(const fs::path& path) {
  auto text = base::read_file(path);
  if (!text.ok()) return std::nullopt;
  auto v = json::parse(*text);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  auto it = v->find("url");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<fs::path> find_cli_sidecar_in(const fs::path& dir) {
  // Only a regular file this user may run: a folder or a dead link by that name is no
  // companion, and a shim pointing at one would fail in every terminal.
  const auto runnable = [](const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(p, ec)) && ::access(p.c_str(), X_OK) == 0;
  };
  // The companion is built as orvane_cli here; orvane-cli is the name it ships under.
  for (std::string_view name : {"orvane-cli", "orvane_cli"}) {
    if (runnable(dir / name)) return dir / name;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.rfind("orvane-cli", 0) == 0 && runnable(it->path())) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_cli_sidecar() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::nullopt;
  return find_cli_sidecar_in(fs::path(std::string(buf.data(), std::size_t(n))).parent_path());
}

std::string agent_bridge_command() {
  auto sidecar = find_cli_sidecar();
  return sidecar ? path_text(*sidecar) : std::string(kServerName);
}

bool find_agent_cli(std::string_view name) {
  const std::string program(name);
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && path_exists(fs::path(std::string(entry)) / program)) return true;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin"}) {
    if (path_exists(fs::path(dir) / program)) return true;
  }
  if (auto home = home_folder()) {
    for (const char* sub : {".local/bin", ".cargo/bin", ".bun/bin", ".npm-global/bin", ".codex/bin"}) {
      if (path_exists(*home / sub / program)) return true;
    }
  }
  return false;
}

Status write_config_file(const fs::path& path, std::string_view text) {
  // Another application's file: a link stays a link (its target gets the text), the
  // file keeps its own mode, and the temporary beside it has a name of its own.
  if (path.has_parent_path()) ORVANE_TRY(base::ensure_dir(path.parent_path()));
  return base::write_file_atomic(path, text, {.keep_mode = true, .through_links = true});
}

json::Value agent_target_status(const AgentTarget& t, const std::string& url,
                                const std::string& command) {
  const auto path = agent_config_path(t);
  json::Value v = json::Value::object();
  v["id"] = std::string(t.id);
  v["label"] = std::string(t.label);
  v["installed"] = path && installed_in(t, *path);
  v["installable"] = path.has_value();
  v["detected"] = detected(t);
  v["url"] = url;
  v["configPath"] = path ? path_text(*path) : std::string();
  v["manualConfig"] = manual_config(t, command);
  return v;
}

json::Value list_agent_targets(const fs::path& connection) {
  const auto base_url = read_connection_url(connection);
  const std::string url = base_url ? *base_url + "/mcp" : std::string();
  const std::string command = agent_bridge_command();
  json::Value out = json::Value::array();
  for (const auto& t : target_table()) out.push_back(agent_target_status(t, url, command));
  return out;
}

Result<json::Value> install_agent_config(const fs::path& connection, std::string_view id) {
  const AgentTarget* t = find_agent_target(id);
  if (t == nullptr) return fail(ErrorKind::not_found, "Unknown agent \"" + std::string(id) + "\".");
  const auto path = agent_config_path(*t);
  if (!path) return fail(ErrorKind::unavailable, "No home directory found for the agent config.");
  const std::string command = agent_bridge_command();
  std::string text;
  if (path_exists(*path)) {
    auto read = base::read_file(*path);
    if (!read.ok()) return writing_error(*path, read.error().text());
    text = std::move(*read);
  }
  std::string rendered;
  if (t->format == ConfigFormat::toml) {
    auto doc = parse_toml(text);
    if (!doc.ok()) return writing_error(*path, doc.error().text());
    auto servers = toml_servers(*doc);
    if (!servers.ok()) return writing_error(*path, servers.error().text());
    // Only the entry's own section changes; every other line stays as it was.
    rendered = without_section(text, "[mcp_servers." + std::string(kServerName) + "]");
    if (!rendered.empty() && rendered.back() != '\n') rendered += "\n";
    if (rendered.size() >= 2 && rendered[rendered.size() - 2] != '\n') rendered += "\n";
    rendered += toml_section(*t, command);
    if (!parse_toml(rendered).ok()) return writing_error(*path, "the edited file would not parse");
  } else {
    json::Value root = json::Value::object();
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = json::parse(text);
      if (!parsed.ok()) return writing_error(*path, parsed.error().text());
      if (parsed->is_object()) root = std::move(*parsed);
    }
    json::Value& servers = root[std::string(t->key)];
    if (!servers.is_object()) servers = json::Value::object();
    servers[std::string(kServerName)] = json_entry(*t, command);
    rendered = json::write_pretty(root);
  }
  if (Status written = write_config_file(*path, rendered); !written.ok()) {
    return writing_error(*path, written.error().text());
  }
  return list_agent_targets(connection);
}

Result<json::Value> uninstall_agent_config(const fs::path& connection, std::string_view id) {
  const AgentTarget* t = find_agent_target(id);
  if (t == nullptr) return fail(ErrorKind::not_found, "Unknown agent \"" + std::string(id) + "\".");
  const auto path = agent_config_path(*t);
  if (!path) return fail(ErrorKind::unavailable, "No home directory found for the agent config.");
  auto text = base::read_file(*path);
  std::optional<std::string> rendered;
  if (text.ok() && t->format == ConfigFormat::toml) {
    auto doc = parse_toml(*text);
    if (doc.ok()) {
      auto servers = toml_servers(*doc);
      if (servers.ok() && *servers != nullptr && (*servers)->contains(kServerName)) {
        std::string out = without_section(*text, "[mcp_servers." + std::string(kServerName) + "]");
        if ((*servers)->size() == 1) out = without_section(out, "[mcp_servers]");
        rendered = std::move(out);
      }
    }
  } else if (text.ok()) {
    auto root = json::parse(*text);
    if (root.ok() && root->is_object()) {
      auto it = root->find(std::string(t->key));
      if (it != root->end() && it->is_object() && it->contains(std::string(kServerName))) {
        // The last member takes the removed one's place.
        json::Value kept = json::Value::object();
        const json::Value& old = *it;
        std::string last;
        for (auto m = old.begin(); m != old.end(); ++m) last = m.key();
        for (auto m = old.begin(); m != old.end(); ++m) {
          if (m.key() == kServerName) {
            if (last != kServerName) kept[last] = old[last];
          } else if (m.key() != last) {
            kept[m.key()] = m.value();
          }
        }
        *it = std::move(kept);
        rendered = json::write_pretty(*root);
      }
    }
  }
  if (rendered) {
    if (Status written = write_config_file(*path, *rendered); !written.ok()) {
      return writing_error(*path, written.error().text());
    }
  }
  return list_agent_targets(connection);
}

}  // namespace orvane::mcp
