// The cloud account's commands for the pages: status, sign-in, sign-out and feedback.
#pragma once

namespace orvane::commands {
class Bodies;
}

namespace orvane::cloud {

void install_cloud_commands(commands::Bodies& b);

}  // namespace orvane::cloud
