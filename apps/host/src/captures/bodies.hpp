// The bodies of the capture library's commands: captures_list, captures_list_archived,
// captures_get, captures_reveal_capture, plugin_usage, captures_unarchive_capture,
// captures_trash_capture and captures_delete_all_archived. They take the store registered
// as the shared object "CaptureStore".
#pragma once

#include "captures/listing.hpp"

namespace orvane::commands {
class Bodies;
}

namespace orvane::captures {

// `reveal` shows a file in the file manager.
void install_capture_library_bodies(commands::Bodies& bodies, RevealInFileManager reveal);

}  // namespace orvane::captures
