#include "overlay_render/bundle.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "orvane/base/log.hpp"

namespace orvane::overlay_render {

namespace {

constexpr std::string_view kBundleLogTarget = "orvane::overlay_render::bundle";

const json::Value* find_member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The pointer kinds and cursor textures the program draws itself: no plugin provides them.
bool is_builtin_pointer_name(std::string_view name) {
  for (std::string_view builtin : {"", "os", "aim", "laser", "arrowhead", "captured", "black",
                                   "white", "amber", "red", "green", "blue"}) {
    if (name == builtin) return true;
  }
  return false;
}

void add_plugin_id(std::vector<std::string>& ids, std::string_view reference) {
  const std::string_view id = reference.substr(0, reference.find('/'));
  if (!is_plain_name(id)) return;
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
}

}  // namespace

namespace slots {
wiring::Slot<BundlePartsSource> bundle_parts{"overlay_render.bundle_parts"};
}  // namespace slots

BundleParts program_bundle_parts() {
  const BundlePartsSource source = slots::bundle_parts.get();
  return source ? source() : BundleParts{};
}

bool is_plain_name(std::string_view text) {
  if (text.empty() || text.size() > 128 || text == "." || text == "..") return false;
  return text.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::vector<std::string> cursor_event_values(const json::Value& play, const char* key) {
  std::set<std::string> values;
  const json::Value* tracks = find_member(play, "tracks");
  const json::Value* cursor = tracks != nullptr ? find_member(*tracks, "cursor") : nullptr;
  const json::Value* events = cursor != nullptr ? find_member(*cursor, "events") : nullptr;
  if (events != nullptr && events->is_array()) {
    for (const auto& e : *events) {
      const json::Value* v = find_member(e, key);
      if (v != nullptr && v->is_string()) values.insert(v->get<std::string>());
    }
  }
  return {values.begin(), values.end()};
}

json::Value build_overlay_bundle(const json::Value& job, const json::Value& play,
                                 const BundleParts& parts) {
  const json::Value* pointer = find_member(job, "pointer");
  const json::Value texture =
      pointer != nullptr && pointer->contains("texture") ? (*pointer)["texture"] : json::Value();

  json::Value sprites = json::Value::object();
  if (parts.cursor_sprite) {
    for (const auto& name : cursor_event_values(play, "cursor")) {
      if (auto sprite = parts.cursor_sprite(name, texture)) sprites[name] = std::move(*sprite);
    }
  }

  std::vector<std::string> ids;
  const json::Value* edit = find_member(job, "edit");
  const json::Value* framing = edit != nullptr ? find_member(*edit, "framing") : nullptr;
  if (framing != nullptr && !framing->is_null() && parts.framing_plugin_ids) {
    for (const auto& id : parts.framing_plugin_ids(*framing)) add_plugin_id(ids, id);
  }
  for (const auto& kind : cursor_event_values(play, "kind"))
    if (!is_builtin_pointer_name(kind)) add_plugin_id(ids, kind);
  if (texture.is_string() && !is_builtin_pointer_name(texture.get<std::string>()))
    add_plugin_id(ids, texture.get<std::string>());

  json::Value plugins = json::Value::array();
  if (parts.plugin_files) {
    for (const auto& id : ids) {
      auto plugin = parts.plugin_files(id);
      if (!plugin.ok()) {
        log::emit(log::Level::warn, kBundleLogTarget,
                  "a framing needs a plugin this render cannot read",
                  {{"plugin", id}, {"err", plugin.error().text()}});
        continue;
      }
      plugins.push_back(std::move(*plugin));
    }
  }

  json::Value bundle = json::Value::object();
  bundle["job"] = job;
  bundle["play"] = play;
  bundle["catalog"] = parts.cursor_catalog ? parts.cursor_catalog() : json::Value::object();
  bundle["sprites"] = std::move(sprites);
  auto desktop = parts.desktop_picture ? parts.desktop_picture() : std::nullopt;
  bundle["desktopPath"] = desktop ? json::Value(*desktop) : json::Value(nullptr);
  bundle["plugins"] = std::move(plugins);
  return bundle;
}

Result<std::optional<OverlayRenderOutput>> run_overlay_bundle_render(
    const json::Value& job, const fs::path& path,
    const std::shared_ptr<std::atomic<bool>>& superseded, const BundleParts& parts,
    const TrackPainterFactory& painter) {
  if (!parts.recording_document) return fail(ErrorKind::unavailable, "no capture store");
  const json::Value* id = find_member(job, "captureId");
  const std::string capture_id = id != nullptr && id->is_string() ? id->get<std::string>() : "";
  ORVANE_ASSIGN(std::optional<json::Value> play, parts.recording_document(capture_id));
  if (!play) return fail(ErrorKind::not_found, capture_id + " has nothing to play");
  const std::string text = json::write(build_overlay_bundle(job, *play, parts));
  return run_overlay_render(text, path, superseded, painter);
}

}  // namespace orvane::overlay_render
