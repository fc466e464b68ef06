#include "orvane/screen_capture/source_ids.hpp"

#include "orvane/base/encoding.hpp"

namespace orvane::screen_capture {

std::optional<std::uint32_t> parse_source_number(std::string_view id, std::string_view prefix) {
  if (id.size() <= prefix.size() || id.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = id.substr(prefix.size());
  if (rest == "+" || rest == "-") return std::nullopt;
  if (rest.front() == '+') rest.remove_prefix(1);
  std::uint64_t value = 0;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > 0xffffffffULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> parse_display_id(std::string_view id) {
  return parse_source_number(id, kDisplayPrefix);
}

std::optional<std::uint32_t> parse_window_id(std::string_view id) {
  return parse_source_number(id, kWindowPrefix);
}

std::string display_source_id(std::uint32_t number) {
  return std::string(kDisplayPrefix) + std::to_string(number);
}

std::string window_source_id(std::uint32_t number) {
  return std::string(kWindowPrefix) + std::to_string(number);
}

std::uint32_t display_number_of_device_path(std::string_view device_path) {
  return display_number_of_digest(base::sha256(device_path));
}

std::uint32_t display_number_of_digest(const std::array<std::uint8_t, 32>& digest) {
  std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                    (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return n == 0 ? 1 : n;
}

}  // namespace orvane::screen_capture
