// One lock per capture, shared by every writer of the capture's edit record and sidecar (the
// window reader, the track entry writer, the editor's save and its text pass): each holds it
// across its read, change and write, so that two of them never undo each other's change.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace orvane::captures {

// The lock of the capture `id` in the library at `root`, held until the guard goes.
// Locks of different captures are independent; one thread must not take the same capture's
// lock twice.
std::unique_lock<std::mutex> lock_capture_records(const std::filesystem::path& root,
                                                  std::string_view id);

}  // namespace orvane::captures
