// Where framing painters find plugins and the desktop picture: set once at start-up, read
// everywhere afterwards. Before it is set, painters work without plugin items and grounds
// never show the desktop picture.
#pragma once

#include <filesystem>
#include <optional>

namespace orvane::framing {

struct FramingFolders {
  std::filesystem::path plugins;  // "plugins" in the data folder
  std::filesystem::path framing;  // "framing" in the data folder: the picture library
};

// The first call wins; later ones are ignored (false).
bool set_framing_folders(FramingFolders folders);
// None until set.
const FramingFolders* framing_folders();

}  // namespace orvane::framing
