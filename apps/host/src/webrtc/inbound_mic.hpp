// The client's microphone received on a peer: the decode bin built for an inbound Opus
// pad, mono 32-bit float at 48 kHz, played into the virtual audio cable when this
// computer has one (else into a discarding sink); a gate on the decoded audio that lets
// it through only while the client may use the microphone, measures its level and counts
// it in the Hub.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_cable/audio_cable.hpp"

struct _GstElement;
struct _GstPad;

namespace orvane::hub {
class Hub;
}

namespace orvane::webrtc {

struct ClientSlot;
struct InboundPadContext;

// Whether a pad with these caps fields is a microphone: media exactly "audio", encoding
// "opus" in any case.
bool is_inbound_mic(std::optional<std::string_view> media,
                    std::optional<std::string_view> encoding);
// The playback branch into the cable; none without one.
std::optional<std::string> mic_output_branch(const std::optional<platform::AudioCable>& cable);
// The whole bin description: the decode chain, then the cable's branch or a discarding sink.
std::string inbound_mic_bin_description(const std::optional<platform::AudioCable>& cable);
// The level of 32-bit float samples, 0 to 1: -60 dBFS RMS and below give 0, full scale 1.
float mic_level(const float* samples, std::size_t count);
// Installs the gate on micgate's "src" pad; false when micgate or its pad is missing.
bool gate_inbound_mic(_GstElement* bin, const std::shared_ptr<hub::Hub>& hub,
                      const std::shared_ptr<ClientSlot>& slot, bool has_output);

// The "pad-added" handler's microphone part: filters the pad, builds the bin, links it.
// Every failure is logged and leaves the peer running. `cable` is the lookup of the
// virtual audio cable, asked once per pad.
void on_inbound_mic_pad(_GstPad* pad, const InboundPadContext& ctx,
                        const std::function<std::optional<platform::AudioCable>()>& cable);

}  // namespace orvane::webrtc
