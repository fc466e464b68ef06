#include "platform/ui_tree/ui_tree.hpp"

namespace orvane::platform {

void MemoryUiTreeReader::set_tree(std::uint32_t window, std::optional<UiNode> root) {
  std::lock_guard lock(mu_);
  if (root) {
    trees_[window] = std::move(*root);
  } else {
    trees_.erase(window);
  }
}

std::optional<UiNode> MemoryUiTreeReader::read_window(const UiWindowTarget& window,
                                                      const UiReadArea&) {
  std::lock_guard lock(mu_);
  asked_.push_back(window.window);
  auto it = trees_.find(window.window);
  if (it == trees_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::uint32_t> MemoryUiTreeReader::asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

}  // namespace orvane::platform
