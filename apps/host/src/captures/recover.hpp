// Takes that a crash left in ".pending": a recording whose program ended before it was saved
// becomes a capture of its own with what it holds; files that cannot become one are moved
// out to a folder of their own beside the library, with a warning, never left hidden.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "captures/store.hpp"

namespace orvane::captures {

namespace fs = std::filesystem;

// What a recording's MP4 file says of itself, read from its boxes: the video track's size,
// the length of what is complete, and where the complete part ends (a fragment cut short by
// the crash is not counted).
struct Mp4Facts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double duration_secs = 0;
  std::uint64_t complete_bytes = 0;
};

// None when the file is no MP4 with a video track and at least one complete piece of video.
std::optional<Mp4Facts> read_mp4_facts(const fs::path& path);

// The room a recording keeps beside its take ("<take>.reserve", 1 MiB) for the save that ends
// it when the disk fills: the take's own writes fail first, and once the reserve is gone the
// capture's small files still fit.
inline constexpr std::uintmax_t kTakeReserveBytes = 1u << 20;
fs::path take_reserve_path(const fs::path& take);

// "<data folder>/unrecovered-captures": where files that could not be recovered go.
fs::path unrecovered_dir(const CaptureStore& store);

// Recovers the takes `files` (what CaptureStore::open found in ".pending") as recordings and
// moves the rest aside. Saved recordings that owe an export are left for the exports that
// resume at start. Answers the ids of the recovered captures.
std::vector<std::string> recover_crashed_takes(const CaptureStore& store,
                                               const std::vector<fs::path>& files);

}  // namespace orvane::captures
