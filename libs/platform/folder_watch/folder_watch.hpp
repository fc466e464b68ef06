// Notice of changes in a folder and the folders below it, so that what lists a folder can
// read it again when it changed instead of looking at it on a timer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "orvane/base/result.hpp"

namespace orvane::platform {

// Watches a folder while it lives. `changed` is called on the watch's own thread, once for
// each burst of changes (the burst's end waited for by `settle`): a file or folder made,
// written, renamed, moved or removed in the folder or a folder below it, up to `depth`
// levels down (1: the folder's own entries), the folder itself made or removed included. A
// folder that does not exist yet is watched from its nearest existing parent, and followed
// once it is made.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

struct FolderWatchOptions {
  int depth = 4;
  std::chrono::milliseconds settle{200};
};

// The watch, started; an error when the system refuses one (no inotify).
Result<std::unique_ptr<FolderWatch>> watch_folder(std::filesystem::path folder,
                                                  std::function<void()> changed,
                                                  FolderWatchOptions options = {});

}  // namespace orvane::platform
