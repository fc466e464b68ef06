#include "sources/saved_areas.hpp"

#include <algorithm>

#include "captures/text.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/json/reader.hpp"
#include "sources/sharing.hpp"
#include "store/rows.hpp"

namespace orvane::sources {

namespace {

std::string key_of(std::string_view source_id) {
  return std::string(kSavedAreasPrefix) + std::string(source_id);
}

}  // namespace

std::optional<std::vector<SavedArea>> saved_areas_of_text(std::string_view text) {
  auto areas = json::decode_text<std::vector<SavedArea>>(text);
  if (!areas.ok()) return std::nullopt;
  return std::move(areas).value();
}

json::Value saved_area_json(const SavedArea& a) {
  json::Value v = json::Value::object();
  v["id"] = a.id;
  v["name"] = a.name;
  v["color"] = a.color;
  v["x"] = a.x;
  v["y"] = a.y;
  v["width"] = a.width;
  v["height"] = a.height;
  return v;
}

std::vector<SavedArea> saved_areas(hub::Hub& hub, std::string_view source_id) {
  const auto stored = hub.read_setting(key_of(source_id));
  if (!stored) return {};
  return saved_areas_of_text(*stored).value_or(std::vector<SavedArea>{});
}

std::vector<std::pair<std::string, std::vector<SavedArea>>> saved_areas_from_rows(
    const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<std::pair<std::string, std::vector<SavedArea>>> out;
  for (const auto& [key, value] : rows) {
    if (key.size() < kSavedAreasPrefix.size() ||
        key.compare(0, kSavedAreasPrefix.size(), kSavedAreasPrefix) != 0) {
      continue;
    }
    auto areas = saved_areas_of_text(value);
    if (!areas) continue;
    out.emplace_back(key.substr(kSavedAreasPrefix.size()), std::move(*areas));
  }
  return out;
}

std::vector<std::pair<std::string, std::vector<SavedArea>>> all_saved_areas(hub::Hub& hub) {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto store = hub.store();
    auto read = store::settings_with_prefix(*store, kSavedAreasPrefix);
    if (read.ok()) {
      for (auto& r : read.value()) rows.emplace_back(std::move(r.key), std::move(r.value));
    }
  }
  return saved_areas_from_rows(rows);
}

json::Value list_saved_areas(hub::Hub& hub) {
  const auto displays = list_displays(hub);
  json::Value out = json::Value::array();
  for (const auto& [source_id, areas] : all_saved_areas(hub)) {
    auto d = std::find_if(displays.begin(), displays.end(),
                          [&](const MediaSource& s) { return s.id == source_id; });
    json::Value group = json::Value::object();
    group["sourceId"] = source_id;
    group["title"] = d != displays.end() ? d->title : source_id;
    group["present"] = d != displays.end();
    json::Value list = json::Value::array();
    for (const auto& a : areas) list.push_back(saved_area_json(a));
    group["areas"] = std::move(list);
    out.push_back(std::move(group));
  }
  return out;
}

void write_saved_areas(hub::Hub& hub, std::string_view source_id,
                       const std::vector<SavedArea>& areas) {
  const std::string key = key_of(source_id);
  {
    auto store = hub.store();
    if (areas.empty()) {
      (void)store::delete_setting(*store, key);
    } else {
      json::Value list = json::Value::array();
      for (const auto& a : areas) list.push_back(saved_area_json(a));
      (void)store::write_setting(*store, key, json::write(list));
    }
  }
  hub.channels().saved_areas.send(std::string(source_id));
  hub.emit_if_ready("saved-areas:changed", json::Value(std::string(source_id)));
}

bool delete_saved_area(hub::Hub& hub, std::string_view source_id, std::string_view id) {
  auto areas = saved_areas(hub, source_id);
  const auto removed = std::erase_if(areas, [&](const SavedArea& a) { return a.id == id; });
  if (removed == 0) return false;
  write_saved_areas(hub, source_id, areas);
  return true;
}

bool rename_saved_area(hub::Hub& hub, std::string_view source_id, std::string_view id,
                       std::string_view name) {
  auto areas = saved_areas(hub, source_id);
  auto it =
      std::find_if(areas.begin(), areas.end(), [&](const SavedArea& a) { return a.id == id; });
  if (it == areas.end()) return false;
  it->name = captures::text::trim_unicode_space(name);
  write_saved_areas(hub, source_id, areas);
  return true;
}

}  // namespace orvane::sources
