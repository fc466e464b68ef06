#include "platform/audio_cable/audio_cable.hpp"

namespace orvane::platform {
namespace {

class MemoryOutputs final : public AudioOutputs {
 public:
  explicit MemoryOutputs(std::vector<AudioSinkInfo> sinks) : sinks_(std::move(sinks)) {}
  std::vector<AudioSinkInfo> sinks() override { return sinks_; }

 private:
  std::vector<AudioSinkInfo> sinks_;
};

}  // namespace

std::shared_ptr<AudioOutputs> memory_audio_outputs(std::vector<AudioSinkInfo> sinks) {
  return std::make_shared<MemoryOutputs>(std::move(sinks));
}

}  // namespace orvane::platform
