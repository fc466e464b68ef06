#include "app/agent_tools.hpp"

#include "app/hub_activity.hpp"

#include "capture_editor/grab.hpp"
#include "capture_shot/ax_system.hpp"
#include "capture_shot/text_reading.hpp"
#include "capture_take/session.hpp"
#include "commands/shared_objects.hpp"
#include "commands/shared_state.hpp"
#include "hub/hub.hpp"
#include "mcp/commands.hpp"
#include "mcp/tools.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "platform/ax_tree/ax_tree.hpp"
#include "platform/ax_tree/ax_watch.hpp"
#include "platform/pointer_input/pointer_input.hpp"
#include "platform/screen/screen.hpp"
#include "server/dispatch/features.hpp"
#include "server/session/feeds.hpp"
#include "window_track/arrangement.hpp"
#include "window_track/services.hpp"

namespace orvane::app {

void wire_agent_tools(const std::shared_ptr<hub::Hub>& hub, commands::SharedState& state) {
  mcp::slots::host_activity.fill(&hub_activity);
  auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  mcp::slots::primary_display.fill([displays]() -> std::optional<std::string> {
    for (const auto& m : displays->enumerate_monitors()) {
      const auto& r = m.rect;
      if (0 >= r.x && 0 < r.x + std::int64_t(r.width) && 0 >= r.y &&
          0 < r.y + std::int64_t(r.height)) {
        auto number = displays->display_number_of_monitor(m.handle);
        if (!number) return std::nullopt;
        return screen_capture::display_source_id(*number);
      }
    }
    return std::nullopt;
  });

  // One shared reading of each source's tree: agents asking for the same source meet here.
  auto ax = std::make_shared<platform::ax::AxSystem>(
      capture_shot::desktop_ax_system(displays, platform::ax::atspi_ax_tree_reader()));
  auto trees = std::make_shared<platform::ax::AxTreeCache>(
      [ax](const std::string& source) { return platform::ax::read_source_tree(*ax, source); });
  mcp::slots::read_ax_tree.fill(
      [trees](const std::string& source) { return trees->tree_for(source); });
  mcp::slots::explain_ax_tree.fill(
      [ax](const std::string& source) { return platform::ax::why_unread(*ax, source); });
  mcp::slots::poke_arrangement_watcher.fill([] { window_track::arrangement_watcher().poke(); });
  // Window tracking tells the cache what went stale: a source whose windows changed, and
  // every tree once the arrangement changed.
  window_track::slots::mark_ax_tree_stale.fill(
      [weak = std::weak_ptr<platform::ax::AxTreeCache>(trees)](const std::string& source) {
        if (auto cache = weak.lock()) cache->mark_changed(source);
      });
  window_track::slots::start_ax_refresh.fill(
      [trees] { platform::ax::start_ax_refresh_thread(trees); });
  // Client sessions watch the trees they show: a watched source is read again when its
  // application announces a change, and every new reading is a change notice to them.
  auto watch = std::make_shared<platform::ax::AxTreeWatch>(
      *ax, platform::ax::atspi_change_feed(),
      [weak = std::weak_ptr<platform::ax::AxTreeCache>(trees)](const std::string& source) {
        if (auto cache = weak.lock()) cache->mark_changed(source);
      });
  platform::ax::attach_tree_watch(*trees, watch);
  trees->on_update([](const std::string& source) {
    session::ax_change_broadcast().send(std::optional<std::string>(source));
  });
  session::slots::acquire_ax_watch.fill([trees, watch](const std::string& source) {
    trees->watch(source);
  });
  session::slots::release_ax_watch.fill(
      [trees](const std::string& source) { trees->release(source); });
  // A client's element action is followed by a new reading, which its watchers are told of.
  dispatch::slots::refresh_ax_tree.fill(
      [trees](const std::string& source) { (void)trees->refresh(source); });

  auto requests = state.get(commands::shared::overlay_scene_requests);
  auto pointer = platform::xtest_pointer_input();
  capture_shot::WindowReading reading{displays, platform::ax::atspi_ax_tree_reader(), trees};
  auto grab = std::make_shared<const capture_edit::GrabSystem>(capture_edit::desktop_grab_system(
      hub->capture_backend(), displays,
      pointer.ok() ? *pointer : std::shared_ptr<platform::PointerInput>(),
      capture_shot::OverlayAccess{nullptr, requests.get()}, reading, ax, {},
      capture_take::settings_pointer_style(hub)));
  mcp::slots::grab_source.fill([grab, requests](const std::string& source) {
    return capture_edit::grab_capture_scene(*grab, source);
  });
}

}  // namespace orvane::app
