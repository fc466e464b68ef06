#include "captures/bodies.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "captures/commands.hpp"
#include "captures/ids.hpp"
#include "captures/store.hpp"
#include "commands/invoke.hpp"
#include "hub/effects.hpp"

namespace orvane::captures {

namespace {

using commands::Answer;
using commands::Args;

const CaptureStore& store_of(const Args& a) {
  return a.shared<CaptureStore>("store");
}
const std::string& id_of(const Args& a) {
  return a.get<std::string>("captureId");
}

}  // namespace

void install_capture_library_bodies(commands::Bodies& b, RevealInFileManager reveal) {
  b.sync("captures_list", [](const Args& a) { return captures_list(store_of(a)); });
  b.sync("captures_list_archived",
         [](const Args& a) { return captures_list_archived(store_of(a)); });
  b.sync("captures_get", [](const Args& a) { return captures_get(store_of(a), id_of(a)); });
  b.sync("captures_reveal_capture", [reveal = std::move(reveal)](const Args& a) {
    return captures_reveal_capture(store_of(a), id_of(a), reveal);
  });
  b.sync("plugin_usage", [](const Args& a) -> Answer { return plugin_usage(store_of(a)); });
  // The restored capture is back on the captures HUD at once.
  b.sync("captures_unarchive_capture", [](const Args& a) {
    auto live = captures_unarchive_capture(store_of(a), id_of(a));
    if (live.ok()) hub::Effects{}.push_capture_hud();
    return live;
  });
  b.sync("captures_trash_capture",
         [](const Args& a) { return captures_trash_capture(store_of(a), id_of(a)); });
  b.sync("captures_delete_all_archived",
         [](const Args& a) { return captures_delete_all_archived(store_of(a)); });
  // Drops the draft of a recording's play document; whatever happens, the answer is null.
  b.sync("capture_play_discard_draft", [](const Args& a) -> Answer {
    // Only a well-formed id names a file; any other text names nothing.
    if (auto id = CaptureId::parse(id_of(a)); id.ok()) {
      std::error_code ec;
      std::filesystem::remove(play_draft_path(store_of(a), *id), ec);
    }
    return json::Value();
  });
}

}  // namespace orvane::captures
