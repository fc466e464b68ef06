#include "webrtc/channel_frames.hpp"

#include <zlib.h>

#include "orvane/base/encoding.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"

namespace orvane::webrtc {

namespace {

constexpr std::size_t kCompressAbove = 2047;

bool utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

Status read_json(json::Reader& r, ChannelFrame& out) {
  return r.read_record(
      "struct Frame",
      {json::required("id", out.id), json::required("i", out.i), json::required("n", out.n),
       json::required("data", out.data), json::defaulted("z", out.z).omittable_at_end()});
}

std::vector<std::string_view> cut_message_text(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.size() <= kFramePieceBytes) {
    out.push_back(text);
    return out;
  }
  while (!text.empty()) {
    std::size_t len = std::min(kFramePieceBytes, text.size());
    if (len < text.size()) {
      std::size_t cut = len;
      while (cut > 0 && utf8_continuation(text[cut])) --cut;
      if (cut > 0) len = cut;  // a piece never ends inside a character
    }
    out.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return out;
}

std::optional<std::string> zlib_compress(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                6) != Z_OK)
    return std::nullopt;
  out.resize(size);
  return out;
}

std::string write_channel_frame(const ChannelFrame& f) {
  json::Value v = json::Value::object();
  v["id"] = f.id;
  v["i"] = f.i;
  v["n"] = f.n;
  v["data"] = f.data;
  if (f.z) v["z"] = true;
  return json::write(v);
}

Result<ChannelFrame> read_channel_frame(std::string_view text) {
  return json::decode_text<ChannelFrame>(text);
}

std::vector<std::string> frame_message(std::string_view label, std::string_view json_text,
                                       std::uint32_t id) {
  std::string body(json_text);
  bool z = false;
  if (label == "control" && json_text.size() > kCompressAbove) {
    if (auto packed = zlib_compress(json_text)) {
      auto encoded = base::base64_encode(*packed);
      if (encoded.size() < json_text.size()) {
        body = std::move(encoded);
        z = true;
      }
    }
  }
  auto pieces = cut_message_text(body);
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i)
    out.push_back(write_channel_frame(ChannelFrame{id, static_cast<std::uint32_t>(i),
                                                   static_cast<std::uint32_t>(pieces.size()),
                                                   std::string(pieces[i]), z}));
  return out;
}

bool InboundBudget::take(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (bytes > cap_ - held_) return false;
  held_ += bytes;
  return true;
}

void InboundBudget::give_back(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  held_ -= std::min(bytes, held_);
}

std::uint64_t InboundBudget::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

Reassembler::~Reassembler() {
  std::lock_guard lock(mu_);
  drop_all_locked();
}

void Reassembler::drop_all_locked() {
  budget_->give_back(held_);
  held_ = 0;
  entries_.clear();
}

Reassembler::Result Reassembler::take(ChannelFrame frame) {
  if (frame.n <= 1) {
    if (frame.data.size() > kInboundMessageBytesMax) {
      std::lock_guard lock(mu_);
      overrun_ = true;
      drop_all_locked();
      return {Outcome::overrun, {}};
    }
    std::lock_guard lock(mu_);
    if (overrun_) return {Outcome::overrun, {}};
    return {Outcome::whole, std::move(frame.data)};
  }
  // Every frame but the last carries at most one piece; more pieces than a 64 MiB message
  // needs are refused before anything is allocated for them.
  if (static_cast<std::uint64_t>(frame.n - 1) * kFramePieceBytes >= kInboundMessageBytesMax)
    return {Outcome::refused, {}};
  std::lock_guard lock(mu_);
  if (overrun_) return {Outcome::overrun, {}};
  auto it = entries_.find(frame.id);
  if (it == entries_.end()) {
    if (entries_.size() >= kPartialMessagesMax) return {Outcome::refused, {}};
    it = entries_.emplace(frame.id, Entry{std::vector<std::optional<std::string>>(frame.n), 0, 0})
             .first;
  }
  auto& e = it->second;
  if (frame.i >= e.parts.size() || e.parts[frame.i]) return {Outcome::pending, {}};
  // The pieces' own sizes count, whatever the frame count promised.
  const std::uint64_t size = frame.data.size();
  if (size > kInboundMessageBytesMax - e.bytes || !budget_->take(size)) {
    overrun_ = true;
    drop_all_locked();
    return {Outcome::overrun, {}};
  }
  e.bytes += size;
  held_ += size;
  e.parts[frame.i] = std::move(frame.data);
  if (++e.received < e.parts.size()) return {Outcome::pending, {}};
  std::string text;
  text.reserve(e.bytes);
  for (auto& p : e.parts) text += *p;
  budget_->give_back(e.bytes);
  held_ -= e.bytes;
  entries_.erase(it);
  return {Outcome::whole, std::move(text)};
}

std::size_t Reassembler::partial_count() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::uint64_t Reassembler::held_bytes() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace orvane::webrtc
