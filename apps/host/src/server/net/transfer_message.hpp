// Blob transfers between two peers: the five control messages (offers, retractions,
// fetches, credits and fetch ends) as one set, how they are written and read, and the
// rules every offer, preview and offered path must pass.
//
// The messages are the same records as the session message set's "blob-*" members, so a
// written transfer message is also a valid session message. Chunk bytes never travel in
// these messages; they travel as binary frames of the transfer engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "server/net/client_message.hpp"

namespace orvane::net {

using TransferMessage =
    std::variant<ClientMessage::BlobOffer, ClientMessage::BlobOfferRetract,
                 ClientMessage::BlobFetch, ClientMessage::BlobCredit, ClientMessage::BlobFetchEnd>;

// Compact JSON, "type" first, then the variant's fields in their order.
std::string write_transfer_message(const TransferMessage& message);
// One whole JSON text as a transfer message; any other message, or an unreadable one, is
// an error.
Result<TransferMessage> parse_transfer_message(std::string_view text);
// The same for an already parsed value.
Result<TransferMessage> read_transfer_message(const json::Value& value);
// The transfer message a decoded session message carries, if it is one.
std::optional<TransferMessage> as_transfer_message(const ClientMessage& message);

// Sizes from 2^53 up are refused.
inline constexpr std::uint64_t kOfferSizeLimit = 9007199254740992ull;
inline constexpr std::size_t kOfferBlobLimit = 4096;
inline constexpr std::size_t kOfferMetaLimit = 4096;
inline constexpr std::uint64_t kPreviewSizeLimit = 65536;

// The first rule the offer breaks, as its fixed text; none when it is valid.
std::optional<std::string> validate_blob_offer(const Offer& offer);
// The same for a preview picture.
std::optional<std::string> validate_offer_preview(const Preview& preview);
// The offer's preview when it passes the preview rules.
std::optional<Preview> usable_preview(const Offer& offer);

// The records as JSON values, members in their written order; absent "meta" and "preview"
// are left out.
json::Value offer_json(const Offer& offer);
json::Value preview_json(const Preview& preview);
// Reads an offer from a value under the message rules.
Result<Offer> read_offer(const json::Value& value);

// The media type by a path's extension; "application/octet-stream" for others.
std::string mime_type_for_extension(std::string_view path);

}  // namespace orvane::net
