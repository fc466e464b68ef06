// The words of a frozen display for the crop page in code mode: the backdrop the episode
// holds is recognised on a thread of its own below normal priority and the lines reach the
// crop window as "crop:text", unless a newer crop surface came up meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/base/thread.hpp"

namespace orvane::commands {
class SharedState;
}
namespace orvane::platform::shell {
class Shell;
}

namespace orvane::capture_take {

// Recognises the backdrop and sends its lines; failures are only logged.
void read_backdrop_text(platform::shell::Shell& shell, const std::string& source,
                        const std::filesystem::path& backdrop, std::uint32_t width,
                        std::uint32_t height, std::uint64_t generation);

// The readings under way, joined when the program ends (kept by the Hub).
class CropTextReadings {
 public:
  void start(std::function<void()> job);

 private:
  struct Running {
    base::OwnedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::vector<Running> running_;
};

// The body of `captures_crop_read_text`: starts a reading of the source's held backdrop;
// nothing when the open episode holds none for it.
void start_crop_text_reading(commands::SharedState& app, const std::string& source);

}  // namespace orvane::capture_take
