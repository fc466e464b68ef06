#include "mcp/commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "hub/hub.hpp"
#include "mcp/watch.hpp"

namespace orvane::mcp {

void install_mcp_commands(commands::Bodies& b) {
  b.sync("list_watchers", [](const commands::Args& a) -> commands::Answer {
    return a.shared<WatchRegistry>("watch").list_feeds();
  });
  b.sync("terminate_watcher", [](const commands::Args& a) -> commands::Answer {
    return json::Value(a.shared<WatchRegistry>("watch").terminate_feed(a.get<std::uint64_t>("id")));
  });
}

void wire_watch_changes(const std::shared_ptr<hub::Hub>& hub) {
  hub->area<WatchRegistry>().set_change_listener([weak = std::weak_ptr<hub::Hub>(hub)] {
    if (auto h = weak.lock()) h->emit_if_ready("watchers:changed");
  });
}

}  // namespace orvane::mcp
