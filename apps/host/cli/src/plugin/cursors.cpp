// The cursor check: every cursor the manifest provides, loaded the way the desktop program
// loads it, drawn once along the fixture hand over the sample picture on a 640 x 360 preview.
#include <memory>
#include <nlohmann/json.hpp>

#include "orvane/gpu/context.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/sample.hpp"
#include "orvane/pointer/cursor_plugin.hpp"
#include "orvane/pointer/press_marks.hpp"
#include "plugin/check.hpp"
#include "plugin/render.hpp"

namespace orvane::cli::plugin {

using plugin_api::PluginNote;

void check_cursors(const fs::path& plugin_folder, const CheckedManifest& manifest,
                   const std::optional<fs::path>& frames_dir, CheckReport& report) {
  const auto* items = manifest.items("cursors");
  if (!items || items->empty()) return;
  std::vector<plugin_api::CursorEntry> discovered =
      plugin_api::discover_cursor_plugins({}, {plugin_api::PluginFolder{plugin_folder, 0}});
  auto text = [](const json::Value& item, const char* key) {
    const json::Value& v = json::member_or_null(item, key);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  for (const auto& item : *items) {
    const std::string cursor_id = text(item, "id");
    const std::string subject = manifest.id + "/" + cursor_id;
    const std::string label = text(item, "label");
    if (!check_item_file(plugin_folder, item, subject, report)) continue;
    auto found =
        std::find_if(discovered.begin(), discovered.end(),
                     [&](const plugin_api::CursorEntry& e) { return e.manifest.key == subject; });
    if (found == discovered.end()) {
      report.line("error", subject, "didn't load and raised no error");
      continue;
    }
    plugin_api::CursorEntry entry = std::move(*found);
    discovered.erase(found);
    auto loaded = pointer::load_pointer_plugin(std::move(entry));
    if (auto* failure = std::get_if<std::string>(&loaded)) {
      const PluginNote n = PluginNote::fault(manifest.id, "cursors/" + cursor_id, "load", "load",
                                             plugin_api::PluginError::other(*failure));
      json::Value d = json::Value::object();
      d["phase"] = n.stage;
      if (n.detail) d["pluginMessage"] = *n.detail;
      report.line("error", subject, "didn't load: " + n.text, d);
      continue;
    }
    pointer::CursorPlugin& cursor = std::get<pointer::CursorPlugin>(loaded);
    const auto& e = cursor.entry;

    json::Value articulated = json::Value::array();
    for (const auto& a : e.articulated) {
      if (std::find(articulated.begin(), articulated.end(), json::Value(a)) == articulated.end()) {
        articulated.push_back(a);
      }
    }
    const double clearance = pointer::plugin_mark_clearance(cursor);
    json::Value shape = json::Value::object();
    const json::Value& space = json::member_or_null(item, "space");
    shape["space"] = space;
    shape["glyph"] = json::Value{
        {"box", json::Value{e.w / 20, e.h / 20}},
        {"hotspot", json::Value{e.w != 0 ? -e.x / e.w : 0.0, e.h != 0 ? -e.y / e.h : 0.0}}};
    shape["clearancePt"] = clearance;
    shape["recorded"] = e.recorded;
    shape["articulated"] = std::move(articulated);
    shape["historySecs"] = e.history;
    shape["params"] = param_defaults(item);
    report.line("ok", subject, label + " declared its shape", shape);

    auto preview = canvas::Canvas2d::new_raster_canvas_bgra(640, 360);
    plugin_api::paint_sample_picture(preview, 0, 0, 640, 360);
    const pointer::PointerHistory history = fixture_hand_history();
    pointer::PointerFrame frame(history);
    frame.at_secs = 1.2;
    frame.at = {464, 128};
    frame.origin = {232, 64};
    frame.unit = 2;
    frame.scale = {2, 2};
    frame.alpha = 1;
    if (e.backdrop && gpu::plugin_gpu() != nullptr) {
      auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(640) * 360 * 4);
      if (preview.read_rgba_into(*pixels)) {
        pointer::PointerBackdrop backdrop;
        backdrop.pixels = pixels;
        backdrop.width = 640;
        backdrop.height = 360;
        backdrop.id = 1;
        frame.backdrop = std::move(backdrop);
      }
    }
    pointer::draw_pointer_with_plugin(cursor, preview, frame);
    pointer::paint_pointer_marks(preview, frame, clearance, pointer::plugin_articulation(cursor));

    const auto& notes = cursor.notes.entries();
    for (const auto& n : notes) {
      json::Value d = json::Value::object();
      d["count"] = n.count;
      d["phase"] = n.stage;
      if (n.note) {
        report.line("warn", subject, n.text, d);
      } else {
        if (n.detail) d["pluginMessage"] = *n.detail;
        report.line("error", subject, "threw while drawing (" + n.stage + ", " + n.text + ")", d);
      }
    }
    if (notes.empty()) report.line("ok", subject, label + " drew the fixture's hand");
    if (frames_dir) {
      write_frame_file(frames_dir, manifest.id + "-cursor-" + cursor_id + ".png",
                       encode_canvas_png(std::move(preview)), subject, report);
    }
  }
}

}  // namespace orvane::cli::plugin
