// Transfer messages and the offer rules.
#include "server/net/transfer_message.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "orvane/json/reader.hpp"

namespace orvane::net {

namespace {

using M = ClientMessage;

std::optional<TransferMessage> take(ClientMessage&& message) {
  return std::visit(
      [](auto&& v) -> std::optional<TransferMessage> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, M::BlobOffer> || std::is_same_v<T, M::BlobOfferRetract> ||
                      std::is_same_v<T, M::BlobFetch> || std::is_same_v<T, M::BlobCredit> ||
                      std::is_same_v<T, M::BlobFetchEnd>) {
          return TransferMessage(std::move(v));
        } else {
          return std::nullopt;
        }
      },
      std::move(message.value));
}

Result<TransferMessage> only_transfer(Result<ClientMessage> decoded) {
  if (!decoded.ok()) return decoded.error();
  auto message = take(std::move(decoded).value());
  if (!message) return fail(ErrorKind::invalid_input, "not a transfer message");
  return std::move(*message);
}

// Unicode scalar values of valid UTF-8 text; none when it is not valid UTF-8.
std::optional<std::size_t> scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return std::nullopt;
    }
    i += len;
  }
  return n;
}

bool is_consumer_name(std::string_view c) {
  if (c.empty() || c.size() > 32) return false;
  if (c[0] < 'a' || c[0] > 'z') return false;
  return std::all_of(c.begin(), c.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
  });
}

}  // namespace

std::string write_transfer_message(const TransferMessage& message) {
  ClientMessage m;
  std::visit([&](const auto& v) { m.value = v; }, message);
  return write_client_message(m);
}

Result<TransferMessage> parse_transfer_message(std::string_view text) {
  return only_transfer(decode_client_message(text));
}

Result<TransferMessage> read_transfer_message(const json::Value& value) {
  return only_transfer(json::decode_value<ClientMessage>(value));
}

std::optional<TransferMessage> as_transfer_message(const ClientMessage& message) {
  ClientMessage copy = message;
  return take(std::move(copy));
}

bool is_blob_hash(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool is_plain_name(std::string_view text) {
  if (text.empty() || text.size() > 128 || text == "." || text == "..") return false;
  return text.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool is_safe_offer_path(std::string_view path) {
  if (path.empty() || path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::string> validate_blob_offer(const Offer& offer) {
  if (offer.id.empty() || offer.id.size() > 128) return "bad id";
  if (!is_consumer_name(offer.consumer)) return "bad consumer";
  const auto chars = scalar_count(offer.name);
  if (offer.name.empty() || !chars || *chars > 256) return "bad name";
  if (offer.size >= kOfferSizeLimit) return "bad size";
  if (offer.blobs.empty()) return "no blobs";
  if (offer.blobs.size() > kOfferBlobLimit) return "too many blobs";
  std::set<std::string_view> paths;
  std::uint64_t total = 0;
  for (const OfferedBlob& b : offer.blobs) {
    if (!is_blob_hash(b.hash)) return "bad hash";
    if (b.size >= kOfferSizeLimit) return "bad blob size";
    if (!is_safe_offer_path(b.path)) return "bad path";
    if (!paths.insert(b.path).second) return "duplicate path";
    if (b.type.empty() || b.type.size() > 128) return "bad type";
    total += b.size;  // both below 2^53: no overflow
    if (total >= kOfferSizeLimit) return "bad size";
  }
  if (total != offer.size) return "size mismatch";
  if (offer.meta) {
    std::string compact;
    try {
      compact = json::write(*offer.meta);
    } catch (...) {
      return "bad meta";
    }
    if (compact.size() > kOfferMetaLimit) return "meta too large";
  }
  return std::nullopt;
}

std::optional<std::string> validate_offer_preview(const Preview& p) {
  if (!is_blob_hash(p.hash)) return "bad hash";
  if (p.size == 0) return "bad size";
  if (p.size > kPreviewSizeLimit) return "too large";
  if (p.type != "image/png" && p.type != "image/jpeg" && p.type != "image/webp") return "bad type";
  if (p.w < 1 || p.w >= kOfferSizeLimit || p.h < 1 || p.h >= kOfferSizeLimit) return "bad size";
  return std::nullopt;
}

std::optional<Preview> usable_preview(const Offer& offer) {
  if (!offer.preview || validate_offer_preview(*offer.preview)) return std::nullopt;
  return offer.preview;
}

json::Value preview_json(const Preview& p) {
  json::Value v = json::Value::object();
  v["hash"] = p.hash;
  v["size"] = p.size;
  v["type"] = p.type;
  v["w"] = p.w;
  v["h"] = p.h;
  return v;
}

json::Value offer_json(const Offer& offer) {
  json::Value v = json::Value::object();
  v["id"] = offer.id;
  v["consumer"] = offer.consumer;
  v["name"] = offer.name;
  v["size"] = offer.size;
  json::Value blobs = json::Value::array();
  for (const OfferedBlob& b : offer.blobs) {
    json::Value e = json::Value::object();
    e["hash"] = b.hash;
    e["size"] = b.size;
    e["path"] = b.path;
    e["type"] = b.type;
    blobs.push_back(std::move(e));
  }
  v["blobs"] = std::move(blobs);
  if (offer.meta) v["meta"] = *offer.meta;
  if (offer.preview) v["preview"] = preview_json(*offer.preview);
  return v;
}

Result<Offer> read_offer(const json::Value& value) {
  return json::decode_value<Offer>(value);
}

std::string mime_type_for_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},       {"webp", "image/webp"},       {"heic", "image/heic"},
      {"svg", "image/svg+xml"},   {"mp4", "video/mp4"},         {"mov", "video/quicktime"},
      {"webm", "video/webm"},     {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},       {"pdf", "application/pdf"},   {"txt", "text/plain"},
      {"md", "text/markdown"},    {"json", "application/json"}, {"csv", "text/csv"},
      {"zip", "application/zip"},
  }};
  for (const auto& [e, t] : kTypes) {
    if (ext == e) return std::string(t);
  }
  return "application/octet-stream";
}

}  // namespace orvane::net
