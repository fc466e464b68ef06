// The recorders that ride beside a screen recording, made for each recording through the
// recording's side-track slot: the mouse events with their tap, the pointer path and
// cursor rows sampled on every pushed frame, the keys with their tap, the scene ink and the
// UI samples.
#pragma once

#include <memory>

#include "platform/cursor/cursor.hpp"
#include "platform/local_input/raw_input.hpp"
#include "recording/side_tracks.hpp"
#include "tracks/recording_ui.hpp"

namespace orvane::tracks {

// What the recorders read of this desktop; a part left empty leaves its tracks unrecorded.
struct SideTrackSystem {
  std::shared_ptr<platform::RawInput> input;         // mouse events and keys
  std::shared_ptr<platform::CursorService> cursors;  // pointer path and cursor rows
  UiSamplerSystem ui;                                // UI samples
  std::chrono::milliseconds ui_gap{5000};
};

std::unique_ptr<recording::SideTrackRecorders> make_side_track_recorders(
    const recording::SideTrackContext& context, const SideTrackSystem& system);

// Fills the recording's side-track slot.
void wire_side_tracks(SideTrackSystem system);

}  // namespace orvane::tracks
