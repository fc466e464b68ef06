// The picture that stands for a plugin offer: its icon file, when it is a small PNG, JPEG
// or WebP picture, recognised by its first bytes with the pixel size from its header. No
// picture is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/net/offered_blob.hpp"

namespace orvane::transfers {

inline constexpr std::uint64_t kIconByteLimit = 65536;

// `bytes` are the icon's first bytes (all of them for an icon within the limit), `size` its
// size. None when the size is 0 or above the limit, the hash is not a blob hash, or the
// bytes are not a PNG, JPEG or WebP header that gives a pixel size.
std::optional<net::Preview> icon_preview(std::string_view hash, std::uint64_t size,
                                         std::string_view bytes);

}  // namespace orvane::transfers
