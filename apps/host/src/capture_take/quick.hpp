// Captures without a crop window: the leader chord's "last area" and record chords, and the
// quick take of one source (the whole display under the pointer, or a remembered region of
// it) straight into the library.
#pragma once

#include <optional>
#include <string>

#include "capture_editor/finish.hpp"
#include "capture_take/session.hpp"
#include "orvane/base/result.hpp"

namespace orvane::commands {
class SharedState;
}

namespace orvane::capture_take {

// The framing remembered in the setting "framing" laid out around a picture of width ×
// height, when a framing painter is present here; none (a bare capture) otherwise, for a
// blank setting, or one that does not parse (warned).
std::optional<capture_edit::FinishFraming> remembered_framing(const std::string& setting,
                                                              std::uint32_t width,
                                                              std::uint32_t height, double scale);

// A framing submitted by a page laid out around a picture of width × height by the framing
// painter, when one is present here; none (bare) otherwise.
std::optional<capture_edit::FinishFraming> submitted_framing(
    const std::optional<capture_edit::FramingSubmission>& framing, std::uint32_t width,
    std::uint32_t height, double scale);
// The pixel size a framing goes around: the region's pixels (fractions of W × H) when they
// are not empty, else the whole picture.
std::pair<std::uint32_t, std::uint32_t> framed_size(const std::optional<capture_edit::Region>& r,
                                                    std::uint32_t width, std::uint32_t height);

// Grabs the source now and stores it (cut to the region, fractions of the source); answers
// the new capture's id.
Result<std::string> take_quick_capture(const SessionSystem& system,
                                       const captures::CaptureStore& store,
                                       const std::string& framing_setting,
                                       const std::string& source,
                                       const std::optional<capture_edit::Region>& region);

// The display under the pointer, else the first display; none without displays.
std::optional<std::string> display_under_pointer(const SessionSystem& system);

// Takes the display under the pointer (cut to the region), copies it, announces it to the
// captures HUD and pushes the HUD state. "no display available to capture" without one.
Status finish_capture_hud_push(commands::SharedState& app,
                               const std::optional<capture_edit::Region>& region);

// The leader chord's "last area": the crop window takes its last area when one is open,
// else the remembered region of the display under the pointer is captured, else a quick
// capture begins.
Status capture_last_area(commands::SharedState& app);
// The record chord: nothing while screen recording is off; otherwise a capture in "record"
// mode begins (recordings themselves are not part of this build).
Status start_or_stop_recording(commands::SharedState& app);

}  // namespace orvane::capture_take
