// ImageMagick's `import -window root` as a comparison beside the program's own grabs: one
// run of it writing the whole display to a PNG file.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace orvane::bench {

// Runs `import -window root <file>` once and waits for it. When it cannot start or fails,
// `state` is skipped with the reason and false comes back.
inline bool import_root_to(benchmark::State& state, const std::string& file) {
  std::string program = "import", a1 = "-window", a2 = "root";
  std::string target = file;
  char* argv[] = {program.data(), a1.data(), a2.data(), target.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "import", nullptr, nullptr, argv, environ) != 0) {
    state.SkipWithError("ImageMagick's import is not installed");
    return false;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError("import failed");
    return false;
  }
  return true;
}

}  // namespace orvane::bench
