#include "platform/audio_cable/audio_cable.hpp"

namespace orvane::platform {
namespace {

class MemoryEndpoints final : public AudioEndpoints {
 public:
  MemoryEndpoints(std::vector<AudioEndpoint> playback, std::vector<AudioEndpoint> recording)
      : playback_(std::move(playback)), recording_(std::move(recording)) {}
  std::vector<AudioEndpoint> list(AudioFlow flow) override {
    return flow == AudioFlow::playback ? playback_ : recording_;
  }

 private:
  std::vector<AudioEndpoint> playback_;
  std::vector<AudioEndpoint> recording_;
};

}  // namespace

std::shared_ptr<AudioEndpoints> memory_audio_endpoints(std::vector<AudioEndpoint> playback,
                                                       std::vector<AudioEndpoint> recording) {
  return std::make_shared<MemoryEndpoints>(std::move(playback), std::move(recording));
}

}  // namespace orvane::platform
