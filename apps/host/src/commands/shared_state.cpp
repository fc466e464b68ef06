#include "commands/shared_state.hpp"

#include <stdexcept>

namespace orvane::commands {

bool SharedState::put(std::string_view name, std::type_index type, std::shared_ptr<void> object) {
  std::lock_guard lock(mu_);
  if (entries_.find(name) != entries_.end()) return false;
  entries_.emplace(std::string(name), Entry{type, std::move(object)});
  return true;
}

std::shared_ptr<void> SharedState::find(std::string_view name, std::type_index type) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  if (it->second.type != type) {
    throw std::logic_error("shared object " + std::string(name) + " asked for as another type");
  }
  return it->second.object;
}

std::optional<SharedState::Entry> SharedState::entry(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool SharedState::contains(std::string_view name) const {
  std::lock_guard lock(mu_);
  return entries_.find(name) != entries_.end();
}

}  // namespace orvane::commands
