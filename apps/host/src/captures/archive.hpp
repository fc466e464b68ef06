// Archive (a stamp in the manifest; the folder stays in the root), unarchive (also brings a
// capture back from ".backup"), delete one, delete every archived capture, and the removal
// of a capture's companions under ".sources".
#pragma once

#include <filesystem>
#include <string_view>

#include "captures/ids.hpp"
#include "orvane/base/result.hpp"

namespace orvane::captures {

namespace fs = std::filesystem;
class CaptureStore;

// Stamps `archived` once (archiving again keeps the first stamp); answers the folder.
Result<fs::path> archive_capture(const CaptureStore& store, std::string_view id);
// Clears `archived` and `backed_up`; a capture in ".backup" is moved back into the root.
Status unarchive_capture(const CaptureStore& store, std::string_view id);
// Removes the capture (root or ".backup") with its companions.
Status delete_capture(const CaptureStore& store, std::string_view id);
// Deletes the archived captures newest first, stopping at the first failure.
Status delete_all_archived_captures(const CaptureStore& store);
// Removes the files .sources/{id}.* (folders are kept); never fails.
void purge_capture_sources(const fs::path& root, const CaptureId& id);

}  // namespace orvane::captures
