// orvane_cli: the command-line companion of the desktop program.
#include <cstdio>
#include <string_view>

#include "version.hpp"

namespace {

void usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: orvane_cli [OPTIONS]\n"
               "\n"
               "Options:\n"
               "  -h, --help     Print help\n"
               "  -V, --version  Print version\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    std::string_view a = argv[1];
    if (a == "-V" || a == "--version") {
      std::printf("orvane_cli %s\n", orvane::kVersion);
      return 0;
    }
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    }
    std::fprintf(stderr, "error: unrecognized subcommand '%s'\n\n", argv[1]);
    usage(stderr);
    return 2;
  }
  usage(stderr);
  return 2;
}
