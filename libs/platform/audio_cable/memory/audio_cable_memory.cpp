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

std::shared_ptr<AudioOutputs> memory_audio_outputs(std::vector<AudioSinkInfo> sinks) {
  return std::make_shared<MemoryOutputs>(std::move(sinks));
}

}  // namespace orvane::platform
