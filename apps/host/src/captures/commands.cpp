#include "captures/commands.hpp"

#include <nlohmann/json.hpp>

#include "captures/archive.hpp"
#include "captures/menu_state.hpp"
#include "captures/store.hpp"

namespace orvane::captures {

namespace {
Result<json::Value> as_json(Result<std::vector<CaptureRecord>> records) {
  if (!records.ok()) return records.error();
  return to_json(*records);
}
}  // namespace

Result<json::Value> captures_list(const CaptureStore& store) {
  return as_json(list_captures(store));
}

Result<json::Value> captures_list_archived(const CaptureStore& store) {
  return as_json(list_archived_captures(store));
}

Result<json::Value> captures_get(const CaptureStore& store, std::string_view capture_id) {
  ORVANE_ASSIGN(CaptureRecord record, get_capture(store, capture_id));
  return to_json(record);
}

Result<json::Value> captures_reveal_capture(const CaptureStore& store, std::string_view capture_id,
                                            const RevealInFileManager& reveal) {
  ORVANE_TRY(reveal_capture(store, capture_id, reveal));
  return json::Value(nullptr);
}

json::Value plugin_usage(const CaptureStore& store) {
  json::Value out = json::Value::object();
  for (const auto& [plugin, count] : plugin_usage_counts(store)) out[plugin] = count;
  return out;
}

Result<json::Value> captures_unarchive_capture(const CaptureStore& store,
                                               std::string_view capture_id) {
  ORVANE_TRY(unarchive_capture(store, capture_id));
  return captures_list(store);
}

Result<json::Value> captures_trash_capture(const CaptureStore& store, std::string_view capture_id) {
  ORVANE_TRY(delete_capture(store, capture_id));
  return captures_list_archived(store);
}

Result<json::Value> captures_delete_all_archived(const CaptureStore& store) {
  ORVANE_TRY(delete_all_archived_captures(store));
  return captures_list_archived(store);
}

Result<bool> capture_menu_state(const json::Value& state) {
  ORVANE_ASSIGN(EditorMenuState menu, read_editor_menu_state(state));
  return menu.dirty;
}

}  // namespace orvane::captures
