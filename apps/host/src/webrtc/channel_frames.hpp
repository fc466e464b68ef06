// The numbered frames in which every message travels on a session data channel:
// {"id", "i", "n", "data"[, "z"]}, cut at 16384 bytes of message text, and their
// reassembly on the receiving side.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::webrtc {

inline constexpr std::size_t kFramePieceBytes = 16384;
inline constexpr std::size_t kHeldFramesMax = 4096;
// Inbound limits: a message above 64 MiB of text, or a partial message beyond the 64th
// on one channel, is refused.
inline constexpr std::uint64_t kInboundMessageBytesMax = 64ull * 1024 * 1024;
inline constexpr std::size_t kPartialMessagesMax = 64;

struct ChannelFrame {
  std::uint32_t id = 0;
  std::uint32_t i = 0;
  std::uint32_t n = 1;
  std::string data;
  bool z = false;
};

// Pieces of at most kFramePieceBytes, each ending on a UTF-8 character boundary.
std::vector<std::string_view> cut_message_text(std::string_view text);
// The frames of one message; on "control" a JSON text above 2047 bytes is compressed
// (zlib, level 6, Base64) when that is strictly shorter.
std::vector<std::string> frame_message(std::string_view label, std::string_view json_text,
                                       std::uint32_t id);
std::string write_channel_frame(const ChannelFrame& frame);
Result<ChannelFrame> read_channel_frame(std::string_view text);
// The zlib-format (RFC 1950) compression at level 6; none on failure.
std::optional<std::string> zlib_compress(std::string_view bytes);

// Joins the frames of inbound messages of one channel.
class Reassembler {
 public:
  enum class Outcome { whole, pending, refused };
  struct Result {
    Outcome outcome;
    std::string text;  // with `whole`
  };
  Result take(ChannelFrame frame);
  std::size_t partial_count() const;

 private:
  struct Entry {
    std::vector<std::optional<std::string>> parts;
    std::uint32_t received = 0;
  };
  mutable std::mutex mu_;
  std::map<std::uint32_t, Entry> entries_;
};

}  // namespace orvane::webrtc
