#include "framing_pictures/bodies.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "commands/invoke.hpp"
#include "framing_pictures/folders.hpp"
#include "framing_pictures/library.hpp"
#include "platform/desktop_picture/desktop_picture.hpp"
#include "platform/folders/folders.hpp"

namespace orvane::framing {

namespace {

using commands::Answer;
using commands::Args;
namespace fs = std::filesystem;

Result<fs::path> framing_folder() {
  if (const FramingFolders* set = framing_folders()) return set->framing;
  ORVANE_ASSIGN(platform::Folders folders, platform::user_folders());
  return folders.data / "framing";
}

json::Value pictures_json(const std::vector<LibraryPicture>& list) {
  json::Value out = json::Value::array();
  for (const auto& p : list) out.push_back(library_picture_json(p));
  return out;
}

}  // namespace

void install_framing_picture_commands(commands::Bodies& b,
                                      std::shared_ptr<platform::DesktopPicture> desktop) {
  b.sync("framing_pictures", [](const Args&) -> Answer {
    auto folder = framing_folder();
    if (!folder.ok()) return json::Value::array();
    return pictures_json(list_framing_pictures(*folder));
  });
  b.sync("framing_add_picture", [](const Args& a) -> Answer {
    ORVANE_ASSIGN(fs::path folder, framing_folder());
    const auto& bytes = a.get<std::vector<std::uint8_t>>("bytes");
    ORVANE_ASSIGN(LibraryPicture stored,
                  add_framing_picture(
                      folder, a.get<std::string>("name"),
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    return library_picture_json(stored);
  });
  b.sync("framing_remove_picture", [](const Args& a) -> Answer {
    ORVANE_ASSIGN(fs::path folder, framing_folder());
    ORVANE_TRY(remove_framing_picture(folder, a.get<std::string>("id")));
    return json::Value();
  });
  b.async("framing_wallpapers", [](Args, commands::Finish done) {
    json::Value out = json::Value::array();
    if (auto folder = framing_folder(); folder.ok()) {
      for (const auto& w : list_framing_wallpapers(*folder)) out.push_back(wallpaper_entry_json(w));
    }
    done(std::move(out));
  });
  b.async("framing_add_wallpaper", [](Args a, commands::Finish done) {
    auto folder = framing_folder();
    if (!folder.ok()) return done(folder.error());
    auto stored = add_framing_wallpaper(*folder, a.get<std::string>("id"));
    if (!stored.ok()) return done(stored.error());
    done(library_picture_json(*stored));
  });
  b.async("framing_desktop_picture", [desktop](Args, commands::Finish done) {
    auto folder = framing_folder();
    if (!folder.ok()) return done(folder.error());
    auto copy = read_desktop_picture(*folder, *desktop);
    if (!copy.ok()) return done(copy.error());
    done(*copy ? library_picture_json(**copy) : json::Value());
  });
}

}  // namespace orvane::framing
