// The values settings hold: enumerations stored by their bare wire names, and records,
// sets and maps stored as compact JSON. The same readers decode the commands' arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::hub {

enum class Theme : std::uint8_t { dark, light };
enum class LogLevel : std::uint8_t { info, debug, trace };
enum class ClientLogLevel : std::uint8_t { off, info, debug };
enum class QualityPreset : std::uint8_t { adaptive, high, balanced, data_saver };

std::string_view wire_name(Theme v);
std::string_view wire_name(LogLevel v);
std::string_view wire_name(ClientLogLevel v);
std::string_view wire_name(QualityPreset v);  // "dataSaver" for data_saver
// The exact (case-sensitive) wire name; anything else is none.
std::optional<Theme> parse_theme(std::string_view text);
std::optional<LogLevel> parse_log_level(std::string_view text);
std::optional<ClientLogLevel> parse_client_log_level(std::string_view text);
std::optional<QualityPreset> parse_quality_preset(std::string_view text);
// From JSON: a string naming a variant.
Status read_json(json::Reader& r, Theme& out);
Status read_json(json::Reader& r, LogLevel& out);
Status read_json(json::Reader& r, ClientLogLevel& out);
Status read_json(json::Reader& r, QualityPreset& out);

// Day counts above this are taken as this.
inline constexpr std::uint32_t kMaxRetentionDays = 3650;

// The capture library's retention: {"archivedDays", "backupDays"}, both required.
struct CaptureRetention {
  std::uint32_t archived_days = 14;
  std::uint32_t backup_days = 30;
  bool operator==(const CaptureRetention&) const = default;
};
// The blob store's retention: {"graceDays", "capBytes"}, both required.
struct BlobRetention {
  std::uint32_t grace_days = 7;
  std::uint64_t cap_bytes = 2147483648ull;
  bool operator==(const BlobRetention&) const = default;
};
// The drawn cursor's style: {"off", "texture", "size", "opacity"}, each optional.
struct CursorStyle {
  bool off = false;
  std::string texture = "captured";
  double size = 1.0;
  double opacity = 1.0;
  bool operator==(const CursorStyle&) const = default;
};
// A crop region in the source's pixels: {"x", "y", "width", "height"}, all required.
struct CropRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const CropRegion&) const = default;
};
using CropRegions = std::map<std::string, CropRegion>;  // by source id
using NameSet = std::set<std::string>;

Status read_json(json::Reader& r, CaptureRetention& out);
Status read_json(json::Reader& r, BlobRetention& out);
Status read_json(json::Reader& r, CursorStyle& out);
Status read_json(json::Reader& r, CropRegion& out);

json::Value to_json(const CaptureRetention& v);
json::Value to_json(const BlobRetention& v);
json::Value to_json(const CursorStyle& v);
json::Value to_json(const CropRegion& v);
json::Value to_json(const CropRegions& v);
json::Value to_json(const NameSet& v);  // an array

// Reading a stored text: the whole text must be the value (blanks may follow).
Result<CaptureRetention> parse_capture_retention(std::string_view text);
Result<BlobRetention> parse_blob_retention(std::string_view text);
Result<CursorStyle> parse_cursor_style(std::string_view text);
Result<CropRegions> parse_crop_regions(std::string_view text);
// An array of strings; duplicates collapse.
Result<NameSet> parse_name_set(std::string_view text);

// Brings size into 0.5..4.0 and opacity into 0.05..1.0.
CursorStyle clamp_cursor_style(CursorStyle style);

}  // namespace orvane::hub
