#include "captures/record_lock.hpp"

#include <memory>
#include <string>
#include <unordered_map>

namespace orvane::captures {

std::unique_lock<std::mutex> lock_capture_records(const std::filesystem::path& root,
                                                  std::string_view id) {
  // Created on first use and never destroyed (one small mutex per capture touched): the
  // background workers are static too and may still hold a guard while the process's
  // statics are torn down, so the table must outlive every one of them.
  static auto* table_mu = new std::mutex;
  static auto* table = new std::unordered_map<std::string, std::unique_ptr<std::mutex>>;
  std::mutex* mu = nullptr;
  {
    std::lock_guard<std::mutex> g(*table_mu);
    std::string key = root.lexically_normal().string();
    key += '\n';
    key += id;
    auto& slot = (*table)[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    mu = slot.get();
  }
  return std::unique_lock<std::mutex>(*mu);
}

}  // namespace orvane::captures
