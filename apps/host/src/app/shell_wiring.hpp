// The shell as the program configures it: its origin answered from the embedded front end
// under the content-security policy of the settings, the user-file protocol within the
// asset scope, and every page call through the window grants to the command handler.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "commands/invoke.hpp"
#include "config/app_context.hpp"
#include "platform/shell/linux/gtk_shell.hpp"

namespace orvane::app {

// Answers the requests of the program's origin from `assets`; pages carry `policy` (none:
// no policy header) with their hashes.
platform::shell::SchemeHandler program_pages(std::shared_ptr<const config::WebAssetTable> assets,
                                             std::optional<std::string> policy);

// The shell's configuration from the context (its assets, policy, authority and icon are
// taken over), the compiled asset scope and the command handler. The web views keep their
// data below the program's data folder; page calls reach the program through `app`, whose
// shell must be set before the first page loads.
platform::shell::GtkShellConfig program_shell_config(
    const std::shared_ptr<AppHandle>& app, config::AppContext& context,
    std::shared_ptr<const config::AssetScope> file_scope,
    std::shared_ptr<const commands::Handler> handler);

}  // namespace orvane::app
