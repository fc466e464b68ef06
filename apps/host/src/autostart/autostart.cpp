#include "autostart/autostart.hpp"

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "commands/shared_state.hpp"
#include "platform/autostart/linux/xdg_autostart.hpp"

namespace orvane::autostart {

namespace {

using platform::autostart::LaunchAtLogin;

// Always registered after a successful build; its absence is a programming error.
LaunchAtLogin& manager_of(const commands::Args& a) {
  auto m = a.app().get<LaunchAtLogin>("LaunchAtLogin");
  if (!m) throw std::logic_error("the launch-at-login manager is not registered");
  return *m;
}

}  // namespace

std::shared_ptr<LaunchAtLogin> launch_at_login_for_this_program() {
  platform::autostart::AutostartEntry entry;
  entry.file_stem = "orvane";
  entry.name = "Orvane";
  entry.executable = platform::autostart::current_executable().value_or("orvane");
  entry.args = {std::string(kAutostartArg)};
  return platform::autostart::xdg_launch_at_login(std::move(entry));
}

void register_launch_at_login(commands::SharedState& app, std::shared_ptr<LaunchAtLogin> manager) {
  app.manage<LaunchAtLogin>("LaunchAtLogin", std::move(manager));
}

void install_autostart_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  b.sync("get_autostart", [](const Args& a) -> Answer {
    auto enabled = manager_of(a).is_enabled();
    if (!enabled.ok()) return enabled.error();
    return json::Value(*enabled);
  });
  b.sync("set_autostart", [](const Args& a) -> Answer {
    LaunchAtLogin& m = manager_of(a);
    Status st = a.get<bool>("enabled") ? m.enable() : m.disable();
    if (!st.ok()) return st.error();
    return json::Value();
  });
}

}  // namespace orvane::autostart
