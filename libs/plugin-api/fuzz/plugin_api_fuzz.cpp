// libFuzzer entry for the plugin host's readers of outside input. The first byte picks the
// reader, the rest is its input:
//   0 a manifest.json (read as a plugin folder with one module and one picture),
//   1 an op-buffer run of doubles replayed onto a small canvas,
//   2 a .glb file,
//   3 a TypeScript module for the eraser.
// Besides crashes and undefined behaviour it checks that the eraser keeps every position
// and that a refused mesh or module carries a text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/plugin_api/eraser.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/mesh.hpp"
#include "orvane/plugin_api/ops.hpp"

namespace {
namespace fs = std::filesystem;
using namespace orvane::plugin_api;

const std::filesystem::path& dir_for_exit();

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "plugin fuzz: %s\n", what);
  std::abort();
}

const fs::path& folder() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "orvane-plugin-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    fs::path d(pattern);
    std::ofstream(d / "main.js") << "function draw() {}";
    static const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::ofstream(d / "a.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png), sizeof png);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir_for_exit(), ec);
    });
    return d;
  }();
  return dir;
}

}  // namespace

namespace {
const fs::path& dir_for_exit() {
  return folder();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0] % 4;
  const std::uint8_t* body = data + 1;
  const std::size_t n = size - 1;
  switch (which) {
    case 0: {
      std::ofstream(folder() / "manifest.json", std::ios::binary)
          .write(reinterpret_cast<const char*>(body), std::streamsize(n));
      (void)read_provided_items(folder(), "frames", "a");
      (void)read_provided_cursors(folder());
      break;
    }
    case 1: {
      static std::vector<std::string> strings = {"", "evenodd", "#ff0000", "10px sans-serif"};
      static std::map<std::uint32_t, orvane::canvas::Image> images;
      std::vector<double> run(n / 8);
      if (!run.empty()) std::memcpy(run.data(), body, run.size() * 8);
      auto canvas = orvane::canvas::Canvas2d::new_raster_canvas_rgba(16, 16);
      std::uint64_t depth = 0;
      auto r = replay_ops(canvas, run, ReplayState{strings, images, depth});
      if (!r.ok() && r.error_text().empty()) fault("a replay refusal without a text");
      break;
    }
    case 2: {
      auto r = read_glb_mesh(std::span(body, n));
      if (auto* e = std::get_if<std::string>(&r); e && e->empty())
        fault("a mesh refusal without a text");
      break;
    }
    default: {
      std::string_view text(reinterpret_cast<const char*>(body), n);
      auto r = erase_typescript(text);
      if (r.ok()) {
        if (r->size() != text.size()) fault("the eraser changed the length");
        for (std::size_t i = 0; i < text.size(); ++i) {
          if ((text[i] == '\n') != ((*r)[i] == '\n')) fault("the eraser moved a line break");
          if ((*r)[i] != text[i] && (*r)[i] != ' ')
            fault("the eraser wrote something other than a space");
        }
      } else if (r.error_text().empty()) {
        fault("an eraser refusal without a text");
      }
    }
  }
  return 0;
}
