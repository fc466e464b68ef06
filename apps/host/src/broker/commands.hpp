// The broker link's command for the pages.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::broker {

// `cloud_broker_status`: the status record written for the page.
void install_broker_commands(commands::Bodies& b);

}  // namespace orvane::broker
