// The Hub's one screen recording: the gate and start with the encoder settings from the
// environment, the stop that saves the recording into the capture library, pause and
// resume, the timelapse switch (kept across recordings, never stored) and the queries the
// commands, HUDs and the session server ask.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captures/manifest.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "recording/audio_settings.hpp"
#include "recording/session.hpp"
#include "runtime/timer.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::recording {

// The Hub area of the recording.
struct RecordingState {
  // Held for a whole start, so that one start runs at a time and a stop waits for the start
  // it may end; taken before mu, never under it. The start itself runs outside mu: the
  // status, read on the main loop, is not held up by a start's first frame and pipeline.
  std::mutex start_mu;
  std::mutex mu;  // the fields below that say so
  std::unique_ptr<RecordingSession> session;  // under mu
  bool starting = false;                      // a start is under way; under mu
  std::mutex timelapse_mu;
  bool timelapse_on = false;
  double timelapse_speed = 0;
  std::atomic<bool> open_when_done{false};
  std::uint64_t generation = 0;  // counts starts; under mu
  std::optional<captures::CapturedBy> requester;  // who asked for the running one; under mu
  std::mutex auto_stop_mu;
  std::vector<runtime::Timer> auto_stops;  // agents' stops after a duration, still to come
  // Why the last recording ended by itself ("Recording stopped: the disk is full", "The window
  // was closed, ..."); cleared by the next start. Under mu.
  std::optional<std::string> stopped_because;
  // The take stopped last, however it was stopped: being saved from its stop until its capture
  // is in the library, then that capture's id. Cleared by the next start. Under mu.
  bool saving = false;
  std::optional<std::string> saved_capture_id;
};

inline constexpr std::string_view kRecordingOff =
    "screen recording is off (Developer \u2192 Experimental features)";
inline constexpr std::string_view kNoRecording = "no recording in progress";

// `media` is an agent's sound request for this recording only; `requester` the one the
// saved capture names as its taker (none: the operator).
Result<RecordingStatus> hub_start_recording(
    hub::Hub& hub, const std::string& source_id, const std::optional<Region>& area,
    std::optional<AgentMediaRequest> media = std::nullopt,
    std::optional<captures::CapturedBy> requester = std::nullopt);
// The saved capture's entry.
Result<json::Value> stop_recording(hub::Hub& hub);
// Stops the recording of that start (the hub's count of starts) when it still runs, noting
// why it stopped: `fault` is what the status shows after "Recording stopped: ".
Result<json::Value> stop_faulted_recording(hub::Hub& hub, std::uint64_t generation,
                                           const std::string& fault);
// Stops the recording of that start when it still runs, its source having ended by itself (a
// window closed, a display gone), and saves it as Stop does; once saved, the reason is what
// the status shows ("The window was closed, so the recording ended at 0:04 and was saved.").
Result<json::Value> stop_recording_of_ended_source(hub::Hub& hub, std::uint64_t generation);
// "The window was closed, so the recording ended at m:ss and was saved." (a display: "The
// display went away, ..."), the take's length in whole seconds.
std::string source_ended_text(const std::string& source_id, double duration_secs);
Status pause_recording(hub::Hub& hub);
Status resume_recording(hub::Hub& hub);
bool is_recording(hub::Hub& hub);
// Marks the running recording: when it stops, its capture opens from the captures HUD.
void open_editor_on_stop(hub::Hub& hub);
std::optional<RecordingStatus> recording_status(hub::Hub& hub);
// Why the last recording ended by itself, while no other has started since; none otherwise.
std::optional<std::string> recording_stopped_because(hub::Hub& hub);
// The take stopped last, while no other runs: being saved, or the capture it was saved as.
struct LastTake {
  bool saving = false;
  std::optional<std::string> capture_id;
};
LastTake recording_last_take(hub::Hub& hub);
std::optional<std::pair<std::string, std::optional<Region>>> recording_area(hub::Hub& hub);
struct RecordingElapsed {
  std::string source_id;
  double secs = 0;
  bool paused = false;
};
std::optional<RecordingElapsed> recording_elapsed(hub::Hub& hub);
std::optional<double> recording_timelapse(hub::Hub& hub);
void set_recording_timelapse(hub::Hub& hub, std::optional<double> speed);
std::optional<double> toggle_recording_timelapse(hub::Hub& hub, double speed);
// `secs` seconds from now (wall clock, pauses included), stops the recording of `source_id`
// that runs then: nothing cancels it, so after a stop it finds nothing, or a newer recording
// of the same source, which it stops. The check and the stop run on the blocking pool and
// are told only to the log.
void stop_recording_after(hub::Hub& hub, const std::string& source_id, double secs);
// Notes a zoom in the running recording at its own capture second, with the time the
// client gave when it gave one; false (the zoom dropped) without a recording.
bool zoom_recording_to(hub::Hub& hub, const ZoomEvent& zoom,
                       std::optional<double> client_secs = std::nullopt);
// Ink ops committed over a source go into the running recording's scene track.
void append_recording_scene_ops(hub::Hub& hub, const std::string& source, const json::Value& ops);
// The drawing pointer style ("os", "arrowhead", "laser" or a pointer plugin's id) after each
// change of the host drawing.
void note_recording_pointer_style(hub::Hub& hub, const std::string& style);
// The keys-track switch as the operator changed it.
void apply_recording_keys(hub::Hub& hub, bool on);
// After the webcam overlay changed (or its webcam started): the running recording starts,
// keeps or ends its webcam clip.
void refresh_recording_camera(hub::Hub& hub);
// Hands new sound switches to the running recording, if any.
void apply_recording_audio(hub::Hub& hub, const RecordingAudioConfig& config,
                           bool microphone_resolved);
// Passes the unseen state to the running recording, if any.
void note_recording_unseen(hub::Hub& hub, bool unseen);

// What the unseen state of a recording is read from.
struct UnseenInputs {
  bool hud_window_up = false;  // the program runs with its HUD shell's window up
  bool pointer_taken = false;  // one of the HUD windows takes the pointer now
  bool surfaces_may_be_captured = true;
};
// Whether the input goes to one of the program's own windows that the picture leaves out: a
// HUD window takes the pointer while the program's surfaces are cut out of the capture. A
// HUD that is merely up does not hide the input: clicks elsewhere are the recording's.
bool own_windows_unseen(const UnseenInputs& in);

}  // namespace orvane::recording
