// Bodies of the front-end commands of the capture library. Each takes its typed arguments
// and answers JSON or an error whose text the page shows.
#pragma once

#include <string_view>

#include "captures/listing.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::captures {

class CaptureStore;

// The live captures, newest first.
Result<json::Value> captures_list(const CaptureStore& store);
// The archived captures (root and ".backup"), newest first.
Result<json::Value> captures_list_archived(const CaptureStore& store);
// One capture's record.
Result<json::Value> captures_get(const CaptureStore& store, std::string_view capture_id);
// Shows the capture in the file manager; answers null.
Result<json::Value> captures_reveal_capture(const CaptureStore& store, std::string_view capture_id,
                                            const RevealInFileManager& reveal);
// Plugin id → number of captures using it.
json::Value plugin_usage(const CaptureStore& store);
// Restores one capture and answers the new live list.
Result<json::Value> captures_unarchive_capture(const CaptureStore& store,
                                               std::string_view capture_id);
// Deletes one capture and answers the new archived list.
Result<json::Value> captures_trash_capture(const CaptureStore& store, std::string_view capture_id);
// Deletes every archived capture and answers the new archived list.
Result<json::Value> captures_delete_all_archived(const CaptureStore& store);
// Checks the page's menu state; answers whether the capture has unsaved edits.
Result<bool> capture_menu_state(const json::Value& state);

}  // namespace orvane::captures
