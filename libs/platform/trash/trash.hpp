// Moving files and folders to the user's trash, where the desktop's file manager can
// restore them. The linux implementation uses GIO's trash (the freedesktop.org trash under
// $XDG_DATA_HOME, or a ".Trash-<uid>" folder at the top of another file system); the memory
// one moves into a folder of the test's.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file or the folder with everything in it. A link is moved itself, never what
  // it points to. The error's text says why not. Any thread; blocks while the move runs.
  virtual Status move_to_trash(const std::filesystem::path& path) = 0;
};

std::shared_ptr<Trash> gio_trash();

// Moves into `folder` (made when missing) under a free name; `refuse` makes every move
// fail with that text.
class MemoryTrash : public Trash {
 public:
  explicit MemoryTrash(std::filesystem::path folder);
  void refuse(std::optional<std::string> text);
  // The paths moved so far, oldest first.
  std::vector<std::filesystem::path> moved() const;
  Status move_to_trash(const std::filesystem::path& path) override;

 private:
  const std::filesystem::path folder_;
  mutable std::mutex mu_;
  std::optional<std::string> refusal_;
  std::vector<std::filesystem::path> moved_;
};

}  // namespace orvane::platform
