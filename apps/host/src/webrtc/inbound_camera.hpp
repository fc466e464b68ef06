// The client's camera received on a peer: the decode bin built for an inbound H.264 pad,
// its counters in the Hub, the gated JPEG preview for the host's pages, the camera
// surface's shade queue and the once-a-second rate log.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _GstElement;
struct _GstPad;

namespace orvane::hub {
class Hub;
}

namespace orvane::webrtc {

struct ClientSlot;

// What a peer hands to its inbound pad handlers.
struct InboundPadContext {
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<ClientSlot> client_slot;
  _GstElement* pipeline = nullptr;  // the peer's pipeline, which the decode bin joins
};

// Whether a pad with these caps fields is a camera: media exactly "video", encoding
// "h264" in any case.
bool is_inbound_camera(std::optional<std::string_view> media,
                       std::optional<std::string_view> encoding);
// The H.264 decoder of the registry (decoders of marginal rank or better, best first),
// named camdec; avdec_h264 when none takes H.264.
std::string camera_decoder_part();
std::string inbound_camera_bin_description(bool vcam_feed);
// Packets missing between two RTP sequence numbers (a step of 2 or more, modulo 65536).
std::uint64_t rtp_packets_lost(std::uint16_t previous, std::uint16_t current);

// Whether two texts are equal without regard to ASCII case.
bool ascii_iequals(std::string_view a, std::string_view b);
// The name of a failed pad link's result (a GstPadLinkReturn).
const char* link_result_name(int result);

// Puts `bin`, a decode bin built for the inbound `pad`, into the peer's pipeline, starts it
// and links the pad to the bin's sink ghost pad. Takes the caller's reference to the bin.
// `bin_name` ("inbound-mic") and `pad_name` ("inbound mic") name them in the warnings;
// answers whether the pad is linked.
bool attach_inbound_bin(_GstElement* pipeline, _GstElement* bin, _GstPad* pad,
                        std::string_view bin_name, std::string_view pad_name);

// The "pad-added" handler's camera part: filters the pad, builds the bin, links it.
// Every failure is logged and leaves the peer running.
void on_inbound_camera_pad(_GstPad* pad, const InboundPadContext& ctx);

}  // namespace orvane::webrtc
