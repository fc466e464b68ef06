#include "tray/tray_icon.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "orvane/pixels/png.hpp"

namespace orvane::tray {

extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPng_size;

namespace {

bool present(const json::Value& activity, const char* key) {
  auto it = activity.find(key);
  return it != activity.end() && !it->is_null();
}

bool non_empty_list(const json::Value& activity, const char* key) {
  auto it = activity.find(key);
  return it != activity.end() && it->is_array() && !it->empty();
}

}  // namespace

std::string_view pulse_name(ActivityPulse pulse) {
  switch (pulse) {
    case ActivityPulse::idle:
      return "idle";
    case ActivityPulse::presence:
      return "presence";
    case ActivityPulse::work:
      return "work";
    case ActivityPulse::recording:
      return "recording";
  }
  return "idle";
}

ActivityPulse pulse_of(const json::Value& activity) {
  if (!activity.is_object()) return ActivityPulse::idle;
  if (present(activity, "recording")) return ActivityPulse::recording;
  bool command_running = false;
  if (auto t = activity.find("terminals"); t != activity.end() && t->is_array()) {
    for (const auto& entry : *t) {
      if (entry.is_object() && present(entry, "command")) command_running = true;
    }
  }
  auto drawing = activity.find("drawing");
  const bool drawing_on =
      drawing != activity.end() && drawing->is_boolean() && drawing->get<bool>();
  if (drawing_on || present(activity, "viewing") || command_running ||
      non_empty_list(activity, "transfers")) {
    return ActivityPulse::work;
  }
  for (const char* key : {"devices", "agentClients", "agentSessions", "watchers", "terminals",
                          "virtualMonitors", "ink"}) {
    if (non_empty_list(activity, key)) return ActivityPulse::presence;
  }
  if (present(activity, "pointerAway") || present(activity, "pointerHere")) {
    return ActivityPulse::presence;
  }
  return ActivityPulse::idle;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  int32_t i = 0;
  UChar32 first = 0;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), first);
  if (first < 0) return std::string(text);  // not UTF-8: left as it is
  std::string upper;
  icu::UnicodeString(first).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  return upper + std::string(text.substr(static_cast<std::size_t>(i)));
}

Result<TrayPicture> decode_tray_icon(std::span<const std::uint8_t> png) {
  // The colour type stands in the header, after the signature, the chunk's length and name,
  // the width, the height and the bit depth.
  constexpr std::size_t kColourTypeAt = 25;
  if (png.size() > kColourTypeAt && png[kColourTypeAt] == 4) {
    return fail("unsupported tray icon color type: GrayscaleAlpha");
  }
  auto decoded = pixels::decode_png(png);
  if (!decoded) return fail("the tray icon is not a PNG");
  return TrayPicture{std::move(decoded->pixels), decoded->width, decoded->height};
}

TrayPicture paint_tray_badge(TrayPicture picture, ActivityPulse pulse) {
  if (pulse == ActivityPulse::idle) return picture;
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  if (w == 0 || h == 0 || picture.rgba.size() < std::size_t{w} * h * 4) return picture;
  const double s = std::min(w, h);
  const double r = 0.17 * s;
  const double c = std::max(0.25 * r, 1.0);
  const double outer = r + c;
  for (std::uint32_t y = 0; y < h; ++y) {
    const double dy = y + r + c - h;
    for (std::uint32_t x = 0; x < w; ++x) {
      const double dx = x + r + c - w;
      double d = 0;
      bool filled = false;
      switch (pulse) {
        case ActivityPulse::presence:
          d = std::hypot(dx, dy);
          filled = d <= r;
          break;
        case ActivityPulse::work:
          d = std::hypot(dx, dy);
          filled = d >= 0.5 * r && d <= r;
          break;
        case ActivityPulse::recording:
          d = std::max(std::abs(dx), std::abs(dy));
          filled = d <= r;
          break;
        case ActivityPulse::idle:
          break;
      }
      if (d > outer) continue;
      std::uint8_t* p = &picture.rgba[(std::size_t{y} * w + x) * 4];
      p[0] = p[1] = p[2] = 0;
      p[3] = filled ? 255 : 0;
    }
  }
  return picture;
}

TrayPicture tray_icon_image(ActivityPulse pulse) {
  static const TrayPicture decoded = [] {
    auto d = decode_tray_icon(std::span(kTrayIconPng, kTrayIconPng_size));
    return d.ok() ? std::move(*d) : TrayPicture{{0, 0, 0, 0}, 1, 1};
  }();
  return paint_tray_badge(decoded, pulse);
}

}  // namespace orvane::tray
