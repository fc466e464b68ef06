// orvane_cli: the command-line companion of the desktop program.
#include "cli.hpp"

int main(int argc, char** argv) {
  orvane::cli::Words words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return orvane::cli::cli_main(words);
}
