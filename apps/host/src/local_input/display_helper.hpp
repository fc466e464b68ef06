// The display helper's line protocol: one compact JSON request per line, one JSON answer
// per line, and the errors of the client. This system ships no display helper program:
// the client here finds none and says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::local_input {

struct DisplayHelperError {
  enum class Kind : std::uint8_t { not_installed, unreachable, refused, lost };
  Kind kind = Kind::lost;
  std::string detail;  // the reach detail, or the refusal reason
  std::string text() const;
};

std::string create_request_line(std::uint32_t width, std::uint32_t height,
                                std::uint32_t refresh_hz, std::uint32_t vendor_id,
                                std::uint32_t product_id, std::uint32_t serial);
std::string destroy_request_line(std::uint32_t serial);

// Received bytes not yet making a whole line.
class HelperLineBuffer {
 public:
  // Appends a read (at most 512 bytes at a time).
  void push(std::string_view bytes) { buffer_.append(bytes); }
  // The answer line once a line feed came (the buffer is emptied, anything after the line
  // feed included); a lost connection when more than 512 bytes wait without one; none
  // when more has to be read.
  std::optional<std::optional<DisplayHelperError>> take(std::string& line);

 private:
  std::string buffer_;
};

// Reads an answer line: none on ok true, else the refusal (reason "failed" when the
// answer is unreadable or has no error). Trailing carriage returns are removed; a line
// that is not UTF-8 is a lost connection.
std::optional<DisplayHelperError> parse_helper_answer(std::string_view line);

// The helper program; none in this build.
std::optional<std::string> find_display_helper_exe();
// Runs the helper's set-up step: "this build ships no display helper".
Status run_display_helper_setup(std::string_view parameters);
bool display_helper_installed();

}  // namespace orvane::local_input
