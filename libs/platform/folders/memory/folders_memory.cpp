#include "platform/folders/folders.hpp"

namespace orvane::platform {

Folders folders_under(const std::filesystem::path& root) {
  Folders f;
  f.home = root / "home";
  f.data = root / "data";
  f.logs = root / "logs";
  f.downloads = root / "home" / "Downloads";
  f.pictures = root / "home" / "Pictures";
  return f;
}

}  // namespace orvane::platform
