#include "terminals/shells.hpp"

#include <cstdlib>

namespace orvane::terminals {

platform::pty::Command shell_command(const std::optional<std::string>& configured) {
  platform::pty::Command c;
  if (configured && !configured->empty()) {
    c.program = *configured;
  } else if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0') {
    c.program = shell;
  } else {
    c.program = "/bin/bash";
  }
  c.arg("-l");
  return c;
}

Result<Spawned> open_shell(std::uint16_t cols, std::uint16_t rows, const std::optional<std::string>& configured) {
  return spawn_pty_shell(cols, rows, shell_command(configured));
}

}  // namespace orvane::terminals
