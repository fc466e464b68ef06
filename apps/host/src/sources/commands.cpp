#include "sources/commands.hpp"

#include "commands/invoke.hpp"
#include "hub/hub.hpp"
#include "sources/monitors.hpp"
#include "sources/saved_areas.hpp"
#include "sources/sharing.hpp"

namespace orvane::sources {

void install_sources_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  auto hub_of = [](const Args& a) -> hub::Hub& { return a.shared<hub::Hub>("hub"); };
  auto done = [](const Status& st) -> Answer {
    if (!st.ok()) return st.error();
    return json::Value(nullptr);
  };
  // The lists ask the display server about every window and monitor: the blocking pool
  // answers them, not the thread that delivers page calls (the main loop).
  b.async("list_capture_sources", [hub_of](Args a, commands::Finish finish) {
    finish(list_capture_sources(hub_of(a)));
  });
  b.async("list_saved_areas", [hub_of](Args a, commands::Finish finish) {
    finish(list_saved_areas(hub_of(a)));
  });
  b.sync("get_shared_sources", [hub_of](const Args& a) -> Answer {
    json::Value out = json::Value::array();
    for (auto& id : shared_sources(hub_of(a))) out.push_back(std::move(id));
    return out;
  });
  b.sync("set_shared_sources", [hub_of](const Args& a) -> Answer {
    set_shared_sources(hub_of(a), a.get<std::vector<std::string>>("sourceIds"));
    return json::Value(nullptr);
  });
  b.sync("get_share_all_windows", [hub_of](const Args& a) -> Answer {
    return json::Value(share_all_setting(hub_of(a), kShareAllWindowsKey));
  });
  b.sync("get_share_all_screens", [hub_of](const Args& a) -> Answer {
    return json::Value(share_all_setting(hub_of(a), kShareAllScreensKey));
  });
  b.sync("set_share_all_windows", [hub_of, done](const Args& a) -> Answer {
    return done(set_share_all_windows(hub_of(a), a.get<bool>("on")));
  });
  b.sync("set_share_all_screens", [hub_of, done](const Args& a) -> Answer {
    return done(set_share_all_screens(hub_of(a), a.get<bool>("on")));
  });
  b.sync("rename_saved_area", [hub_of](const Args& a) -> Answer {
    return json::Value(rename_saved_area(hub_of(a), a.get<std::string>("sourceId"),
                                         a.get<std::string>("id"), a.get<std::string>("name")));
  });
  b.sync("delete_saved_area", [hub_of](const Args& a) -> Answer {
    return json::Value(
        delete_saved_area(hub_of(a), a.get<std::string>("sourceId"), a.get<std::string>("id")));
  });
  b.sync("disconnect_virtual_monitor", [hub_of](const Args& a) -> Answer {
    return json::Value(destroy_client_virtual_monitor(hub_of(a), a.get<std::string>("clientId")));
  });
  b.sync("get_virtual_monitor_state",
         [hub_of](const Args& a) -> Answer { return virtual_monitor_state(hub_of(a)); });
  // The display helper's set-up step and its removal; the pages hear the state afterwards
  // whatever the step's outcome.
  b.async("set_up_virtual_monitors", [hub_of, done](Args a, commands::Finish finish) {
    finish(done(run_display_helper_step(hub_of(a), DisplayHelperStep::set_up)));
  });
  b.async("remove_virtual_monitor_support", [hub_of, done](Args a, commands::Finish finish) {
    finish(done(run_display_helper_step(hub_of(a), DisplayHelperStep::remove)));
  });
}

}  // namespace orvane::sources
