#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "skill/skill.hpp"

namespace orvane::skill {

void install_skill_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  b.sync("get_skill_targets", [](const Args&) -> Answer { return skill_target_statuses(); });
  b.sync("install_skill",
         [](const Args& a) -> Answer { return install_skill(a.get<std::string>("target")); });
  b.sync("uninstall_skill",
         [](const Args& a) -> Answer { return uninstall_skill(a.get<std::string>("target")); });
}

}  // namespace orvane::skill
