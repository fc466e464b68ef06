#include "broker/commands.hpp"

#include "broker/status.hpp"
#include "commands/invoke.hpp"

namespace orvane::broker {

void install_broker_commands(commands::Bodies& b) {
  b.sync("cloud_broker_status", [](const commands::Args& a) -> commands::Answer {
    return json::parse(write_broker_status(broker_status(a.shared<BrokerStatusCell>("broker"))));
  });
}

}  // namespace orvane::broker
