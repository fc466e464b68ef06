// Joining the frames of a scrolling capture into one tall picture.
//
// Every frame shows the same rectangle of the screen a little further along the
// document. The stitcher finds how far the content moved between two frames, keeps fixed
// furniture at the top and bottom of the area (a sticky header or footer) only once,
// appends the new rows of each frame and records which frame every band of the picture
// came from. Frames are always walked vertically: a horizontal walk transposes each frame
// before it reaches the stitcher and transposes the finished picture back.
//
//   auto s = stitch::Stitcher::create(first, 24'000'000);
//   if (!s) ...;                                   // too small to stitch
//   auto outcome = s->push(next);                 // Grew, Same, Lost or Full
//   stitch::StitchedImage picture = std::move(*s).finish();
//
// Pictures are RGBA, four bytes per pixel, rows packed (width × 4 bytes per row). A picture
// is valid for stitching only when width > 0, height > 0 and the buffer holds exactly
// width × 4 × height bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::stitch {

// A picture handed to the stitcher; the stitcher copies what it keeps.
struct RgbaView {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool valid() const;
};

// The coarse fingerprint of a picture: each row reduced to at most 48 luma cells.
struct RowSignature {
  std::vector<std::uint8_t> cells;        // height × cells_per_row
  std::vector<std::uint8_t> informative;  // one flag (0 or 1) per row
  std::uint32_t height = 0;
  std::uint32_t cells_per_row = 0;
};

// How the content moved from an earlier frame to a later one.
struct Overlap {
  std::uint32_t shift = 0;   // rows the content moved up
  std::uint32_t top = 0;     // rows of fixed furniture at the top
  std::uint32_t bottom = 0;  // rows of fixed furniture at the bottom
  float score = 0;           // fraction of compared rows that matched
  bool operator==(const Overlap&) const = default;
};

// Why no overlap was found.
enum class OverlapMiss {
  Unreadable,  // nothing to compare: blank frames, other sizes, bands covering everything
  Ambiguous,   // the best shift is not clearly better than others (repeating content)
  TooFar,      // no shift explains the later frame
};
std::string_view miss_name(OverlapMiss miss);

using OverlapResult = std::variant<Overlap, OverlapMiss>;

// One band of the finished picture, in the walk's orientation.
struct Segment {
  std::uint32_t tile = 0;        // the frame it came from, 0 = first
  std::uint32_t source_row = 0;  // first row in that frame
  std::uint32_t rows = 0;
  std::uint32_t dest_row = 0;  // first row in the picture
  bool operator==(const Segment&) const = default;
};

struct PushOutcome {
  enum class Kind { Grew, Same, Lost, Full };
  Kind kind = Kind::Lost;
  std::uint32_t shift = 0;  // Grew only
  std::uint32_t rows = 0;   // Grew only: rows appended
};
std::string_view outcome_name(PushOutcome::Kind kind);

// Where a frame lies against the picture so far (manual walks).
struct Placement {
  enum class Kind { Forward, Back, Unknown };
  Kind kind = Kind::Unknown;
  Overlap overlap;         // Forward
  std::uint32_t back = 0;  // Back: rows behind the last accepted frame
};

struct StitchedImage {
  std::vector<std::uint8_t> pixels;  // RGBA
  std::vector<Segment> segments;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tiles = 0;
  std::uint32_t sticky_top = 0;
  std::uint32_t sticky_bottom = 0;
  bool failed = false;
  bool full = false;
};

// The fingerprint of a valid picture, or none.
std::optional<RowSignature> row_signature(const RgbaView& image);

// Whether two signature rows hold the same content: the cells differ by at most 3 each on
// average. False when a row is out of range or the cell counts differ.
bool rows_match(const RowSignature& a, std::uint32_t row_a, const RowSignature& b,
                std::uint32_t row_b);

// How far the content moved from `earlier` to `later` (same size, at least 32 rows).
OverlapResult find_overlap(const RgbaView& earlier, const RowSignature& earlier_sig,
                           const RgbaView& later, const RowSignature& later_sig);

// find_overlap with the signatures made here; none on any failure or miss.
std::optional<Overlap> overlap_between(const RgbaView& earlier, const RgbaView& later);

// The picture turned on its diagonal: a height-wide, width-tall picture whose pixel
// (column r, row c) is the source pixel (column c, row r). Empty when the buffer is
// shorter than width × 4 × height.
std::vector<std::uint8_t> transpose_rgba(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                         std::uint32_t height);

class Stitcher {
 public:
  // Starts from the first frame; none when it is invalid or shorter than 32 rows. The
  // picture's body is limited to floor(pixel_budget / width) rows.
  static std::optional<Stitcher> create(const RgbaView& first, std::uint64_t pixel_budget);

  // The frame against the last accepted one; changes nothing. Unreadable when the
  // stitcher has failed or the frame is invalid or of another size.
  OverlapResult peek(const RgbaView& frame) const;
  // Forward, back by a number of rows, or unknown; changes nothing.
  Placement peek_back(const RgbaView& frame) const;
  // Commits the frame. The stitcher copies the rows it appends and keeps a copy of the
  // frame as the previous one.
  PushOutcome push(const RgbaView& frame);
  // The same for a frame of the stitcher's size whose buffer the stitcher takes over as
  // the previous frame (the one it held is swapped out and freed): no copy of the frame.
  PushOutcome push(std::vector<std::uint8_t>&& frame);
  // The picture; consumes the stitcher.
  StitchedImage finish() &&;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t tiles() const { return tiles_; }
  bool started() const { return started_; }
  bool failed() const { return failed_; }
  bool full() const { return full_; }
  std::uint32_t header_rows() const { return header_rows_; }
  std::uint32_t body_rows() const { return body_rows_; }
  std::uint32_t footer_rows() const { return footer_rows_; }
  std::uint32_t sticky_top() const { return sticky_top_; }
  std::uint32_t sticky_bottom() const { return sticky_bottom_; }
  // Rows of the picture so far: header + body + footer once a second frame joined, else
  // the frame height.
  std::uint32_t rows() const;

 private:
  Stitcher() = default;
  RgbaView prev_view() const { return {prev_, width_, height_}; }
  // Back by how many rows the frame's content lies inside the body, or none.
  std::optional<std::uint32_t> find_back(const RgbaView& frame, const RowSignature& sig) const;
  PushOutcome push_frame(const RgbaView& frame, std::vector<std::uint8_t>* owned);
  // The body rows (after the header rows in `picture_`).
  RgbaView body_view() const;

  std::vector<std::uint8_t> prev_;
  RowSignature prev_signature_;
  // The picture so far: the header rows, then the body rows. Reserved once for the
  // largest picture the budget allows, so it never moves while it grows; the finished
  // picture is this buffer with the footer appended.
  std::vector<std::uint8_t> picture_;
  RowSignature body_signature_;
  std::vector<Segment> segments_;
  std::uint32_t sticky_top_ = 0;
  std::uint32_t sticky_bottom_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t header_rows_ = 0;
  std::uint32_t body_rows_ = 0;
  std::uint32_t footer_rows_ = 0;
  std::uint32_t last_content_end_ = 0;
  std::uint32_t max_body_rows_ = 0;
  std::uint32_t tiles_ = 1;
  bool started_ = false;
  bool failed_ = false;
  bool full_ = false;
};

}  // namespace orvane::stitch
