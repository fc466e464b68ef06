#include "local_input/display_helper.hpp"

#include "orvane/base/text.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::local_input {

std::string DisplayHelperError::text() const {
  switch (kind) {
    case Kind::not_installed: return "the display helper is not installed";
    case Kind::unreachable: return "the display helper could not be reached: " + detail;
    case Kind::refused: return "the display helper refused: " + detail;
    case Kind::lost: return "the connection to the display helper went";
  }
  return {};
}

std::string create_request_line(std::uint32_t width, std::uint32_t height,
                                std::uint32_t refresh_hz, std::uint32_t vendor_id,
                                std::uint32_t product_id, std::uint32_t serial) {
  return "{\"op\":\"create\",\"width\":" + std::to_string(width) +
         ",\"height\":" + std::to_string(height) + ",\"refresh_hz\":" + std::to_string(refresh_hz) +
         ",\"vendor_id\":" + std::to_string(vendor_id) +
         ",\"product_id\":" + std::to_string(product_id) +
         ",\"serial\":" + std::to_string(serial) + "}\n";
}

std::string destroy_request_line(std::uint32_t serial) {
  return "{\"op\":\"destroy\",\"serial\":" + std::to_string(serial) + "}\n";
}

std::optional<std::optional<DisplayHelperError>> HelperLineBuffer::take(std::string& line) {
  const auto nl = buffer_.find('\n');
  if (nl == std::string::npos) {
    if (buffer_.size() > 512) {
      return std::optional<DisplayHelperError>(DisplayHelperError{DisplayHelperError::Kind::lost, {}});
    }
    return std::nullopt;
  }
  line = buffer_.substr(0, nl);
  buffer_.clear();
  return std::optional<DisplayHelperError>();
}

std::optional<DisplayHelperError> parse_helper_answer(std::string_view line) {
  if (!base::utf8_valid(line)) return DisplayHelperError{DisplayHelperError::Kind::lost, {}};
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  bool ok = false;
  std::optional<std::string> error, version;
  const Status read = json::decode_text(line, [&](json::Reader& r) -> Status {
    return r.read_record("struct Response", {json::required("ok", ok), json::optional("error", error),
                                             json::optional("version", version)});
  });
  if (!read.ok()) return DisplayHelperError{DisplayHelperError::Kind::refused, "failed"};
  if (ok) return std::nullopt;
  std::string reason = error.value_or("failed");
  if (reason != "refused" && reason != "limit" && reason != "failed" && reason != "unknown") {
    reason = "failed";  // an answer this client cannot read
  }
  return DisplayHelperError{DisplayHelperError::Kind::refused, reason};
}

std::optional<std::string> find_display_helper_exe() { return std::nullopt; }

Status run_display_helper_setup(std::string_view) {
  if (!find_display_helper_exe()) return fail("this build ships no display helper");
  return {};
}

bool display_helper_installed() { return false; }

}  // namespace orvane::local_input
