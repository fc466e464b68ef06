// The tray's picture: the program's icon, with a small black badge in its bottom-right
// corner that says how busy the host is.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "platform/tray/tray.hpp"

namespace orvane::tray {

using platform::tray::TrayPicture;

// How busy the host is, in rising order.
enum class ActivityPulse : std::uint8_t { idle, presence, work, recording };
std::string_view pulse_name(ActivityPulse pulse);  // "idle", "presence", "work", "recording"

// The first rule that holds: a recording; drawing, a shared screen, a terminal running a
// command or a transfer; anything connected or present; else idle.
ActivityPulse pulse_of(const json::Value& activity);

// The first character upper-cased (which may give more than one character); the rest kept.
std::string capitalize_first(std::string_view text);

// Decodes a PNG to 8-bit RGBA: grey pixels become (g, g, g, 255), RGB gets alpha 255,
// palettes are expanded; grey with alpha fails with "unsupported tray icon color type:
// GrayscaleAlpha".
Result<TrayPicture> decode_tray_icon(std::span<const std::uint8_t> png);

// A copy with the pulse's badge: none for idle, a disc for presence, a ring for work, a
// square for recording, each cut out of the icon by a transparent band.
TrayPicture paint_tray_badge(TrayPicture picture, ActivityPulse pulse);

// The program's tray icon (decoded once; a single transparent pixel when it cannot be) with
// the pulse's badge.
TrayPicture tray_icon_image(ActivityPulse pulse);

}  // namespace orvane::tray
