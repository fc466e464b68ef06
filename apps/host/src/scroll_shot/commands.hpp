// The front end's way into scrolling captures: the stop command, the reader of the
// finish-capture command's `scroll` argument, and the scroll path of that command.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "capture_editor/finish.hpp"
#include "captures/listing.hpp"
#include "captures/save.hpp"
#include "orvane/base/result.hpp"
#include "scroll_shot/scroll_shot.hpp"

namespace orvane::commands {
class Bodies;
}
namespace orvane::captures {
class CaptureStore;
}

namespace orvane::scroll_shot {

// Installs `captures_stop_scrolling_capture` and the reader of the `ScrollRequest` record
// (the finish-capture command's `scroll` argument then reaches its body as
// std::optional<ScrollRequest>). The stop command takes the Hub ("Hub") from the
// application handle and the run from the Hub's `Running` area.
void install_scroll_shot_commands(commands::Bodies& bodies);

// A finished scrolling capture as the capture library saves it: the stitched picture in its
// framing as the artifact and the clean frame, the unframed picture as the source a later
// edit starts from, its frame and context, the document block, and the interface elements
// each read viewport showed, cut to the band it gave the picture and moved to where that
// band landed. `framing` is laid out for the stitched picture's size. Errors: the encoders'.
Result<captures::FinishedCapture> finished_scroll_capture(
    const ScrollShot& shot,
    const std::optional<capture_edit::FinishFraming>& framing = std::nullopt);

// The interface elements of the read viewports in the stitched picture's pixels; none when
// no window stays.
std::optional<capture_edit::UiPass> stitched_ui_block(const ScrollShot& shot);

// The scroll path of the finish-capture command, run on a blocking worker thread: runs the
// scrolling capture of `area` of `source` and saves the tall picture. None when the run
// could not start (logged): the command then saves the visible area as an ordinary
// screenshot. An error when the picture could not be saved.
// `framing_spec`, when given, is laid out around the stitched picture by the framing painter;
// without a painter the picture is saved unframed (logged). `stopped`, when given, takes
// what the user is told of a run that did not start or stopped before the end of its
// document (stop_text), empty for a whole run.
std::optional<Result<captures::CaptureRecord>> finish_scroll_capture(
    ScrollSystem& sys, Running& running, const captures::CaptureStore& store,
    const std::string& source, const NormArea& area, const ScrollRequest& request,
    const std::optional<json::Value>& framing_spec = std::nullopt,
    std::string* stopped = nullptr);

}  // namespace orvane::scroll_shot
