// Pasting a 100 MiB promised blob (streamed from its reader in INCR chunks by the
// program's clipboard owner) against xclip serving the same file, both read by xclip.
// Needs an X display (scripts/with-display); skipped without one.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "local_input/clipboard.hpp"

namespace {

constexpr std::uint64_t kSize = 100ull << 20;

struct BenchFolder {
  std::filesystem::path path;
  BenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~BenchFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

std::filesystem::path blob_file(const BenchFolder& folder) {
  const auto file = folder.path / "blob.bin";
  std::ofstream out(file, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i % 251);
  for (std::uint64_t i = 0; i < kSize / chunk.size(); ++i) out.write(chunk.data(), chunk.size());
  return file;
}

class FileReader : public orvane::local_input::PositionalReader {
 public:
  explicit FileReader(const std::filesystem::path& p) : in_(p, std::ios::binary) {}
  std::uint64_t size() override { return kSize; }
  orvane::Result<std::size_t> read_at(std::uint64_t offset, char* buffer,
                                      std::size_t length) override {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(buffer, static_cast<std::streamsize>(length));
    return static_cast<std::size_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
};

bool paste_to_null() {
  return std::system("xclip -o -selection clipboard -t application/octet-stream > /dev/null") == 0;
}

void BM_PastePromisedBlob(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  auto clip = orvane::platform::x11_system_clipboard();
  if (!clip.ok()) {
    state.SkipWithError("no clipboard");
    return;
  }
  BenchFolder folder;
  const auto file = blob_file(folder);
  auto promised = orvane::local_input::promise_remote_clipboard(
      *clip.value(), folder.path / "pasteboard",
      {orvane::local_input::OfferedBlob{std::string(64, 'a'), kSize, "blob.bin",
                                        "application/octet-stream"}},
      {}, [&](const orvane::local_input::OfferedBlob&) { return std::make_shared<FileReader>(file); });
  if (!promised.ok()) {
    state.SkipWithError(promised.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    if (!paste_to_null()) state.SkipWithError("the paste failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_XclipServingTheFile(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display");
    return;
  }
  BenchFolder folder;
  const auto file = blob_file(folder);
  const std::string serve = "xclip -selection clipboard -t application/octet-stream -i '" +
                            file.string() + "'";
  if (std::system(serve.c_str()) != 0) {
    state.SkipWithError("xclip would not serve the file");
    return;
  }
  for (auto _ : state) {
    if (!paste_to_null()) state.SkipWithError("the paste failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  // Taking the clipboard back ends the serving xclip.
  std::system("printf done | xclip -selection clipboard -i -loops 1 >/dev/null 2>&1 &");
  std::system("xclip -o -selection clipboard >/dev/null 2>&1");
}

}  // namespace

BENCHMARK(BM_PastePromisedBlob)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XclipServingTheFile)->Unit(benchmark::kMillisecond)->Iterations(3);
