// The open crop episode: the span between the start of a capture and its finish, cancel or
// hand-over, while crop windows are up and the user picks a source and a region.
//
// `PendingCapture` is the program's one holder of that episode (shared object "pending").
// It keeps the episode's id and mode, the source the user last picked and the material the
// capture session gathered (one frame and a list of areas per source, and the focused
// application's selected text). Every operation locks the episode for its own duration only
// and signals `changed` after unlocking.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_shot/regions.hpp"
#include "orvane/json/value.hpp"
#include "orvane/screen_capture/capture_backend.hpp"

namespace orvane::commands {
class SharedState;
}
namespace orvane::capture_edit {
struct CaptureGrab;
}

namespace orvane::hud {

// The error of a screen-capture request, with its four display texts.
using CaptureError = screen_capture::CaptureError;

// The capture mode; its byte values are kept as they are.
enum class CaptureMode : std::uint8_t { quick = 0, screenshot = 1, record = 2, scroll = 3, code = 4 };
// "quick", "screenshot", "record", "scroll", "code".
std::string_view capture_mode_name(CaptureMode mode);
// The mode of a name; none for any other word.
std::optional<CaptureMode> parse_capture_mode(std::string_view name);

// The focused application's selected text, read when a capture session began.
struct SelectedText {
  std::string text;
  std::optional<std::string> documentUrl;
  std::optional<std::string> windowTitle;
  std::optional<std::string> app;
  bool operator==(const SelectedText&) const = default;
};

// The luma raster of a frame the crop page uses for its edge hints.
struct FrameRaster {
  std::string luma;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameRaster&) const = default;
};

// One captured frame of a source, as the capture session built it. The crop page reads the
// image file, its size, the ink layer's file and the raster; the capture session keeps what
// finishing needs beside them.
struct SourceFrame {
  std::string path;                // the captured image file
  std::optional<std::string> ink;  // the image file of the source's ink layer
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  FrameRaster raster;
  // The grab the frame came from (the picture with its scene, ink and reading), which
  // finishing turns into the capture.
  std::shared_ptr<const capture_edit::CaptureGrab> grab;
};

// The frames of an episode, by source id.
using SourceFrames = std::map<std::string, SourceFrame>;
// The candidate areas of an episode, by source id.
using SourceRegions = std::map<std::string, std::vector<capture_shot::AreaEntry>>;

// What the capture session gathered for an episode.
struct CropMaterial {
  std::optional<SelectedText> code;
  SourceFrames frames;
  SourceRegions regions;
};

struct CropEpisode {
  std::optional<std::string> source;  // the source last selected in a crop window
  std::optional<CropMaterial> material;
  std::uint64_t id = 0;
  CaptureMode mode = CaptureMode::quick;
};

// The "image" part of a source's frame.
struct FrameImage {
  std::string path;
  std::optional<std::string> ink;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameImage&) const = default;
};

// The open episode as the crop page of one source sees it.
struct PendingCaptureView {
  CaptureMode mode = CaptureMode::quick;
  std::optional<FrameImage> image;
  std::vector<capture_shot::AreaEntry> regions;
  std::optional<FrameRaster> raster;
  std::optional<SelectedText> code;
  bool recording = false;
};
// {"mode", "image"?: {"path", "width", "height", "ink"?}, "regions", "raster"?: {"width",
// "height", "luma"}, "code"?: {"text", "documentUrl"?, "windowTitle"?, "app"?}, "recording"}.
json::Value to_json(const PendingCaptureView& view);

// A wake-up for everyone waiting at the moment it is signalled; a signal nobody waits for is
// not kept. Waiters read `generation()` before they look at the state they wait on and then
// wait past it, so a signal between the look and the wait is not missed.
class ChangeSignal {
 public:
  std::uint64_t generation() const;
  // Wakes every waiter and runs (then forgets) every callback given to on_change.
  void notify();
  // Blocks until the generation has moved past `seen` or the timeout ran out; answers
  // whether it moved.
  bool wait_past(std::uint64_t seen, std::chrono::milliseconds timeout) const;
  // Runs `callback` once, on the thread that signals next, or at once (here) when the
  // generation has already moved past `seen`. For tasks that must not block.
  void on_change(std::uint64_t seen, std::function<void()> callback);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::uint64_t generation_ = 0;
  std::vector<std::function<void()>> callbacks_;
};

class PendingCapture {
 public:
  // Signalled after a take, an accepted fill and a successful end.
  ChangeSignal changed;

  // Opens an episode in `mode` and answers its id; none (nothing changes) while one is open.
  std::optional<std::uint64_t> begin_episode(CaptureMode mode);
  // Changes the open episode's mode; false when none is open.
  bool set_episode_mode(CaptureMode mode);
  // Gives the open episode with this id its material (the old one is released). When the
  // episode is not open any more, the frames come back to the caller, who deletes their
  // files.
  std::optional<SourceFrames> fill_episode(std::uint64_t id, std::optional<SelectedText> code,
                                           SourceFrames frames, SourceRegions regions);
  // Ends the open episode when it has this id.
  bool end_episode(std::uint64_t id);
  // Removes the open episode whatever its id and answers its frames (empty when it had no
  // material); none when no episode was open. Signals in every case.
  std::optional<SourceFrames> take();

  bool crop_is_active() const;
  bool is_episode(std::uint64_t id) const;
  // Whether an episode is open whose material is still being gathered.
  bool gathering() const;
  std::optional<std::uint64_t> episode_id() const;
  std::optional<CaptureMode> episode_mode() const;
  std::optional<std::string> episode_source() const;
  void set_source(std::string source);
  std::optional<PendingCaptureView> for_source(std::string_view source, bool recording) const;
  std::optional<FrameImage> image_for_source(std::string_view source) const;
  std::optional<SelectedText> capture_for_code() const;

 private:
  mutable std::mutex mu_;
  std::unique_ptr<CropEpisode> episode_;
};

// Whether the program's PendingCapture holds an open episode (false when none is
// registered).
bool crop_is_active(commands::SharedState& app);

}  // namespace orvane::hud
