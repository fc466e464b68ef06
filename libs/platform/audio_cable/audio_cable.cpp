#include "platform/audio_cable/audio_cable.hpp"

namespace orvane::platform {

std::optional<AudioCable> pick_audio_cable(const std::vector<AudioSinkInfo>& sinks) {
  for (const auto& s : sinks) {
    const bool null_sink = s.driver.find("module-null-sink") != std::string::npos ||
                           s.factory == "support.null-audio-sink";
    if (!null_sink || s.name.empty()) continue;
    return AudioCable{s.name, s.monitor_source.empty() ? s.name + ".monitor" : s.monitor_source};
  }
  return std::nullopt;
}

std::optional<AudioCable> find_virtual_audio_cable(AudioOutputs& outputs) {
  return pick_audio_cable(outputs.sinks());
}

}  // namespace orvane::platform
