#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "commands/record_reader.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/json/reader.hpp"
#include "shortcuts/shortcuts.hpp"

namespace orvane::shortcuts {

Status read_json(json::Reader& r, ShortcutBinding& out) {
  return r.read_record("struct ShortcutBinding",
                       {json::required("chord", out.chord), json::required("action", out.action)});
}

void install_shortcut_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  b.record<ShortcutBinding>("ShortcutBinding");
  b.sync("set_shortcuts", [](const Args& a) -> Answer {
    // Stored as sent: a chord that does not parse falls back at registration. A chord that
    // another program holds is refused, and the chord in use stays.
    const auto keychord = a.get<std::string>("keychord");
    if (Status free = check_keychord_free(a.app(), keychord); !free.ok()) return free.error();
    Status stored = a.shared<hub::Hub>("hub").settings().set_keychord(keychord);
    if (!stored.ok()) return stored.error();
    register_global_shortcuts(a.app());
    return json::Value();
  });
  b.sync("set_drawing_shortcuts", [](const Args& a) -> Answer {
    store_drawing_shortcuts(a.app(), a.get<std::vector<ShortcutBinding>>("bindings"));
    return json::Value();
  });
  b.sync("set_leader_keys", [](const Args& a) -> Answer {
    store_leader_keys(a.app(), a.get<std::vector<std::string>>("keys"));
    return json::Value();
  });
}

}  // namespace orvane::shortcuts
