#include "wiring/slots.hpp"

#include <algorithm>
#include <map>

namespace orvane::wiring {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string_view, const SlotBase*> slots;
};

// Built on first use, so slots of any translation unit may register during static
// initialisation; never destroyed, as the slots it names live to the end.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

SlotBase::SlotBase(std::string_view name) : name_(name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.slots.emplace(name_, this);
}

SlotBase::~SlotBase() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (auto it = r.slots.find(name_); it != r.slots.end() && it->second == this) r.slots.erase(it);
}

std::vector<std::string> slot_names() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::vector<std::string> names;
  names.reserve(r.slots.size());
  for (const auto& [name, slot] : r.slots) names.emplace_back(name);
  return names;
}

SlotCheck check_slots(const std::vector<std::string_view>& not_yet_built) {
  std::vector<const SlotBase*> slots;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (const auto& [name, slot] : r.slots) slots.push_back(slot);
  }
  auto listed = [&](std::string_view name) {
    return std::find(not_yet_built.begin(), not_yet_built.end(), name) != not_yet_built.end();
  };
  SlotCheck check;
  for (const SlotBase* slot : slots) {
    std::string name(slot->name());
    if (slot->filled()) {
      (listed(name) ? check.listed_but_filled : check.filled).push_back(std::move(name));
    } else {
      (listed(name) ? check.waiting : check.forgotten).push_back(std::move(name));
    }
  }
  return check;
}

}  // namespace orvane::wiring
