// The virtual audio cable a remote client's microphone plays into: an output of the sound
// server that plays nowhere, whose monitor other applications record from as a
// microphone. On Linux that is a PulseAudio null sink (module-null-sink, or a PipeWire
// null audio sink seen through its PulseAudio server). The linux implementation asks the
// running sound server; the memory one answers from a fixed list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// One output of the sound server, as it describes itself.
struct AudioSinkInfo {
  std::string name;            // the id a player connects to
  std::string description;     // what mixers show
  std::string driver;          // the module that made it
  std::string factory;         // "factory.name" of a PipeWire node, else empty
  std::string monitor_source;  // the source that records what it plays
};

// The cable: where the client's audio is played (render) and what recording applications
// pick as the microphone (capture).
struct AudioCable {
  std::string render_id;
  std::string capture_name;
};

class AudioOutputs {
 public:
  virtual ~AudioOutputs() = default;
  // The outputs in the server's order; empty without a sound server.
  virtual std::vector<AudioSinkInfo> sinks() = 0;
};

// The first output that is a null sink, or none.
std::optional<AudioCable> pick_audio_cable(const std::vector<AudioSinkInfo>& sinks);
// Looks the cable up among the outputs now.
std::optional<AudioCable> find_virtual_audio_cable(AudioOutputs& outputs);

// The running PulseAudio server's outputs (a server is never started for the question;
// an unreachable one answers none within a second).
std::shared_ptr<AudioOutputs> pulse_audio_outputs();
// A fixed list.
std::shared_ptr<AudioOutputs> memory_audio_outputs(std::vector<AudioSinkInfo> sinks);

}  // namespace orvane::platform
