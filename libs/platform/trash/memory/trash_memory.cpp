// A trash folder of the test's.
#include <string>
#include <system_error>

#include "platform/trash/trash.hpp"

namespace orvane::platform {

namespace fs = std::filesystem;

MemoryTrash::MemoryTrash(fs::path folder) : folder_(std::move(folder)) {}

void MemoryTrash::refuse(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  refusal_ = std::move(text);
}

std::vector<fs::path> MemoryTrash::moved() const {
  std::lock_guard lock(mu_);
  return moved_;
}

Status MemoryTrash::move_to_trash(const fs::path& path) {
  std::lock_guard lock(mu_);
  if (refusal_) return fail(ErrorKind::failed, *refusal_);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return fail(ErrorKind::not_found, "no such file");
  fs::create_directories(folder_, ec);
  fs::path target = folder_ / path.filename();
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
    target = folder_ / (path.filename().string() + "." + std::to_string(n));
  fs::rename(path, target, ec);
  if (ec) return fail(ErrorKind::failed, ec.message());
  moved_.push_back(path);
  return {};
}

}  // namespace orvane::platform
