// Source ids: how every part of the program names a capture source. "display:" followed
// by a display number names a whole display, "window:" followed by the low 32 bits of a
// top-level window's X11 id names that window; numbers are unsigned decimal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::screen_capture {

inline constexpr std::string_view kDisplayPrefix = "display:";
inline constexpr std::string_view kWindowPrefix = "window:";

// The number of an id of the given prefix, or none when the id is refused: the prefix
// must begin the text exactly and be followed by a decimal number that fits 32 bits,
// with one optional leading "+" and any leading zeros; nothing else may follow.
std::optional<std::uint32_t> parse_source_number(std::string_view id, std::string_view prefix);
std::optional<std::uint32_t> parse_display_id(std::string_view id);
std::optional<std::uint32_t> parse_window_id(std::string_view id);

// The ids as every lister writes them: no sign, no leading zeros.
std::string display_source_id(std::uint32_t number);
std::string window_source_id(std::uint32_t number);

// The display number of a monitor: the first four bytes (big-endian) of SHA-256 over its
// device path, 0 replaced by 1. It depends on nothing else, so it survives reconnection,
// rearrangement and restarts.
std::uint32_t display_number_of_device_path(std::string_view device_path);
// The same rule on a digest already made.
std::uint32_t display_number_of_digest(const std::array<std::uint8_t, 32>& digest);

}  // namespace orvane::screen_capture
