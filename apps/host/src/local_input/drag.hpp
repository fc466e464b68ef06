// Drags between machines, this machine's half: the peek that learns which files a local
// drag carries when it leaves the screen, and calling off a drag that the pointer took
// to another machine.
#pragma once

#include <functional>
#include <vector>

#include "local_input/clipboard.hpp"
#include "platform/local_input/drag.hpp"

namespace orvane::local_input {

using DragPeeker = std::function<Result<platform::DragPeekResult>()>;

// The body of the peek thread ("orvane-roam-peek"): the files of the drag under the
// pointer; none when no drag hit-tested the peek, when it carried no file, or on failure.
std::vector<LocalOfferItem> run_drag_peek(const DragPeeker& peek);
std::vector<LocalOfferItem> run_drag_peek();

// Calls off the drag of whatever application holds the pointer; only logs.
void cancel_held_drag();

}  // namespace orvane::local_input
