#include "app/bundle_wiring.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/framing_wiring.hpp"
#include "cursor/registry.hpp"
#include "cursor/sprites.hpp"
#include "framing_pictures/folders.hpp"
#include "framing_pictures/library.hpp"
#include "platform/desktop_picture/desktop_picture.hpp"
#include "transfers/plugin_folder.hpp"

namespace orvane::app {

overlay_render::BundleParts program_bundle_parts(
    const std::filesystem::path& plugins, const std::filesystem::path& framing,
    std::shared_ptr<platform::DesktopPicture> desktop) {
  overlay_render::BundleParts parts;
  parts.cursor_catalog = [] {
    const auto service = cursor::cursor_service();
    return cursor::write_catalog(cursor::cursor_texture(cursor::cursor_registry(), service.get(),
                                                        std::nullopt, std::nullopt));
  };
  parts.cursor_sprite = [](std::string_view shape,
                           const json::Value& texture) -> std::optional<json::Value> {
    const std::string chosen = texture.is_string() ? texture.get<std::string>() : std::string();
    auto sprite = cursor::sprite_for_shape(cursor::cursor_registry(), std::string(shape), chosen);
    if (!sprite) return std::nullopt;
    return cursor::write_sprite(*sprite);
  };
  parts.desktop_picture = [framing, desktop]() -> std::optional<std::string> {
    if (!desktop) return std::nullopt;
    auto copy = framing::read_desktop_picture(framing, *desktop);
    if (!copy.ok() || !*copy) return std::nullopt;
    return std::optional<std::string>((*copy)->path);
  };
  // The export job carries the capture's framing record; its spec names the plugins.
  parts.framing_plugin_ids = [](const json::Value& record) {
    const bool wrapped = record.is_object() && record.contains("spec");
    return framing_spec_plugins(wrapped ? record["spec"] : record);
  };
  parts.plugin_files = [plugins](std::string_view id) -> Result<json::Value> {
    ORVANE_ASSIGN(transfers::PluginFiles files, transfers::plugin_files(plugins, id));
    return transfers::plugin_files_json(files);
  };
  return parts;
}

void install_bundle_wiring() {
  overlay_render::slots::bundle_parts.fill(
      [desktop = platform::system_desktop_picture()]() -> overlay_render::BundleParts {
        const framing::FramingFolders* folders = framing::framing_folders();
        if (folders == nullptr) return {};
        return program_bundle_parts(folders->plugins, folders->framing, desktop);
      });
}

}  // namespace orvane::app
