// Which shell a plain terminal tab runs and how it is started: the configured shell, else
// $SHELL, else /bin/bash, each as a login shell ("-l"). The shells offered to the user
// are the entries of /etc/shells (access/terminal.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvane/base/result.hpp"
#include "platform/pty/pty.hpp"
#include "terminals/terminal.hpp"

namespace orvane::terminals {

platform::pty::Command shell_command(const std::optional<std::string>& configured);
// Starts the shell of shell_command in a new terminal; errors as spawn_pty_shell's.
Result<Spawned> open_shell(std::uint16_t cols, std::uint16_t rows, const std::optional<std::string>& configured);

}  // namespace orvane::terminals
