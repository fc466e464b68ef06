// The front end's way into scrolling captures: the stop command, the reader of the
// finish-capture command's `scroll` argument, and the scroll path of that command.
#pragma once

#include <memory>
#include <optional>
#include <string>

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

// A finished scrolling capture as the capture library saves it: the stitched picture as
// the artifact and the clean frame, its frame and context, and the document block.
Result<captures::FinishedCapture> finished_scroll_capture(const ScrollShot& shot);

// The scroll path of the finish-capture command, run on a blocking worker thread: runs the
// scrolling capture of `area` of `source` and saves the tall picture. None when the run
// could not start (logged): the command then saves the visible area as an ordinary
// screenshot. An error when the picture could not be saved.
std::optional<Result<captures::CaptureRecord>> finish_scroll_capture(
    ScrollSystem& sys, Running& running, const captures::CaptureStore& store,
    const std::string& source, const NormArea& area, const ScrollRequest& request);

}  // namespace orvane::scroll_shot
