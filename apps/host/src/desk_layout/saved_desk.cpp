#include "desk_layout/layout.hpp"

#include <mutex>
#include <utility>

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"

namespace orvane::desk_layout {

namespace {

// The saved desk's edit lock, one per Hub.
struct SavedDeskLock {
  std::mutex mu;
};

}  // namespace

Layout load_saved_desk(hub::Hub& hub) {
  const std::optional<std::string> text = hub.settings().roam_layout();
  if (!text) return {};
  auto layout = read_layout(*text);
  if (!layout.ok()) {
    log::emit(log::Level::warn, kDeskLayoutLog,
              "roam: the desk didn't parse; starting from an empty one",
              {{"err", layout.error_text()}});
    return {};
  }
  if (layout->version != kLayoutVersion) {
    log::emit(log::Level::info, kDeskLayoutLog,
              "roam: the saved desk is from an older shape; starting empty");
    return {};
  }
  return std::move(*layout);
}

Status save_saved_desk(hub::Hub& hub, const Layout& layout) {
  return hub.settings().set_roam_layout(write_layout(layout));
}

Result<bool> edit_saved_desk(
    hub::Hub& hub, const std::function<bool(Layout&, std::optional<std::string>& refusal)>& edit) {
  auto& lock = hub.area<SavedDeskLock>();
  std::lock_guard guard(lock.mu);
  Layout layout = load_saved_desk(hub);
  std::optional<std::string> refusal;
  const bool changed = edit(layout, refusal);
  if (refusal) return fail(std::move(*refusal));
  if (!changed) return false;
  ORVANE_TRY(save_saved_desk(hub, layout));
  return true;
}

}  // namespace orvane::desk_layout
