#include "hub/effects.hpp"

namespace orvane::hub::slots {

wiring::Slot<Action> push_capture_hud{"hub.push_capture_hud"};
wiring::Slot<std::function<void(const std::string&)>> open_capture_in_hud{
    "hub.open_capture_in_hud"};
wiring::Slot<Action> update_unseen_state{"hub.update_unseen_state"};
wiring::Slot<Action> update_vcam_stand_in{"hub.update_vcam_stand_in"};
wiring::Slot<Action> client_camera_fed{"hub.client_camera_fed"};
wiring::Slot<Action> transfers_turned_off{"hub.transfers_turned_off"};
wiring::Slot<CameraSurfaceAction> apply_camera_surface{"hub.apply_camera_surface"};
wiring::Slot<Action> stop_recording{"hub.stop_recording"};
wiring::Slot<Action> sync_plugin_library{"hub.sync_plugin_library"};
wiring::Slot<Action> reapply_surface_capture_policy{"hub.reapply_surface_capture_policy"};

}  // namespace orvane::hub::slots
