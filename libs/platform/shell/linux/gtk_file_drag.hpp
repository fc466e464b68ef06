// A drag of files out of a window of the GTK shell, as the desktop's drag-and-drop
// protocol (XDND) carries it: GTK is the drag source, offering text/uri-list, and the
// drag's own drop places are invisible input-only windows that speak XDND themselves, so a
// drop anywhere else reaches the window below. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "orvane/base/result.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::platform::shell {

Status start_gtk_file_drag(std::vector<std::filesystem::path> paths,
                           std::vector<FileDropPlace> own, std::function<void(FileDragEnd)> done);

}  // namespace orvane::platform::shell
