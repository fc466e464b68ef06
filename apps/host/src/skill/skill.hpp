// The agent skill the program carries: two Markdown pages that teach a coding agent how to
// read the capture library, use the program's MCP tools and follow its capture feed. They
// are installed into the agent applications that read skills, updated at every start when
// an installed copy is older, and removed on request. Nothing is kept in memory: every
// call looks at the skill folders again.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::commands {
class Bodies;
}

namespace orvane::skill {

struct SkillVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const SkillVersion&) const = default;
  std::string text() const;  // "1.4.1"
};

// The marker "orvane-skill-version" of the front matter's metadata block; none when the text
// has no front matter, no such block or no readable version in it.
std::optional<SkillVersion> skill_version_of(std::string_view text);
// "1.4.1", "\"2\"" (2.0.0), "3.x" (3.0.0); none for "" or "v1.2.3".
std::optional<SkillVersion> parse_skill_version(std::string_view text);

// The pages in their order: "SKILL.md", then "FORMATS.md" (UTF-8, CRLF line ends).
struct SkillFile {
  std::string_view name;
  std::string_view text;
};
std::span<const SkillFile> skill_files();
// The version the embedded SKILL.md carries (its absence ends the program).
SkillVersion shipped_skill_version();

// An agent application the skill can be installed into.
struct SkillTarget {
  std::string_view id;
  std::string_view label;
  std::vector<std::string_view> folder;  // below the home folder, "orvane" last
  std::string_view command;              // found on the PATH: the application is there
  std::string_view detect_folder;        // found in the home folder: the same
};
std::span<const SkillTarget> skill_targets();

// HOME when set, else USERPROFILE; none when the one used is empty.
std::optional<std::filesystem::path> home_folder();
// Whether a file of exactly that name is in a folder of PATH or a usual place of
// command-line tools (system-wide or below the home folder).
bool find_agent_cli(std::string_view command);
// Creates the missing folders, writes a temporary of its own beside the file (beside a
// link's final target: the link stays) and renames it over the file, keeping the file's
// mode. The first failure with the file system's text.
Status write_config_file(const std::filesystem::path& path, std::string_view text);

// The status of every target, as the Settings page lists them.
json::Value skill_target_statuses();
Result<json::Value> install_skill(std::string_view target);
Result<json::Value> uninstall_skill(std::string_view target);
// Brings installed copies older than the shipped version up to it; answers the ids of the
// targets updated. Never fails.
std::vector<std::string> update_skills_at_start();

// The bodies of get_skill_targets, install_skill and uninstall_skill.
void install_skill_commands(commands::Bodies& bodies);

}  // namespace orvane::skill
