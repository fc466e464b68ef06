#include "surface/neighbours.hpp"

namespace orvane::surface::slots {

wiring::Slot<std::function<std::optional<std::string>()>> viewed_source{"surface.viewed_source"};
wiring::Slot<std::function<std::shared_ptr<HudPanels>()>> hud_panels{"surface.hud_panels"};
wiring::Slot<std::function<void()>> poke_arrangement_watcher{"surface.poke_arrangement_watcher"};
wiring::Slot<std::function<void(std::string_view)>> forget_attach_cache{
    "surface.forget_attach_cache"};
wiring::Slot<std::function<std::vector<std::string>()>> clear_all_drawings{
    "surface.clear_all_drawings"};
wiring::Slot<std::function<std::optional<AttachWindowRead>(std::string_view, bool)>>
    read_attach_window{"surface.read_attach_window"};
wiring::Slot<std::function<void(const std::optional<std::string>&)>> follow_overlay_window{
    "surface.follow_overlay_window"};
wiring::Slot<std::function<void(bool)>> hide_pointer_for_drawing{
    "surface.hide_pointer_for_drawing"};
wiring::Slot<std::function<void(const std::string&)>> recording_pointer_style{
    "surface.recording_pointer_style"};

}  // namespace orvane::surface::slots
