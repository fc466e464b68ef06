#include "platform/audio_cable/audio_cable.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvane::platform {

namespace {

constexpr std::array<KnownCablePair, 5> kKnownCablePairs{{
    {"CABLE Input (VB-Audio Virtual Cable)", "CABLE Output (VB-Audio Virtual Cable)"},
    {"Hi-Fi Cable Input (VB-Audio Hi-Fi Cable)", "Hi-Fi Cable Output (VB-Audio Hi-Fi Cable)"},
    {"Line 1 (Virtual Audio Cable)", "Line 1 (Virtual Audio Cable)"},
    {"VoiceMeeter Input (VB-Audio VoiceMeeter VAIO)",
     "VoiceMeeter Output (VB-Audio VoiceMeeter VAIO)"},
    {"VoiceMeeter Aux Input (VB-Audio VoiceMeeter AUX VAIO)",
     "VoiceMeeter Aux Output (VB-Audio VoiceMeeter AUX VAIO)"},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

const AudioEndpoint* first_named(const std::vector<AudioEndpoint>& list, std::string_view part) {
  const std::string want = lower(part);
  for (const auto& e : list)
    if (lower(e.name).find(want) != std::string::npos) return &e;
  return nullptr;
}

}  // namespace

std::span<const KnownCablePair> known_cable_pairs() {
  return kKnownCablePairs;
}

namespace {

std::optional<AudioCable> cable_among(const std::vector<AudioEndpoint>& playback,
                                      const std::vector<AudioEndpoint>& recording) {
  for (const auto& row : kKnownCablePairs) {
    const AudioEndpoint* render = first_named(playback, row.playback);
    if (!render) continue;
    const AudioEndpoint* capture = first_named(recording, row.recording);
    if (!capture) continue;
    return AudioCable{render->id, capture->name};
  }
  for (const auto& sink : playback) {
    if (!sink.null_sink) continue;
    const std::string monitor = sink.id + ".monitor";
    for (const auto& source : recording) {
      if (source.records == monitor) return AudioCable{sink.id, source.name};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<AudioCable> probe_audio_cable(AudioEndpoints& endpoints) {
  return cable_among(endpoints.list(AudioFlow::playback), endpoints.list(AudioFlow::recording));
}

void probe_audio_cable_async(std::shared_ptr<AudioEndpoints> endpoints,
                             std::function<void(std::optional<AudioCable>)> answer) {
  AudioEndpoints& asked = *endpoints;
  asked.list_async(AudioFlow::playback, [endpoints, answer = std::move(answer)](
                                            std::vector<AudioEndpoint> playback) mutable {
    AudioEndpoints& again = *endpoints;
    again.list_async(AudioFlow::recording,
                     [endpoints, playback = std::move(playback),
                      answer = std::move(answer)](std::vector<AudioEndpoint> recording) {
                       answer(cable_among(playback, recording));
                     });
  });
}

}  // namespace orvane::platform
