#include "captures/record_lock.hpp"

#include <memory>
#include <string>
#include <unordered_map>

namespace orvane::captures {

std::unique_lock<std::mutex> lock_capture_records(const std::filesystem::path& root,
                                                  std::string_view id) {
  // Created on first use; entries stay for the life of the process (one small mutex per
  // capture touched), so a guard never outlives its mutex.
  static std::mutex table_mu;
  static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
  std::mutex* mu = nullptr;
  {
    std::lock_guard<std::mutex> g(table_mu);
    std::string key = root.lexically_normal().string();
    key += '\n';
    key += id;
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    mu = slot.get();
  }
  return std::unique_lock<std::mutex>(*mu);
}

}  // namespace orvane::captures
