// The player's frame source: a recording's take opened through the export's composited video
// graph (crop, zoom, camera clips in their corner) ending in an RGBA sink, answering "frame n"
// in any order from the frame it holds, a ring of recently read frames, by reading forward a
// little or by seeking. Used from one thread; dropping it stops the pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

namespace orvane::capture_play {

using base::Result;
using base::Status;

// What the take opener gives the reader of the export's video graph.
struct ReaderGraph {
  // Links the take's video ("d") into the compositor "comp"'s first sink pad and camera clip
  // i through a queue named "camq<i>" into the next ones.
  std::string video_branch;
  // Places the compositor's pads on the picture; none leaves them where they are.
  std::function<Status(GstElement* pipeline)> place_pads;
  std::optional<double> trim_start;
  std::vector<double> camera_starts;  // seconds on the take's timeline, in clip order
  std::uint32_t fps = 30;             // the take's frame rate, held to 1 .. 240
};

inline constexpr std::size_t kReaderRing = 8;

class RecordingReader {
 public:
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;
  RecordingReader(RecordingReader&& other) noexcept;
  RecordingReader& operator=(RecordingReader&& other) noexcept;
  ~RecordingReader();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t fps() const { return fps_; }
  double start() const { return start_; }
  bool at_end() const { return at_end_; }
  // How often the reader sought since it opened.
  std::uint64_t seeks() const { return seeks_; }
  // The indices of the ring, oldest first.
  std::vector<std::uint32_t> ring_indices() const;

  // The RGBA bytes of frame n (width × height × 4, rows packed), valid until the next read.
  // A frame past the take's end reads as its last frame. Errors: "the recording would not
  // seek", "the recording gave no frame", "the recording has no frames" (each with the
  // pipeline's error when it has one), and store_frame's.
  Result<std::span<const std::uint8_t>> read(std::uint32_t n);

  // Makes the sample's picture frame k, the current frame moving into the ring. Errors: "a
  // frame with no buffer", "mapping a frame", "a frame shorter than its picture".
  Status store_frame(std::uint32_t k, GstSample* sample);

 private:
  friend Result<RecordingReader> open_recording_reader(const std::string& source,
                                                       const ReaderGraph& graph,
                                                       std::uint32_t width, std::uint32_t height);
  RecordingReader() = default;
  void close();

  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
  std::uint32_t width_ = 1, height_ = 1, fps_ = 30;
  double start_ = 0;
  std::vector<std::uint8_t> current_;
  bool current_valid_ = false;
  std::uint32_t current_index_ = 0;
  struct Entry {
    std::uint32_t index = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Entry> recent_;
  bool position_known_ = false;
  std::uint32_t last_index_ = 0;
  bool at_end_ = false;
  std::uint64_t seeks_ = 0;
};

// Opens the take at `source` through the graph into a width × height RGBA picture (a 0 side
// read as 1). Errors: GStreamer's initialisation, "parsing the preview's pipeline", "the
// preview's pipeline is not a gst::Pipeline", "... has no filesrc", "... has no appsink",
// "... has no camq<i>", "camq<i> is not linked to the compositor", the placement's, and "the
// recording did not open".
Result<RecordingReader> open_recording_reader(const std::string& source, const ReaderGraph& graph,
                                              std::uint32_t width, std::uint32_t height);

// The frame of a sample at pts seconds in a reader of `fps` starting at `start`: round(fps ×
// (pts − start)), held to 0 .. 4294967295; none when it lies before frame 0.
std::optional<std::uint32_t> reader_frame_index(double pts, double start, std::uint32_t fps);
// The trim start snapped down to a frame boundary (0 without a trim or below 0).
double reader_start(std::optional<double> trim_start, std::uint32_t fps);
// How far a read goes forward before it seeks: trunc(fps / 2), at least 4.
std::uint32_t read_ahead_window(std::uint32_t fps);

// A camera clip's answer to a seek of the main timeline to u seconds, for a clip starting at
// g seconds on it: the compositor pad's offset (ns) and where the clip is sought (ns).
struct CameraSeek {
  std::int64_t pad_offset_ns = 0;
  std::int64_t clip_start_ns = 0;
  bool operator==(const CameraSeek&) const = default;
};
CameraSeek map_camera_seek(double g, double u);

// "<context>: <message> (<debug>)" from the pipeline's first error message; the context alone
// without one.
std::string bus_error_text(GstElement* pipeline, std::string_view context);

}  // namespace orvane::capture_play
