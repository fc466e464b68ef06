// Staging folders of saves in progress, under ".pending". A save builds the whole capture
// folder there and renames it into the root as its last step, so a capture folder in the
// root is always complete; a folder left here by a save that never finished is removed when
// the store opens next.
#pragma once

#include <filesystem>
#include <string>

#include "captures/ids.hpp"

namespace orvane::captures {
class CaptureStore;
}

namespace orvane::captures::staging {

namespace fs = std::filesystem;

inline constexpr std::string_view kSuffix = ".saving";
// A new capture: "{id}.new.saving". Companions it placed under ".sources" before the rename
// belong to it alone (the id is fresh) and go with it when it is abandoned.
fs::path new_capture_dir(const CaptureStore& store, const CaptureId& id);
// A rewrite of an existing capture: "{id}.{tag}.edit.saving".
fs::path rewrite_dir(const CaptureStore& store, const CaptureId& id);

// The old version of a capture set aside while a rewrite moves the new one in, on a file
// system that cannot swap two folders in one step: "{id}.{tag}.old.saving". Found at opening
// while the root lacks the capture, it is put back.
fs::path aside_dir(const CaptureStore& store, const CaptureId& id);

// A capture being deleted for good, moved out of the library first, so that a crash while
// its files go never leaves part of it there: "{id}.{tag}.gone.saving". Found at opening, it
// is removed with what it left under ".sources".
fs::path doomed_dir(const CaptureStore& store, const CaptureId& id);

// Removes every staging folder of ".pending" (called at opening).
void remove_leftovers(const fs::path& root);
// Removes .sources/{id}.* of a new capture that never reached the root.
void remove_new_capture_sources(const fs::path& root, const CaptureId& id);

}  // namespace orvane::captures::staging
