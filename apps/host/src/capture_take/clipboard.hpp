// Captures and texts onto the system clipboard. Each write replaces the whole clipboard with
// one kind of content: a file list (offered as "text/uri-list" and the file managers'
// "x-special/gnome-copied-files"), or a text (UTF-8 under its usual target names). A file
// list that is one still picture offers that picture as "image/png" beside it, since on X11
// a file list pastes only into file managers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {
class SystemClipboard;
}

namespace orvane::capture_take {

// The files as absolute paths. An empty list is "nothing selected"; without a clipboard
// (no display) "could not open the clipboard".
// With `png`, the file list also offers "image/png": the bytes of that file, read when an
// application asks for them (none when it no longer reads).
Status copy_file_to_clipboard(platform::SystemClipboard* clipboard,
                              const std::vector<std::filesystem::path>& paths,
                              const std::optional<std::filesystem::path>& png = std::nullopt);
Status write_clipboard_text(platform::SystemClipboard* clipboard, std::string text);

// The bodies of the two clipboard targets for a file list.
std::string uri_list_of(const std::vector<std::filesystem::path>& absolute_paths);
std::string gnome_copied_files_of(const std::vector<std::filesystem::path>& absolute_paths);

}  // namespace orvane::capture_take
