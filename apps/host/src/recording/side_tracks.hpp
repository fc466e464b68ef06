// The recorders that ride beside a recording's picture: the mouse events with their tap, the
// pointer path sampled on every pushed frame, the keys with their tap, the scene ink and the
// UI samples. The session drives them through this interface; the side-track area provides
// them through the slot below. Without them a recording has no such tracks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captures/media.hpp"
#include "captures/video.hpp"
#include "orvane/json/value.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "recording/clock.hpp"
#include "recording/frame_sink.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::recording {

// What the recorders of one recording are made from.
struct SideTrackContext {
  hub::Hub* hub = nullptr;
  std::string source_id;
  std::optional<captures::NormRect> crop;
  // The source's rectangle on the screen; none when it was not found (no pointer samples,
  // mouse events dropped).
  std::optional<screen_capture::SourceRect> source_rect;
  std::shared_ptr<RecordingClock> clock;
  std::shared_ptr<RecordingCells> cells;  // frame size and paused flag
  // The pointer style in force when the recording starts.
  std::string pointer_kind;
  // Whether the program has its window shell (the UI sampler needs it).
  bool has_app = false;
  // Appends a row to the recording's cursor track under its inline tracks lock; called
  // from the pointer sampling, which ends before the session does.
  std::function<void(double at_secs, json::Value row)> append_cursor_row;
};

class SideTrackRecorders {
 public:
  virtual ~SideTrackRecorders() = default;

  // Mouse events: starts the tap; false when it does not start (no mouse_events track).
  virtual bool start_mouse_tap() = 0;
  virtual void stop_mouse_tap() = 0;
  // Closes an open scroll burst and hands over every buffered row: (capture seconds, row).
  virtual std::vector<std::pair<double, json::Value>> take_mouse_event_rows() = 0;

  // After each frame pushed into the pipeline (the capture thread): a pointer sample and,
  // when the pointer kind changed, a cursor row.
  virtual void sample_pointer(double at_secs) = 0;
  virtual void set_pointer_kind(const std::string& kind) = 0;

  // Keys: the tap (false when it cannot start) and the spans of watched time.
  virtual bool start_key_tap() = 0;
  virtual void stop_key_tap() = 0;
  // Opens a span unless one is open.
  virtual void open_keys_span(double at_secs) = 0;
  // Flushes the pending row, closes an open span at `at_secs` (never before its start) and
  // forgets the keys held.
  virtual void close_keys_span(double at_secs) = 0;

  // One batch of committed ink ops (a JSON array's elements).
  virtual void append_scene_batch(double at_secs, std::vector<json::Value> ops) = 0;

  virtual void start_ui_sampler() = 0;
  virtual void stop_ui_sampler() = 0;

  // The file tracks in the order mouse, scene, keys, ui; each only when it has a document.
  virtual std::vector<captures::TrackFile> file_tracks(std::uint32_t width,
                                                       std::uint32_t height) = 0;
};

using SideTrackFactory =
    std::function<std::unique_ptr<SideTrackRecorders>(const SideTrackContext& context)>;

namespace slots {
// recording.side_tracks
extern wiring::Slot<SideTrackFactory> side_tracks;
}  // namespace slots

}  // namespace orvane::recording
