#include "skill/skill.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "orvane/base/fs.hpp"
#include "orvane/base/text.hpp"
#include "orvane/skill_pages/pages.hpp"

namespace orvane::skill {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlank);
  return s.substr(first, last - first + 1);
}

// An unsigned 32-bit decimal with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

const SkillTarget* find_target(std::string_view id) {
  for (const auto& t : skill_targets()) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

std::optional<fs::path> skill_dir(const SkillTarget& t) {
  auto home = home_folder();
  if (!home) return std::nullopt;
  fs::path dir = *home;
  for (auto part : t.folder) dir /= std::string(part);
  return dir;
}

std::optional<SkillVersion> installed_version(const fs::path& dir) {
  auto text = base::read_file(dir / "SKILL.md");
  if (!text.ok() || !base::utf8_valid(*text)) return std::nullopt;
  return skill_version_of(*text);
}

Status install_files(const fs::path& dir) {
  for (const auto& f : skill_files()) {
    ORVANE_TRY(write_config_file(dir / std::string(f.name), f.text));
  }
  return {};
}

std::string unknown_agent(std::string_view target) {
  return "Unknown agent \"" + std::string(target) + "\".";
}

}  // namespace

std::string SkillVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<SkillVersion> parse_skill_version(std::string_view text) {
  text = trim(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  text = trim(text);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  auto major = parse_u32(parts[0]);
  if (!major) return std::nullopt;
  SkillVersion v;
  v.major = *major;
  if (parts.size() > 1) v.minor = parse_u32(parts[1]).value_or(0);
  if (parts.size() > 2) v.patch = parse_u32(parts[2]).value_or(0);
  return v;
}

std::optional<SkillVersion> skill_version_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? lf : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (lines.empty() || trim(lines[0]) != "---") return std::nullopt;
  constexpr std::string_view kMarker = "orvane-skill-version:";
  bool in_metadata = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view trimmed = trim(line);
    if (trimmed == "---") return std::nullopt;
    const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (indented) {
      if (in_metadata && trimmed.starts_with(kMarker)) {
        return parse_skill_version(trimmed.substr(kMarker.size()));
      }
      continue;
    }
    in_metadata = trimmed == "metadata:";
  }
  return std::nullopt;
}

std::span<const SkillFile> skill_files() {
  static const auto files = [] {
    std::vector<SkillFile> out;
    for (const auto& page : skill_pages::orvane_pages()) out.push_back({page.name, page.text});
    return out;
  }();
  return files;
}

SkillVersion shipped_skill_version() {
  auto v = skill_version_of(skill_files()[0].text);
  if (!v) {
    std::fprintf(stderr, "embedded SKILL.md must carry a valid orvane-skill-version\n");
    std::abort();
  }
  return *v;
}

std::span<const SkillTarget> skill_targets() {
  static const SkillTarget targets[] = {
      {"claude-code", "Claude Code", {".claude", "skills", "orvane"}, "claude", ".claude"},
  };
  return targets;
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return fs::path(home);
}

bool find_agent_cli(std::string_view command) {
  if (command.empty()) return false;
  const std::string name(command);
  auto has = [&](const fs::path& dir) {
    std::error_code ec;
    return !dir.empty() && fs::is_regular_file(dir / name, ec);
  };
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    for (;;) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty() && has(fs::path(dir))) return true;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin", "/opt/bin"}) {
    if (has(dir)) return true;
  }
  if (auto home = home_folder()) {
    for (const char* dir : {".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin",
                            ".volta/bin", ".yarn/bin", "bin"}) {
      if (has(*home / dir)) return true;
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

json::Value skill_target_statuses() {
  const SkillVersion shipped = shipped_skill_version();
  const auto home = home_folder();
  json::Value list = json::Value::array();
  for (const auto& t : skill_targets()) {
    const auto dir = skill_dir(t);
    std::error_code ec;
    const bool installed = dir && fs::exists(*dir / "SKILL.md", ec);
    const auto version = dir ? installed_version(*dir) : std::nullopt;
    const bool detected = find_agent_cli(t.command) ||
                          (home && fs::is_directory(*home / std::string(t.detect_folder), ec));
    json::Value s = json::Value::object();
    s["id"] = std::string(t.id);
    s["label"] = std::string(t.label);
    s["installed"] = installed;
    s["detected"] = detected;
    s["shippedVersion"] = shipped.text();
    s["installedVersion"] = version ? version->text() : std::string();
    s["updateAvailable"] = version.has_value() && *version < shipped;
    s["dir"] = dir ? dir->string() : std::string();
    list.push_back(std::move(s));
  }
  return list;
}

Result<json::Value> install_skill(std::string_view target) {
  const SkillTarget* t = find_target(target);
  if (t == nullptr) return fail(unknown_agent(target));
  const auto dir = skill_dir(*t);
  if (!dir) return fail("installing the Orvane skill: no home directory for the skill install");
  if (Status st = install_files(*dir); !st.ok()) {
    return fail("installing the Orvane skill: " + st.error_text());
  }
  return skill_target_statuses();
}

Result<json::Value> uninstall_skill(std::string_view target) {
  const SkillTarget* t = find_target(target);
  if (t == nullptr) return fail(unknown_agent(target));
  if (const auto dir = skill_dir(*t)) {
    std::error_code ec;
    fs::remove_all(*dir, ec);  // a link in its place is removed, not followed
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return fail("removing the Orvane skill: " + ec.message());
    }
  }
  return skill_target_statuses();
}

std::vector<std::string> update_skills_at_start() {
  std::vector<std::string> updated;
  const SkillVersion shipped = shipped_skill_version();
  for (const auto& t : skill_targets()) {
    const auto dir = skill_dir(t);
    if (!dir) continue;
    const auto version = installed_version(*dir);
    if (!version || !(*version < shipped)) continue;
    if (install_files(*dir).ok()) updated.emplace_back(t.id);
  }
  return updated;
}

}  // namespace orvane::skill
