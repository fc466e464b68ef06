#include "app/startup_slots.hpp"

#include <string>
#include <vector>

#include "orvane/base/log.hpp"

namespace orvane::app {

namespace {
constexpr std::string_view kStartupSlotsLog = "orvane::app::slots";

std::string_view area_of(std::string_view slot) {
  for (const auto& s : kSlotsOfAreasNotBuilt) {
    if (s.slot == slot) return s.area;
  }
  return {};
}
}  // namespace

wiring::SlotCheck check_startup_slots() {
  std::vector<std::string_view> listed;
  for (const auto& s : kSlotsOfAreasNotBuilt) listed.push_back(s.slot);
  wiring::SlotCheck check = wiring::check_slots(listed);
  for (const auto& name : check.filled) {
    log::emit(log::Level::debug, kStartupSlotsLog, "slot filled", {{"slot", name}});
  }
  for (const auto& name : check.waiting) {
    log::emit(log::Level::info, kStartupSlotsLog, "slot waits for an area not built yet",
              {{"slot", name}, {"area", std::string(area_of(name))}});
  }
  for (const auto& name : check.forgotten) {
    log::emit(log::Level::error, kStartupSlotsLog, "slot left empty", {{"slot", name}});
  }
  for (const auto& name : check.listed_but_filled) {
    log::emit(log::Level::error, kStartupSlotsLog, "slot filled but listed as not built", {{"slot", name}});
  }
  log::emit(log::Level::info, kStartupSlotsLog, "slots checked",
            {{"filled", std::to_string(check.filled.size() + check.listed_but_filled.size())},
             {"waiting", std::to_string(check.waiting.size())},
             {"errors", std::to_string(check.forgotten.size() + check.listed_but_filled.size())}});
  return check;
}

}  // namespace orvane::app
