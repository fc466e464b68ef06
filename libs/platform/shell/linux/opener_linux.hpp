// Opening URLs and revealing files on the Linux desktop.
#pragma once

#include <filesystem>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::platform::shell {

// Starts xdg-open with the URL as its one argument (no shell in between) and does not
// wait for it.
Status open_with_desktop(std::string_view url);

// Asks the desktop's file manager over D-Bus (org.freedesktop.FileManager1 ShowItems) to
// show the item selected; when no file manager answers, opens the folder that holds it
// (a folder itself when the item is a folder that has no parent). Any thread.
Status reveal_in_file_manager(const std::filesystem::path& path);

// The same, waiting to learn whether anything showed it: the file manager's answer (3 s at
// most), else xdg-open's end on the folder (a program it started that is still running
// after 10 s counts as shown). Fails with "No file manager opened <path>" when neither did.
// Blocks: never on the main thread.
Status reveal_in_file_manager_and_wait(const std::filesystem::path& path);

// "file://" + the percent-encoded absolute path.
std::string file_uri(const std::filesystem::path& path);

}  // namespace orvane::platform::shell
