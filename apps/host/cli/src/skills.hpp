// The skill and plugin commands' texts and the skill pages' version marker.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::cli {

// The "orvane-skill-version" of a page's front matter, inside its "metadata:" block.
std::optional<std::string_view> read_skill_version(std::string_view text);

extern const std::string_view kPluginHelp;
extern const std::string_view kSkillHelp;

}  // namespace orvane::cli
