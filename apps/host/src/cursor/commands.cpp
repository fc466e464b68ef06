#include "cursor/commands.hpp"

#include <memory>

#include "capture_editor/grab.hpp"
#include "capture_editor/preview.hpp"
#include "captures/sidecar.hpp"
#include "commands/invoke.hpp"
#include "cursor/capture_picture.hpp"
#include "cursor/hide.hpp"
#include "cursor/pointer_sprites.hpp"
#include "cursor/registry.hpp"
#include "cursor/sprites.hpp"
#include "orvane/plugin_api/notes.hpp"
#include "orvane/pointer/cursor_plugin.hpp"
#include "platform/cursor/cursor.hpp"
#include "surface/neighbours.hpp"

namespace orvane::cursor {

void install_cursor_commands(commands::Bodies& b) {
  b.sync("cursor_textures", [](const commands::Args& a) -> commands::Answer {
    auto service = cursor_service();
    return write_catalog(cursor_texture(cursor_registry(), service.get(),
                                        a.get<std::optional<std::string>>("shape"),
                                        a.get<std::optional<std::string>>("texture")));
  });
  b.async("cursor_sprites", [](commands::Args a, commands::Finish done) {
    done(cursor_sprites(cursor_registry(), a.get<std::vector<std::string>>("shapes"),
                        a.get<std::string>("texture")));
  });
  b.async("cursor_icons", [](commands::Args a, commands::Finish done) {
    done(cursor_icons(a.get<std::vector<std::string>>("kinds")));
  });
  // What each plugin cursor asked for noted and how it failed, by kind.
  b.sync("cursor_notes", [](const commands::Args& a) -> commands::Answer {
    json::Value out = json::Value::object();
    for (const auto& kind : a.get<std::vector<std::string>>("kinds"))
      out[kind] = plugin_api::write_plugin_notes(pointer::cursor_notes(kind));
    return out;
  });
}

void wire_cursor_slots() {
  // Plugin cursors: drawn by the pointer plugins' renderer, icons read from their folders.
  slots::pointer_sprite_renderer.fill([](std::string_view style, double x, double y, double scale,
                                         double size, double time, const SpriteBackdrop* backdrop)
                                          -> std::optional<PointerSpriteImage> {
    auto drawn = render_pointer_sprite(style, x, y, scale, size, time, backdrop);
    if (!drawn) return std::nullopt;
    return PointerSpriteImage{std::move(drawn->rgba), drawn->x, drawn->y, drawn->side};
  });
  slots::cursor_icon_loader.fill(&load_cursor_icon);
  captures::slots::cursor_lookup.fill(
      [](std::string_view key) -> std::optional<captures::CursorMeta> {
        auto meta = cursor_registry().lookup(key);
        if (!meta) return std::nullopt;
        return captures::CursorMeta{meta->name, meta->size_pt, meta->hotspot};
      });
  surface::slots::hide_pointer_for_drawing.fill(
      [](bool hidden) { set_cursor_hide_reason(HideReason::host_drawing, hidden); });
  // A grab records the shape the pointer shows by its key in the registry.
  capture_edit::slots::current_cursor_shape.fill(
      []() -> std::optional<capture_edit::PointerShape> {
        auto service = cursor_service();
        if (!service) return std::nullopt;
        auto showing = current_cursor_shape(cursor_registry(), *service);
        if (!showing) return std::nullopt;
        return capture_edit::PointerShape{showing->cursor, showing->name, showing->scale};
      });
  // The pointer drawn over still captures, their previews and their saves: the picture of
  // the shape it showed, or that shape in the chosen style.
  // A pointer plugin that samples what lies behind it sees the picture under the pointer.
  capture_edit::slots::pointer_picture.fill(
      [](const capture_edit::CursorMark& mark, std::array<double, 2> at, double scale,
         const capture_edit::RgbaImage& under) -> std::optional<capture_edit::PointerPicture> {
        const CapturedPointer pointer{mark.cursor,  mark.shape_name, mark.shape_scale, mark.off,
                                      mark.texture, mark.size,       mark.opacity};
        const PictureUnderPointer below{{under.pixels, under.width, under.height}, at[0], at[1]};
        auto drawn = capture_cursor_picture(cursor_registry(), pointer, scale, &below);
        if (!drawn) return std::nullopt;
        auto picture = std::make_shared<capture_edit::RgbaImage>(
            capture_edit::RgbaImage{std::move(drawn->rgba), drawn->width, drawn->height});
        return capture_edit::PointerPicture{std::move(picture), {drawn->hot_x, drawn->hot_y}};
      });
}

void start_cursors(const std::filesystem::path& data_dir) {
  open_cursor_registry(data_dir);
  (void)cursor_silhouettes();
  show_system_cursor_at_start();
}

void show_cursor_at_exit() {
  (void)set_system_cursor_hidden(false);
  end_cursor_park();
}

}  // namespace orvane::cursor
