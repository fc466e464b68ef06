// Peer programs run beside the program's own grabs (ImageMagick's `import -window root`,
// scrot): one run of one writing the whole display to a PNG file.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace orvane::bench {

// Runs a peer program (`args`, its name first, found on PATH) once and waits for it. When it
// cannot start or fails, `state` is skipped with the reason and false comes back.
inline bool run_peer(benchmark::State& state, std::vector<std::string> args,
                     const std::string& missing, const std::string& failed) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError(missing.c_str());
    return false;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError(failed.c_str());
    return false;
  }
  return true;
}

// Runs `import -window root <file>` once and waits for it.
inline bool import_root_to(benchmark::State& state, const std::string& file) {
  return run_peer(state, {"import", "-window", "root", file},
                  "ImageMagick's import is not installed", "import failed");
}

}  // namespace orvane::bench
