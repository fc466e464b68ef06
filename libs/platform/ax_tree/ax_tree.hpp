// Live accessibility trees of other applications' windows and the actions carried out on
// their elements. The linux implementation reads the desktop's accessibility bus (AT-SPI);
// the memory one answers trees set by the caller.
//
// Every read of a window runs on the calling thread with calls of its own, each bounded,
// so a slow or stopped application delays only the reads of its own windows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "platform/ax_tree/ax_node.hpp"

namespace orvane::platform::ax {

// A top-level window to read: its X11 id, its process (0 when unknown), its title and its
// rectangle on the screen, by which its accessible window is found.
struct AxWindow {
  std::uint32_t window = 0;
  std::uint32_t process_id = 0;
  std::string title;
  base::IntRect rect;
};

class AxTreeReader {
 public:
  virtual ~AxTreeReader() = default;
  // The window's tree: the root has the id `root_id` (children "<root>3", "<root>3/1", ...),
  // at most `budget` nodes. None when the window has no tree on the bus or does not answer.
  virtual std::optional<AxNode> window_tree(const AxWindow& window, const std::string& root_id,
                                            std::size_t budget) = 0;
  // The subtree of the node at `path` (child indices) in the window, the node taking the id
  // `node_id`, its children read from `first_child` on.
  virtual std::optional<AxNode> subtree(const AxWindow& window, std::string_view path,
                                        const std::string& node_id, std::size_t first_child) = 0;
  // Carries out the action on the node at `path`; the way it was done ("invoke", "toggle",
  // "set-value", ...), none when nothing took it. With `expected_role`, a node whose role
  // differs is left alone.
  virtual std::optional<std::string> act(const AxWindow& window, std::string_view path,
                                         const ElementAction& action,
                                         const std::optional<std::string>& expected_role) = 0;
};

// The desktop's accessibility bus. Link orvane_platform_ax_tree.
std::shared_ptr<AxTreeReader> atspi_ax_tree_reader();

// Trees set by the caller, by window; actions are recorded and answered "invoke" on any
// node that exists.
class MemoryAxTreeReader : public AxTreeReader {
 public:
  void set_tree(std::uint32_t window, std::optional<AxNode> root);
  std::optional<AxNode> window_tree(const AxWindow& window, const std::string& root_id,
                                    std::size_t budget) override;
  std::optional<AxNode> subtree(const AxWindow& window, std::string_view path,
                                const std::string& node_id, std::size_t first_child) override;
  std::optional<std::string> act(const AxWindow& window, std::string_view path,
                                 const ElementAction& action,
                                 const std::optional<std::string>& expected_role) override;
  // "<window> <path> <action log name>" of every action asked for.
  std::vector<std::string> acted() const;

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, AxNode> trees_;
  std::vector<std::string> acted_;
};

// Gives every node of the tree its id under `root_id`, by child position.
void renumber(AxNode& node, const std::string& id);

}  // namespace orvane::platform::ax
