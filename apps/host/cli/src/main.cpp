// orvane_cli: the command-line companion of the desktop program.
#include <malloc.h>

#include "cli.hpp"

int main(int argc, char** argv) {
  // glibc gives each thread that allocates an arena of its own, up to eight per core, and
  // each arena reserves 64 MiB of address space. The plugin check's GPU device (a software
  // one starts a thread per core) and the script engine's threads would reserve gigabytes
  // that way, so the script engine could not reserve its code space under a limit of a few
  // gigabytes. A few arenas serve a command-line run as well.
  mallopt(M_ARENA_MAX, 1);
  orvane::cli::Words words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return orvane::cli::cli_main(words);
}
