// orvane_asset_pack <front-end build output folder> <out.cpp>
// Writes the C++ source of the program's embedded asset table.
#include <cstdio>
#include <string>

#include "asset_pack.hpp"
#include "orvane/base/fs.hpp"

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvane_asset_pack <dist folder> <out.cpp>\n");
    return 2;
  }
  Result<std::vector<asset_pack::InputFile>> files = asset_pack::collect_files(argv[1]);
  if (!files.ok()) {
    std::fprintf(stderr, "orvane_asset_pack: %s\n", files.error_text().c_str());
    return 1;
  }
  if (files->empty()) {
    std::fprintf(stderr, "orvane_asset_pack: %s holds no file\n", argv[1]);
    return 1;
  }
  Result<asset_pack::Pack> pack = asset_pack::build_pack(*files);
  if (!pack.ok()) {
    std::fprintf(stderr, "orvane_asset_pack: %s\n", pack.error_text().c_str());
    return 1;
  }
  const std::string source = asset_pack::write_cpp(*pack);
  Result<std::string> old = base::read_file(argv[2]);
  if (old.ok() && *old == source) return 0;  // unchanged: nothing rebuilds
  Status written = base::write_file_atomic(argv[2], source, {.private_mode = false, .sync = false});
  if (!written.ok()) {
    std::fprintf(stderr, "orvane_asset_pack: %s\n", written.error_text().c_str());
    return 1;
  }
  std::printf("orvane_asset_pack: %zu files, %zu script hashes\n", pack->entries.size(),
              pack->script_hashes.size());
  return 0;
}
