#include "hub/settings/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "orvane/json/reader.hpp"

namespace orvane::hub {
namespace {

constexpr std::string_view kThemes[] = {"dark", "light"};
constexpr std::string_view kLogLevels[] = {"info", "debug", "trace"};
constexpr std::string_view kClientLogLevels[] = {"off", "info", "debug"};
constexpr std::string_view kQualityPresets[] = {"adaptive", "high", "balanced", "dataSaver"};

template <class E, std::size_t N>
std::optional<E> parse_name(std::string_view text, const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <class T>
Result<T> decode(std::string_view text) {
  return json::decode_text<T>(text);
}

}  // namespace

std::string_view wire_name(Theme v) {
  return kThemes[static_cast<std::size_t>(v)];
}
std::string_view wire_name(LogLevel v) {
  return kLogLevels[static_cast<std::size_t>(v)];
}
std::string_view wire_name(ClientLogLevel v) {
  return kClientLogLevels[static_cast<std::size_t>(v)];
}
std::string_view wire_name(QualityPreset v) {
  return kQualityPresets[static_cast<std::size_t>(v)];
}

std::optional<Theme> parse_theme(std::string_view t) {
  return parse_name<Theme>(t, kThemes);
}
std::optional<LogLevel> parse_log_level(std::string_view t) {
  return parse_name<LogLevel>(t, kLogLevels);
}
std::optional<ClientLogLevel> parse_client_log_level(std::string_view t) {
  return parse_name<ClientLogLevel>(t, kClientLogLevels);
}
std::optional<QualityPreset> parse_quality_preset(std::string_view t) {
  return parse_name<QualityPreset>(t, kQualityPresets);
}

Status read_json(json::Reader& r, Theme& out) {
  return json::read_enum(r, out, kThemes);
}
Status read_json(json::Reader& r, LogLevel& out) {
  return json::read_enum(r, out, kLogLevels);
}
Status read_json(json::Reader& r, ClientLogLevel& out) {
  return json::read_enum(r, out, kClientLogLevels);
}
Status read_json(json::Reader& r, QualityPreset& out) {
  return json::read_enum(r, out, kQualityPresets);
}

Status read_json(json::Reader& r, CaptureRetention& out) {
  return r.read_record("struct Retention", {json::required("archivedDays", out.archived_days),
                                            json::required("backupDays", out.backup_days)});
}

Status read_json(json::Reader& r, BlobRetention& out) {
  return r.read_record("struct Retention", {json::required("graceDays", out.grace_days),
                                            json::required("capBytes", out.cap_bytes)});
}

Status read_json(json::Reader& r, CursorStyle& out) {
  return r.read_record(
      "struct CursorStyle",
      {json::defaulted("off", out.off), json::defaulted("texture", out.texture),
       json::defaulted("size", out.size), json::defaulted("opacity", out.opacity)});
}

Status read_json(json::Reader& r, CropRegion& out) {
  return r.read_record("struct CropRegion",
                       {json::required("x", out.x), json::required("y", out.y),
                        json::required("width", out.width), json::required("height", out.height)});
}

json::Value to_json(const CaptureRetention& v) {
  json::Value j = json::Value::object();
  j["archivedDays"] = v.archived_days;
  j["backupDays"] = v.backup_days;
  return j;
}

json::Value to_json(const BlobRetention& v) {
  json::Value j = json::Value::object();
  j["graceDays"] = v.grace_days;
  j["capBytes"] = v.cap_bytes;
  return j;
}

json::Value to_json(const CursorStyle& v) {
  json::Value j = json::Value::object();
  j["off"] = v.off;
  j["texture"] = v.texture;
  j["size"] = v.size;
  j["opacity"] = v.opacity;
  return j;
}

json::Value to_json(const CropRegion& v) {
  json::Value j = json::Value::object();
  j["x"] = v.x;
  j["y"] = v.y;
  j["width"] = v.width;
  j["height"] = v.height;
  return j;
}

json::Value to_json(const CropRegions& v) {
  json::Value j = json::Value::object();
  for (const auto& [source, region] : v) j[source] = to_json(region);
  return j;
}

json::Value to_json(const NameSet& v) {
  json::Value j = json::Value::array();
  for (const auto& name : v) j.push_back(name);
  return j;
}

Result<CaptureRetention> parse_capture_retention(std::string_view text) {
  return decode<CaptureRetention>(text);
}
Result<BlobRetention> parse_blob_retention(std::string_view text) {
  return decode<BlobRetention>(text);
}
Result<CursorStyle> parse_cursor_style(std::string_view text) {
  return decode<CursorStyle>(text);
}

Result<CropRegions> parse_crop_regions(std::string_view text) {
  CropRegions out;
  Status st = json::decode_text(text, [&](json::Reader& r) {
    return r.read_map("a map", [&](std::string_view key, json::Reader& v) -> Status {
      CropRegion region;
      ORVANE_TRY(read_json(v, region));
      out[std::string(key)] = region;
      return {};
    });
  });
  if (!st.ok()) return st.error();
  return out;
}

Result<NameSet> parse_name_set(std::string_view text) {
  auto list = decode<std::vector<std::string>>(text);
  if (!list.ok()) return list.error();
  return NameSet(list->begin(), list->end());
}

CursorStyle clamp_cursor_style(CursorStyle style) {
  // A NaN is out of every range; it takes the lower bound.
  auto clamp = [](double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
  };
  style.size = clamp(style.size, 0.5, 4.0);
  style.opacity = clamp(style.opacity, 0.05, 1.0);
  return style;
}

}  // namespace orvane::hub
