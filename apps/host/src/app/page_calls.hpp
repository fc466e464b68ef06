// Calls from pages: the program's own commands go to the command handler; the shell's own
// commands ("plugin:<module>|<command>") pass the window grants and run here.
#pragma once

#include <memory>

#include "app/app_handle.hpp"
#include "commands/invoke.hpp"
#include "config/grants.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::app {

platform::shell::CallHandler make_call_handler(
    std::shared_ptr<AppHandle> app, std::shared_ptr<const commands::Handler> handler,
    std::shared_ptr<const config::PermissionAuthority> authority);

}  // namespace orvane::app
