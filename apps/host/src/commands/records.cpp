#include "commands/records.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/text.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::commands {

namespace {

constexpr std::string_view kMarkers[] = {"none", "arrow", "triangle", "dot", "circle", "bar"};
constexpr std::string_view kMosaicEffects[] = {"mosaic", "blur", "honeycomb"};
constexpr std::string_view kSides[] = {"left", "right", "top", "bottom"};
constexpr std::string_view kFollowModes[] = {"off", "drawing", "always"};

struct Headers {
  std::vector<std::pair<std::string, std::string>>* out;
};

Status read_json(json::Reader& r, Headers& h) {
  h.out->clear();
  return r.read_map("a map", [&](std::string_view key, json::Reader& v) -> Status {
    std::string value;
    ORVANE_TRY(v.read_string(value));
    h.out->emplace_back(std::string(key), std::move(value));
    return {};
  });
}

template <class T>
Result<T> from_value(const json::Value& v) {
  return json::decode_value<T>(v);
}

// application/x-www-form-urlencoded decoding of one name or value.
std::string form_decode(std::string_view s) {
  return base::percent_decode(s, base::PlusSign::as_space);
}

}  // namespace

Status read_json(json::Reader& r, SegmentCurve& out) {
  return r.read_record("struct SegmentCurve",
                       {json::required("t", out.t), json::required("u", out.u)});
}

Status read_json(json::Reader& r, Marker& out) {
  return json::read_enum(r, out, kMarkers);
}

Status read_json(json::Reader& r, SegmentMarkers& out) {
  return r.read_record(
      "struct SegmentMarkers",
      {json::required("a", out.a), json::required("b", out.b), json::required("mid", out.mid)});
}

Status read_json(json::Reader& r, ImageBlob& out) {
  return r.read_record("struct ImageBlob",
                       {json::required("hash", out.hash), json::required("w", out.w),
                        json::required("h", out.h), json::required("type", out.type)});
}

Status read_json(json::Reader& r, MosaicEffect& out) {
  return json::read_enum(r, out, kMosaicEffects);
}

Status read_json(json::Reader& r, MosaicStyle& out) {
  return r.read_record("struct MosaicStyle", {json::required("effect", out.effect),
                                              json::required("strength", out.strength),
                                              json::optional("scrim", out.scrim)});
}

Status read_json(json::Reader& r, CreateUploadResponse& out) {
  Headers headers{&out.required_headers};
  return r.read_record(
      "struct CreateUploadResponse",
      {json::required("fileId", out.file_id), json::required("uploadUrl", out.upload_url),
       json::required("requiredHeaders", headers), json::required("expiresAt", out.expires_at)});
}

Result<SegmentCurve> read_segment_curve(const json::Value& v) {
  return from_value<SegmentCurve>(v);
}
Result<SegmentMarkers> read_segment_markers(const json::Value& v) {
  return from_value<SegmentMarkers>(v);
}
Result<ImageBlob> read_image_blob(const json::Value& v) {
  return from_value<ImageBlob>(v);
}
Result<MosaicStyle> read_mosaic_style(const json::Value& v) {
  return from_value<MosaicStyle>(v);
}
Result<MosaicEffect> read_mosaic_effect(const json::Value& v) {
  return from_value<MosaicEffect>(v);
}
Result<CreateUploadResponse> read_create_upload_response(const json::Value& v) {
  return from_value<CreateUploadResponse>(v);
}

Result<SendQuery> read_send_query(std::string_view query) {
  SendQuery q;
  bool seen_to = false;
  bool seen_path = false;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (name == "to") {
      if (seen_to) return fail(json::duplicate_field("to"));
      seen_to = true;
      q.to = std::move(value);
    } else if (name == "path") {
      if (seen_path) return fail(json::duplicate_field("path"));
      seen_path = true;
      q.path = std::move(value);
    }
  }
  return q;
}

std::string_view wire_name(Side side) {
  return kSides[static_cast<std::size_t>(side)];
}
std::string_view wire_name(FollowMode mode) {
  return kFollowModes[static_cast<std::size_t>(mode)];
}

void append_side_member(json::Value& object, std::string_view name, std::optional<Side> side) {
  object[std::string(name)] = side ? json::Value(std::string(wire_name(*side))) : json::Value();
}

std::string write_follow_mode(FollowMode mode) {
  return json::json_string(wire_name(mode));
}

}  // namespace orvane::commands
