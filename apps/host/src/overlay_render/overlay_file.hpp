// Reading overlay render files, and laying overlay pixels over video frames.
//
// An overlay render file holds the overlay layers (ink, pointer, keys) of an export, one
// record per video frame, each storing only the rectangle that changed since the frame
// before (all integers u32 little-endian):
//
//   header  "ORSOVL3", width, height, fps, frame count, redaction count   (27 bytes)
//   record  x, y, w, h, L, mosaics[L], ink space[24 when L > 0], P, pointer[P],
//           pixels[w × h × 4, premultiplied RGBA]
//
// The counts in the header are written when the render ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::overlay_render {

namespace fs = std::filesystem;

inline constexpr std::string_view kOverlayMagic = "ORSOVL3";
inline constexpr std::uint64_t kOverlayHeaderSize = 27;

// A file read through one 8 KiB buffer, closed with its holder.
class OverlayFileReader {
 public:
  OverlayFileReader() = default;
  explicit OverlayFileReader(std::FILE* file);
  OverlayFileReader(OverlayFileReader&& other) noexcept;
  OverlayFileReader& operator=(OverlayFileReader&& other) noexcept;
  ~OverlayFileReader();
  // Reads exactly `out.size()` bytes; an early end is "failed to fill whole buffer".
  Status read_exact(std::span<std::uint8_t> out);
  Result<std::uint32_t> read_u32();
  // Moves `n` bytes forward (past the end is no error).
  Status skip(std::uint64_t n);
  std::uint64_t position() const { return position_; }

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t position_ = 0;
};

struct OverlayHeader {
  std::array<std::uint8_t, 27> bytes{};
  std::uint32_t width() const;
  std::uint32_t height() const;
  std::uint32_t fps() const;
  std::uint32_t frame_count() const;
  std::uint32_t redaction_count() const;
};

// Opens the file and reads its header. Errors: the open's, "reading the header: ...",
// "not an overlay file".
Result<std::pair<OverlayFileReader, OverlayHeader>> read_overlay_file_header(const fs::path& path);

struct ResumePoint {
  std::uint64_t length = kOverlayHeaderSize;  // the end of the last whole record
  std::uint32_t frames = 0;
  std::uint32_t redactions = 0;
  bool operator==(const ResumePoint&) const = default;
};
// Where an interrupted render can go on: the end of the last record the file holds whole.
Result<ResumePoint> scan_unfinished_overlay(const fs::path& path);

struct OverlayCounts {
  std::uint32_t frames = 0;
  std::uint32_t redactions = 0;
  bool operator==(const OverlayCounts&) const = default;
};
// Walks the header's number of records. Fails naming the record and its part where the
// file ends early, including a last record cut inside its pointer or pixels.
Result<OverlayCounts> verify_overlay_file(const fs::path& path);

// The number of entries of a mosaics block (a JSON array, then only white space); 0 for an
// empty block or one that does not read.
std::uint32_t count_frame_mosaics(std::string_view block);

// One recorded pointer sample.
struct PointerSample {
  double at = 0;  // seconds of the recording
  std::string kind;
  double x = 0, y = 0;
  std::optional<std::string> button;
  std::optional<std::int64_t> clicks;
  std::optional<double> dx, dy;
  std::optional<std::vector<std::string>> mods;
  bool from_client = false;
};
// The first sample at or after `at` (samples sorted by time).
std::size_t pointer_index_at(std::span<const PointerSample> samples, double at);
// The event records {at, kind, x, y[, button, clicks, dx, dy, mods, by]} of the samples from
// `start` up to `upper`, leaving out those at or before `lower` when it is given.
std::vector<json::Value> pointer_event_records(std::span<const PointerSample> samples,
                                               std::size_t start, double upper,
                                               std::optional<double> lower);

// Lays the layer's rows (premultiplied, as wide as the frame) over the frame from the top;
// answers the number of rows laid.
std::size_t blend_overlay_rows(std::span<const std::uint8_t> layer, std::span<std::uint8_t> frame,
                               std::uint32_t frame_width, std::size_t row_limit);

struct PointerBand {
  std::span<const std::uint8_t> pixels;  // straight alpha, rows of width × 4 bytes
  std::uint32_t width = 0;
  std::int64_t x = 0;
  std::uint32_t y = 0;
};
void blend_overlay_band(std::span<std::uint8_t> frame, std::uint32_t frame_width,
                        std::uint32_t frame_height, const PointerBand& band);

// One decoded frame of an overlay file.
struct OverlayLayer {
  std::span<const std::uint8_t> pixels;  // premultiplied, stride width × 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct RegionPixels {
  std::vector<std::uint8_t> pixels;  // straight alpha
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct RegionView {
  std::span<const std::uint8_t> pixels;  // starts at the region's first pixel
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The part of a layer that lies under the recording's picture.
class OverlayRegion {
 public:
  OverlayRegion(OverlayLayer layer, std::int64_t left, std::int64_t top, std::uint32_t width,
                std::uint32_t height)
      : layer_(layer), left_(left), top_(top), width_(width), height_(height) {}
  // A straight-alpha copy; none when it is wholly transparent or does not fit.
  std::optional<RegionPixels> read_overlay_region(std::uint32_t width, std::uint32_t height) const;
  // The layer's own pixels; none when it does not fit or has no rows.
  std::optional<RegionView> borrow_overlay_region(std::uint32_t width, std::uint32_t height) const;

 private:
  bool fits(std::uint32_t width, std::uint32_t height) const;
  OverlayLayer layer_;
  std::int64_t left_, top_;
  std::uint32_t width_, height_;
};

// Appends the straight-alpha form of premultiplied RGBA pixels; answers whether any pixel
// has alpha.
bool unpremultiply_into(std::span<const std::uint8_t> premul, std::vector<std::uint8_t>& out);
// Lays straight-alpha pixels over opaque ones.
void blend_straight_over_opaque(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src);

}  // namespace orvane::overlay_render
