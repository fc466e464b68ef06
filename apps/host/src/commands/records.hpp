// JSON forms of small records and enumerations that other areas own: the shape model's
// segment curves, markers, image blobs and mosaic styles; the cloud's answer to a new
// upload; the query of the loopback "/send" route; the side member of a lent screen's
// payload and the HUD follow mode.
//
// Object readers take a parsed value (a name given twice in the text counts once, with its
// last value); members they do not know are skipped; a reading that fails makes nothing
// and names the member or the accepted words in the JSON reader's wording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::commands {

struct SegmentCurve {
  double t = 0;
  double u = 0;
  bool operator==(const SegmentCurve&) const = default;
};

enum class Marker : std::uint8_t { none, arrow, triangle, dot, circle, bar };

struct SegmentMarkers {
  Marker a = Marker::none;
  Marker b = Marker::none;
  Marker mid = Marker::none;
  bool operator==(const SegmentMarkers&) const = default;
};

struct ImageBlob {
  std::string hash;
  double w = 0;
  double h = 0;
  std::string type;  // the picture's MIME type
  bool operator==(const ImageBlob&) const = default;
};

enum class MosaicEffect : std::uint8_t { mosaic, blur, honeycomb };

struct MosaicStyle {
  MosaicEffect effect = MosaicEffect::mosaic;
  double strength = 0;
  std::optional<double> scrim;
  bool operator==(const MosaicStyle&) const = default;
};

struct CreateUploadResponse {
  std::string file_id;                                                // fileId
  std::string upload_url;                                             // uploadUrl
  std::vector<std::pair<std::string, std::string>> required_headers;  // in the order given
  std::string expires_at;                                             // expiresAt
  bool operator==(const CreateUploadResponse&) const = default;
};

// The query of "/send": to and path, both optional.
struct SendQuery {
  std::optional<std::string> to;
  std::optional<std::string> path;
  bool operator==(const SendQuery&) const = default;
};

enum class Side : std::uint8_t { left, right, top, bottom };
enum class FollowMode : std::uint8_t { off, drawing, always };

Status read_json(json::Reader& r, SegmentCurve& out);
Status read_json(json::Reader& r, Marker& out);
Status read_json(json::Reader& r, SegmentMarkers& out);
Status read_json(json::Reader& r, ImageBlob& out);
Status read_json(json::Reader& r, MosaicEffect& out);
Status read_json(json::Reader& r, MosaicStyle& out);
Status read_json(json::Reader& r, CreateUploadResponse& out);

Result<SegmentCurve> read_segment_curve(const json::Value& v);
Result<SegmentMarkers> read_segment_markers(const json::Value& v);
Result<ImageBlob> read_image_blob(const json::Value& v);
Result<MosaicStyle> read_mosaic_style(const json::Value& v);
Result<MosaicEffect> read_mosaic_effect(const json::Value& v);
Result<CreateUploadResponse> read_create_upload_response(const json::Value& v);

// From the URL query ("to=a&path=%2Ftmp%2Fx"): names and values form-decoded ("+" is a
// space, %XX a byte), other names skipped, a name given twice refused.
Result<SendQuery> read_send_query(std::string_view query);

std::string_view wire_name(Side side);        // "left", "right", "top", "bottom"
std::string_view wire_name(FollowMode mode);  // "off", "drawing", "always"
// Appends `name` holding the side's word, or null without a side.
void append_side_member(json::Value& object, std::string_view name, std::optional<Side> side);
// The JSON text of the mode: "\"drawing\"".
std::string write_follow_mode(FollowMode mode);

}  // namespace orvane::commands
