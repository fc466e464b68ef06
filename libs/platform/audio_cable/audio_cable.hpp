// The virtual audio cable a remote client's microphone plays into: an output of the sound
// server that plays nowhere, whose monitor other applications record from as a
// microphone. On Linux that is a PulseAudio null sink (module-null-sink, or a PipeWire
// null audio sink seen through its PulseAudio server). The linux implementation asks the
// running sound server; the memory one answers from a fixed list.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The sound server's endpoints of one direction: playback (its outputs) and recording (its
// inputs, monitors of outputs left out), each with its id and what mixers show as its name.
enum class AudioFlow { playback, recording };
struct AudioEndpoint {
  std::string id;
  std::string name;
};
class AudioEndpoints {
 public:
  virtual ~AudioEndpoints() = default;
  // The endpoints in the server's order; empty without a sound server.
  virtual std::vector<AudioEndpoint> list(AudioFlow flow) = 0;
};
// The running PulseAudio server's endpoints, asked afresh at every call (never started for
// the question; an unreachable one answers none within a second).
std::shared_ptr<AudioEndpoints> pulse_audio_endpoints();
std::shared_ptr<AudioEndpoints> memory_audio_endpoints(std::vector<AudioEndpoint> playback,
                                                       std::vector<AudioEndpoint> recording);

// The virtual audio cables recognised by their endpoints' names, in the order tried.
struct KnownCablePair {
  std::string_view playback;
  std::string_view recording;
};
std::span<const KnownCablePair> known_cable_pairs();
// The first row of known_cable_pairs() whose playback and recording names are both found,
// each contained case-insensitively in an endpoint's name: the playback endpoint's id and the
// recording endpoint's name. None when no row matches.
std::optional<AudioCable> probe_audio_cable(AudioEndpoints& endpoints);

}  // namespace orvane::platform
