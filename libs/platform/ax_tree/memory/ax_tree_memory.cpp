#include "platform/ax_tree/ax_tree.hpp"

#include <algorithm>

namespace orvane::platform::ax {

void renumber(AxNode& node, const std::string& id) {
  node.id = id;
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    renumber(node.children[i], child_node_id(id, i));
  }
}

namespace {

const AxNode* at_path(const AxNode& root, std::string_view path) {
  auto indices = path_indices(path);
  if (!indices) return nullptr;
  const AxNode* at = &root;
  for (int i : *indices) {
    if (i < 0 || static_cast<std::size_t>(i) >= at->children.size()) return nullptr;
    at = &at->children[i];
  }
  return at;
}

bool frame_holds(const AxNode& n, double x, double y) {
  if (!n.frame) return false;
  const auto& f = *n.frame;
  return x >= f[0] && x < f[0] + f[2] && y >= f[1] && y < f[1] + f[3];
}

// The chain from the root to the deepest node whose frame holds the point.
bool chain_to_point(const AxNode& n, double x, double y, std::vector<const AxNode*>& chain) {
  if (!frame_holds(n, x, y)) return false;
  chain.push_back(&n);
  for (const AxNode& c : n.children) {
    if (chain_to_point(c, x, y, chain)) return true;
  }
  return true;
}

bool offers(const AxNode& n, std::string_view action) {
  return std::find(n.actions.begin(), n.actions.end(), action) != n.actions.end();
}

// Climbs from the deepest node under the point: the first enabled node offering `action`
// answers its level; a disabled node or kPressClimb levels end the climb.
const AxNode* climb_for(const std::vector<const AxNode*>& chain, std::string_view action, unsigned& level) {
  level = 0;
  for (auto it = chain.rbegin(); it != chain.rend() && level <= kPressClimb; ++it, ++level) {
    if (!(*it)->enabled) return nullptr;
    if (offers(**it, action)) return *it;
  }
  return nullptr;
}

}  // namespace

std::optional<std::pair<const AxNode*, unsigned>> MemoryAxTreeReader::take_at(
    const AxWindow& window, double x, double y, std::string_view action, std::string_view log_name) {
  auto it = trees_.find(window.window);
  if (it == trees_.end()) return std::nullopt;
  std::vector<const AxNode*> chain;
  chain_to_point(it->second, x, y, chain);
  unsigned level = 0;
  const AxNode* hit = climb_for(chain, action, level);
  if (hit == nullptr) return std::nullopt;
  acted_.push_back("window:" + std::to_string(window.window) + " " + hit->id + " " + std::string(log_name));
  return std::pair{hit, level};
}

std::optional<PressReport> MemoryAxTreeReader::press_at(const AxWindow& window, double x, double y,
                                                        std::chrono::steady_clock::time_point) {
  std::lock_guard lock(mu_);
  auto hit = take_at(window, x, y, "press", "press-at");
  if (!hit) return std::nullopt;
  return PressReport{hit->first->role, hit->first->identifier.value_or(""), "invoke", hit->second};
}

std::optional<MenuReport> MemoryAxTreeReader::open_menu_at(const AxWindow& window, double x, double y,
                                                           std::chrono::steady_clock::time_point) {
  std::lock_guard lock(mu_);
  auto hit = take_at(window, x, y, "showMenu", "menu-at");
  if (!hit) return std::nullopt;
  return MenuReport{"show-context-menu", hit->second, menu_opens_};
}

void MemoryAxTreeReader::set_menu_opens(bool opens) {
  std::lock_guard lock(mu_);
  menu_opens_ = opens;
}

void MemoryAxTreeReader::set_tree(std::uint32_t window, std::optional<AxNode> root) {
  std::lock_guard lock(mu_);
  if (root) {
    trees_[window] = std::move(*root);
  } else {
    trees_.erase(window);
  }
}

std::optional<AxNode> MemoryAxTreeReader::window_tree(const AxWindow& window,
                                                      const std::string& root_id, std::size_t) {
  std::lock_guard lock(mu_);
  asked_.push_back(window.window);
  auto it = trees_.find(window.window);
  if (it == trees_.end()) return std::nullopt;
  AxNode out = it->second;
  renumber(out, root_id);
  return out;
}

std::optional<AxNode> MemoryAxTreeReader::subtree(const AxWindow& window, std::string_view path,
                                                  const std::string& node_id,
                                                  std::size_t first_child) {
  std::lock_guard lock(mu_);
  auto it = trees_.find(window.window);
  if (it == trees_.end()) return std::nullopt;
  const AxNode* at = at_path(it->second, path);
  if (at == nullptr) return std::nullopt;
  AxNode out = *at;
  const std::size_t count = out.children.size();
  renumber(out, node_id);
  const std::size_t start = std::min(first_child, count);
  out.children.erase(out.children.begin(), out.children.begin() + static_cast<std::ptrdiff_t>(start));
  if (start > 0) out.child_count = count;
  return out;
}

std::optional<std::string> MemoryAxTreeReader::act(const AxWindow& window, std::string_view path,
                                                   const ElementAction& action,
                                                   const std::optional<std::string>& expected_role) {
  std::lock_guard lock(mu_);
  acted_.push_back("window:" + std::to_string(window.window) + " " + std::string(path) + " " +
                   std::string(log_name(action)));
  auto it = trees_.find(window.window);
  if (it == trees_.end()) return std::nullopt;
  const AxNode* at = at_path(it->second, path);
  if (at == nullptr || !at->enabled) return std::nullopt;
  if (expected_role && at->role != *expected_role) return std::nullopt;
  return "invoke";
}

std::optional<AxNode> MemoryAxTreeReader::menu(const AxWindow& window, std::string_view path,
                                               const std::string& node_id) {
  std::lock_guard lock(mu_);
  auto it = trees_.find(window.window);
  if (it == trees_.end()) return std::nullopt;
  const AxNode* at = at_path(it->second, path);
  if (at == nullptr || at->children.empty()) return std::nullopt;
  AxNode out;
  out.role = "AXMenu";
  out.children = at->children;
  renumber(out, node_id + "!0");
  return out;
}

std::optional<std::string> MemoryAxTreeReader::act_in_menu(
    const AxWindow& window, std::string_view owner_path, std::string_view menu_path,
    const ElementAction& action, const std::optional<std::string>& expected_role) {
  std::lock_guard lock(mu_);
  acted_.push_back("window:" + std::to_string(window.window) + " " + std::string(owner_path) +
                   "!" + std::string(menu_path) + " " + std::string(log_name(action)));
  auto it = trees_.find(window.window);
  if (it == trees_.end()) return std::nullopt;
  const AxNode* owner = at_path(it->second, owner_path);
  auto steps = path_indices(menu_path);
  if (owner == nullptr || !steps || steps->empty() || steps->front() != 0) return std::nullopt;
  AxNode menu;
  menu.children = owner->children;
  const AxNode* at = &menu;
  for (std::size_t i = 1; i < steps->size(); ++i) {
    const int k = (*steps)[i];
    if (k < 0 || static_cast<std::size_t>(k) >= at->children.size()) return std::nullopt;
    at = &at->children[static_cast<std::size_t>(k)];
  }
  if (!at->enabled || (expected_role && at->role != *expected_role)) return std::nullopt;
  return "invoke";
}

void MemoryAxTreeReader::collapse(const AxWindow& window, std::string_view path) {
  std::lock_guard lock(mu_);
  acted_.push_back("window:" + std::to_string(window.window) + " " + std::string(path) + " collapse");
}

std::vector<std::string> MemoryAxTreeReader::page_urls(const AxWindow& window) {
  std::lock_guard lock(mu_);
  auto it = urls_.find(window.window);
  return it == urls_.end() ? std::vector<std::string>{} : it->second;
}

void MemoryAxTreeReader::set_page_urls(std::uint32_t window, std::vector<std::string> urls) {
  std::lock_guard lock(mu_);
  urls_[window] = std::move(urls);
}

std::optional<TextRun> MemoryAxTreeReader::text_run(const AxWindow& window, std::array<double, 2>,
                                                    std::array<double, 2>,
                                                    std::chrono::steady_clock::time_point) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(window.window);
  if (it == runs_.end()) return std::nullopt;
  return it->second;
}

void MemoryAxTreeReader::set_text_run(std::uint32_t window, std::optional<TextRun> run) {
  std::lock_guard lock(mu_);
  if (run) {
    runs_[window] = std::move(*run);
  } else {
    runs_.erase(window);
  }
}

std::vector<std::uint32_t> MemoryAxTreeReader::asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

std::vector<std::string> MemoryAxTreeReader::acted() const {
  std::lock_guard lock(mu_);
  return acted_;
}

}  // namespace orvane::platform::ax
