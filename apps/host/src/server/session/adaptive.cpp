// The adaptive quality window, its environment settings and the resume token.
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "server/session/session.hpp"

namespace orvane::session {

std::string_view channel_log_name(ChannelClass c) {
  switch (c) {
    case ChannelClass::input:
      return "Input";
    case ChannelClass::sync:
      return "Sync";
    case ChannelClass::control:
      return "Control";
    case ChannelClass::term:
      return "Term";
    case ChannelClass::blob:
      return "Blob";
  }
  return "Control";
}

std::optional<std::uint32_t> env_u32(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view text(raw);
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

AdaptiveQuality::AdaptiveQuality() {
  window_ = std::clamp<std::uint64_t>(env_u32("ORVANE_Q_WINDOW").value_or(8), 2, 60);
  down_dwell_ = env_u32("ORVANE_Q_DOWN_DWELL").value_or(3);
  up_dwell_ = env_u32("ORVANE_Q_UP_DWELL").value_or(15);
  down_kbps_ = env_u32("ORVANE_Q_DOWN_KBPS").value_or(3500);
  up_kbps_ = env_u32("ORVANE_Q_UP_KBPS").value_or(5500);
}

void AdaptiveQuality::push(std::uint32_t kbps) {
  if (samples_.size() >= window_) samples_.pop_front();
  samples_.push_back(kbps);
  if (since_reset_ != std::numeric_limits<std::uint32_t>::max()) ++since_reset_;
}

std::uint32_t AdaptiveQuality::percentile(std::uint32_t p) const {
  if (samples_.empty()) return 0;
  std::vector<std::uint32_t> sorted(samples_.begin(), samples_.end());
  std::sort(sorted.begin(), sorted.end());
  const std::uint64_t index =
      std::uint64_t{std::min<std::uint32_t>(p, 100)} * (sorted.size() - 1) / 100;
  return sorted[static_cast<std::size_t>(index)];
}

std::optional<std::uint8_t> AdaptiveQuality::decide(std::uint8_t current) const {
  if (samples_.size() < window_) return std::nullopt;
  const std::uint32_t p25 = percentile(25);
  const std::uint32_t p50 = percentile(50);
  if (current == 2) {
    if (since_reset_ >= up_dwell_ && p50 > up_kbps_) return std::uint8_t{0};
    return std::nullopt;
  }
  if (since_reset_ >= down_dwell_ && p25 < down_kbps_) return std::uint8_t{2};
  return std::nullopt;
}

void AdaptiveQuality::reset() {
  samples_.clear();
  since_reset_ = 0;
}

std::string new_resume_token() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // 62 * 4 = 248: bytes at or above it are refused, so each character takes four byte values.
  constexpr unsigned kAccepted = 248;
  std::string token;
  token.reserve(22);
  unsigned char bytes[64];
  while (token.size() < 22) {
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    for (unsigned char b : bytes) {
      if (b >= kAccepted) continue;
      token.push_back(kAlphabet[b / 4]);
      if (token.size() == 22) break;
    }
  }
  return token;
}

}  // namespace orvane::session
