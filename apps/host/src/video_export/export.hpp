// The export of a recording into its one user-facing MP4: the description of one export, the
// three pipeline shapes (passthrough, re-encode, composited) and their texts, the encoder and
// AAC choice, the source probes, the run of the pipeline to end-of-stream and the output file
// moved into place. Everything here blocks its calling thread (the export job's).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "captures/media.hpp"
#include "orvane/base/result.hpp"
#include "orvane/recording/camera_placement.hpp"
#include "video_rows/video_rows.hpp"

typedef struct _GstElement GstElement;

namespace orvane::framing {
struct ClipFramingJob;
class ClipFraming;
}  // namespace orvane::framing

namespace orvane::video_export {

namespace fs = std::filesystem;

class CameraLayer;

inline constexpr std::string_view kExportLog = "orvane::video_export";

// One retained audio channel mixed into the output (fed into "ch{i}").
struct ExportAudioChannel {
  std::optional<double> limit;  // the most seconds (silence included) it may put out
  fs::path path;                // 32-bit float, 48 kHz, stereo WAV
  double offset_secs = 0;       // where its first sample plays on the output timeline
  double gain = 1.0;
  double at_secs = 0;  // where on the output it begins (a piece of a time-mapped channel)
};

// A recording placed inside a framing canvas.
struct ExportLayout {
  std::int32_t video_x = 0;
  std::int32_t video_y = 0;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
};

// A webcam clip composited over the recording (fed into "camin{i}" … "camq{i}"), shown as
// its placements say from their `at_secs` on.
struct ExportCameraClip {
  fs::path path;
  std::vector<recording::CameraPlacement> placements;
  double start_secs = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A shared cancel flag: true stops the export as abandoned.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ExportSpec {
  std::optional<captures::NormRect> crop;
  std::optional<std::pair<double, double>> trim;  // seconds of the source's timeline
  std::optional<ExportLayout> layout;
  std::vector<ExportAudioChannel> audio_channels;
  std::vector<ExportCameraClip> camera_placements;
  std::vector<video_rows::ZoomEvent> zoom_events;              // in time order
  std::optional<fs::path> overlay_path;                        // a painted overlay render file
  bool framing_painter = false;                                // frames go through a clip framing
  std::shared_ptr<const framing::ClipFramingJob> framing_job;  // the clip's framing
  CancelFlag cancel;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  // The take's time map: its timelapse stretches and pauses shorten the file.
  std::vector<captures::TimeSegment> time_map;
  // Puts the finished export in place by running `place` (which moves it over the output),
  // or answers false without running it when the export is no longer wanted: it is then
  // abandoned. None: it is put in place at once.
  std::function<Result<bool>(const std::function<Status()>& place)> publish;
};

enum class ExportOutcome { finished, abandoned };

// Whether the time map holds a timelapse, whose pictures the export re-encodes one a slot.
bool compresses_time(const std::vector<captures::TimeSegment>& map);
// Whether the time map holds a timelapse or a pause, which the file's times follow (a pause
// alone only moves the later pictures' times, which even a copy of the take's video can do).
bool follows_time_map(const std::vector<captures::TimeSegment>& map);
// The sound of the take's channels as the file plays it: with a timelapse or a pause in the
// time map, each play stretch (within the trim, capture seconds) a piece at its presentation
// time from the trim's start; a timelapse's sound and a pause's are left out. Without one,
// the channels cut to the trim (or as given).
std::vector<ExportAudioChannel> time_mapped_channels(
    const std::vector<ExportAudioChannel>& channels, const std::vector<captures::TimeSegment>& map,
    const std::optional<std::pair<double, double>>& trim = std::nullopt);
// The trim (capture seconds) on the timeline the pictures have at "rate": presentation
// seconds when the time map is followed, else as given.
std::optional<std::pair<double, double>> presentation_trim(
    const std::vector<captures::TimeSegment>& map,
    const std::optional<std::pair<double, double>>& trim);
// Has the pictures of the take's video stream follow its time map (nothing without a
// timelapse or a pause): each stamped at its presentation time, one picture kept for each
// slot of the take's frame rate `fps` where a timelapse brings them closer together.
void install_export_time_map(GstElement* pipeline, const std::vector<captures::TimeSegment>& map,
                             std::uint32_t fps);

// The pixel margins of a normalised crop over a W × H frame; `active` when any is not 0.
struct CropMargins {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  std::uint32_t width = 0, height = 0;  // the cropped picture (W × H without a crop)
  bool active = false;
};
CropMargins crop_margins(const std::optional<captures::NormRect>& crop, std::uint32_t w,
                         std::uint32_t h);

// A picture of w × h enlarged uniformly to at least 160 × 64, even, at most 8192 a side.
std::pair<std::uint32_t, std::uint32_t> export_scaled_size(std::uint32_t w, std::uint32_t h);
// "" when w × h needs no scaling, else the "videoscale ! …" section.
std::string scale_section(std::uint32_t w, std::uint32_t h);

using HasFactory = std::function<bool(std::string_view)>;
bool export_has_factory(std::string_view name);

// The encoder section for frames of `picture` (a 1080p picture when none is given) at `fps` on
// `cores` cores (0: the ones this thread may use). x264 encodes at the preset at which it keeps
// up with such frames as they come (recording::live_x264_preset), so that an export runs faster
// than its take plays; like a live take's encoder it holds only the frames its threads are at
// (no look-ahead), which is what it holds in memory.
std::string choose_export_encoder(std::uint32_t fps, const HasFactory& has = export_has_factory,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> picture =
                                      std::nullopt,
                                  unsigned cores = 0);
// The audio section for n channels; with none, the source's own AAC when `source_has_audio`.
std::string choose_export_aac(std::size_t channels, bool source_has_audio,
                              const HasFactory& has = export_has_factory);

enum class ExportShape { passthrough, reencode, composited };
ExportShape choose_export_shape(const ExportSpec& spec);

std::string passthrough_pipeline_text(const std::string& audio);
std::string reencode_pipeline_text(const CropMargins& crop, std::uint32_t fps,
                                   const std::string& encoder, const std::string& audio);
std::string export_video_branch(const ExportSpec& spec, std::uint32_t fps);
// The composited canvas: the framing's when laid out, else the cropped picture; at least 1.
std::pair<std::uint32_t, std::uint32_t> export_canvas_size(const ExportSpec& spec);
std::string composited_pipeline_text(const ExportSpec& spec, std::uint32_t fps,
                                     const std::string& encoder, const std::string& audio);

// The overlay frame shown at time t for an overlay painted at `rate` frames a second.
std::uint32_t overlay_frame_at(double t, double rate);
// Adds the paint stage to the "paint" element of a composited pipeline: every composited
// frame of width × height gets the overlay file's frame (read forward frame by frame) laid
// over it; with a clip framing the overlay covers the picture (`picture_width` ×
// `picture_height` at the layout's video x, y) and the framing is composed around it.
// Errors: "opening the overlay {path}", the size mismatch, "the export pipeline has no paint
// stage".
// Webcam clips laid onto 4:2:0 frames (`cameras`) go under the overlay, in their order.
Status install_export_paint_stage(GstElement* pipeline, const std::optional<fs::path>& overlay_path,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                  std::shared_ptr<framing::ClipFraming> framing = nullptr,
                                  const ExportLayout& picture = {}, std::uint32_t picture_width = 0,
                                  std::uint32_t picture_height = 0,
                                  std::vector<std::shared_ptr<CameraLayer>> cameras = {});

// The margins of the crop element "area" for the zoom view at t, inside the base crop.
CropMargins zoom_crop_margins(const ExportSpec& spec, double t);

// The rate of the grid frames sit on, from their times in nanoseconds: the shortest step
// between two that comes again (1..240 a second); none when the times tell none.
std::optional<std::uint32_t> frame_grid_rate(std::vector<std::uint64_t> times_ns);
// The source video's frame rate, 1..240: the grid of its first frames' times, else what its
// caps declare; 30 when it cannot be read.
std::uint32_t probe_recording_fps(const fs::path& source);
// The first decoded frame's time in seconds; 0 when it cannot be read.
double probe_first_frame_time(const fs::path& source);
// Whether the source MP4 carries a sound stream.
bool probe_source_audio(const fs::path& source);

// The temporary sibling the pipeline writes: "." + file name + ".part".
Result<fs::path> export_part_path(const fs::path& output);

// Watches the pipeline's bus until end-of-stream (ok), an error, the cancel flag
// (abandoned) or 300 seconds without the muxer taking a buffer ("the export stopped making
// progress: …").
Result<ExportOutcome> run_export_bus(GstElement* pipeline, const CancelFlag& cancel);

// Exports `source` into `output` as its export description says; the output is replaced
// only when the pipeline reached end-of-stream.
Result<ExportOutcome> export_recording(const fs::path& source, const fs::path& output,
                                       const ExportSpec& spec);

}  // namespace orvane::video_export
