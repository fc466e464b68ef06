// The virtual audio cable a remote client's microphone plays into: an output of the sound
// server that plays nowhere, and an input that records what it plays, which other
// applications pick as a microphone. On Linux that is a null sink (PulseAudio's
// module-null-sink, or PipeWire's null audio sink) with a source that records its monitor
// (module-remap-source), recognised by what they are, or by the names of the known cables.
// The linux implementation asks the running sound server; the memory one answers from fixed
// lists.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

// The cable: where the client's audio is played (render) and what recording applications
// pick as the microphone (capture).
struct AudioCable {
  std::string render_id;
  std::string capture_name;
};

// The sound server's endpoints of one direction: playback (its outputs) and recording (its
// inputs, monitors of outputs left out), each with its id and what mixers show as its name.
enum class AudioFlow { playback, recording };
struct AudioEndpoint {
  std::string id;
  std::string name;
  // A playback endpoint that plays nowhere (a null sink).
  bool null_sink = false;
  // A recording endpoint that records another device: that device's id ("<sink>.monitor"
  // for a sink's monitor), else empty.
  std::string records;
};
class AudioEndpoints {
 public:
  using Answer = std::function<void(std::vector<AudioEndpoint>)>;
  virtual ~AudioEndpoints() = default;
  // The endpoints in the server's order; empty without a sound server. The calling thread
  // waits for them.
  virtual std::vector<AudioEndpoint> list(AudioFlow flow) = 0;
  // The same answered once through `answer`, holding no thread while the server is asked: on
  // the sound server's own loop thread, or before this returns for a list that is at hand.
  // An answer may ask again; it must not wait.
  virtual void list_async(AudioFlow flow, Answer answer) { answer(list(flow)); }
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
// recording endpoint's name. Else the first null sink with a recording endpoint that records
// its monitor. None when neither is found.
std::optional<AudioCable> probe_audio_cable(AudioEndpoints& endpoints);
// The same through list_async: `answer` is called once, as list_async calls its answers.
void probe_audio_cable_async(std::shared_ptr<AudioEndpoints> endpoints,
                             std::function<void(std::optional<AudioCable>)> answer);

}  // namespace orvane::platform
