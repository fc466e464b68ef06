#include "capture_take/pictures_read.hpp"

#include <nlohmann/json.hpp>

#include "capture_shot/source_preview.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "platform/window_icon/window_icon.hpp"

namespace orvane::capture_take {

namespace {
constexpr std::string_view kHandwritingLog = "orvane::commands::drawing";
constexpr std::string_view kWindowPrefix = "window:";
}  // namespace

std::optional<std::string> read_handwriting(std::string_view png, const LineReader& read) {
  auto bytes = base::base64_decode(png);
  if (!bytes) {
    log::debug(kHandwritingLog, "handwriting: undecodable frame: not standard Base64");
    return std::nullopt;
  }
  const std::string_view encoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto lines = read ? read(encoded) : platform::ocr::ocr_image_file(encoded);
  if (!lines.ok()) {
    log::debug(kHandwritingLog, "handwriting: {}", lines.error_text());
    return std::nullopt;
  }
  std::string text;
  for (const auto& line : platform::ocr::in_reading_order(std::move(lines).value())) {
    if (line.text.empty()) continue;
    if (!text.empty()) text += ' ';
    text += line.text;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

json::Value window_icons_of(platform::WindowIcons* icons, const std::vector<std::string>& ids) {
  json::Value out = json::Value::object();
  if (icons == nullptr) return out;
  capture_shot::IconCache cache;
  for (const auto& id : ids) {
    if (id.size() <= kWindowPrefix.size() ||
        id.compare(0, kWindowPrefix.size(), kWindowPrefix) != 0) {
      continue;
    }
    auto icon = capture_shot::window_icon_data_url(
        *icons, std::string_view(id).substr(kWindowPrefix.size()), cache);
    if (icon) out[id] = *icon;
  }
  return out;
}

}  // namespace orvane::capture_take
