// The numbered frames in which every message travels on a session data channel:
// {"id", "i", "n", "data"[, "z"]}, cut at 16384 bytes of message text, and their
// reassembly on the receiving side.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::webrtc {

inline constexpr std::size_t kFramePieceBytes = 16384;
inline constexpr std::size_t kHeldFramesMax = 4096;
// Inbound limits: a message announced above 64 MiB of text, or a partial message beyond
// the 64th on one channel, is refused. What is held counts the bytes that arrived: at most
// 64 MiB for one message and 80 MiB for all partial messages of one peer's channels
// together; a client that goes over either has broken the framing and its session ends.
inline constexpr std::uint64_t kInboundMessageBytesMax = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kInboundPeerBytesMax = 80ull * 1024 * 1024;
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

// The bytes of partial inbound messages held for all channels of one peer.
class InboundBudget {
 public:
  explicit InboundBudget(std::uint64_t cap = kInboundPeerBytesMax) : cap_(cap) {}
  // Counts `bytes` more as held; false (and nothing counted) when that would pass the cap.
  bool take(std::uint64_t bytes);
  void give_back(std::uint64_t bytes);
  std::uint64_t held() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t held_ = 0;
  std::uint64_t cap_;
};

// Joins the frames of inbound messages of one channel. `overrun` means the client went over
// the bytes one message or the peer may hold: everything this channel held is let go, and
// every later frame is refused the same way.
class Reassembler {
 public:
  enum class Outcome { whole, pending, refused, overrun };
  struct Result {
    Outcome outcome;
    std::string text;  // with `whole`
  };
  explicit Reassembler(std::shared_ptr<InboundBudget> budget = std::make_shared<InboundBudget>())
      : budget_(std::move(budget)) {}
  ~Reassembler();
  Reassembler(const Reassembler&) = delete;
  Reassembler& operator=(const Reassembler&) = delete;
  Result take(ChannelFrame frame);
  std::size_t partial_count() const;
  // The bytes of partial messages this channel holds.
  std::uint64_t held_bytes() const;

 private:
  struct Entry {
    std::vector<std::optional<std::string>> parts;
    std::uint32_t received = 0;
    std::uint64_t bytes = 0;
  };
  void drop_all_locked();
  mutable std::mutex mu_;
  std::map<std::uint32_t, Entry> entries_;
  std::shared_ptr<InboundBudget> budget_;
  std::uint64_t held_ = 0;
  bool overrun_ = false;
};

}  // namespace orvane::webrtc
