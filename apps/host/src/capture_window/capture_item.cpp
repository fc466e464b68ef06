#include "capture_window/capture_item.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "orvane/json/reader.hpp"

namespace orvane::capture_window {

Status read_json(json::Reader& r, CaptureItem& out) {
  return r.read_record(
      "struct CaptureItem",
      {json::required("kind", out.kind), json::required("src", out.src),
       json::required("title", out.title), json::defaulted("placeholder", out.placeholder),
       json::required("captureId", out.capture_id)});
}

json::Value to_json(const CaptureItem& item) {
  json::Value v = json::Value::object();
  v["kind"] = item.kind;
  v["src"] = item.src;
  v["title"] = item.title;
  v["placeholder"] = item.placeholder;
  v["captureId"] = item.capture_id;
  return v;
}

json::Value item_envelope(const std::optional<CaptureItem>& item) {
  json::Value v = json::Value::object();
  v["item"] = item ? to_json(*item) : json::Value(nullptr);
  return v;
}

namespace {

// The White_Space code points.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::uint32_t continuation_bits(std::string_view s, std::size_t from, std::size_t count,
                                std::uint32_t lead) {
  std::uint32_t c = lead;
  for (std::size_t i = 0; i < count; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(s[from + i]) & 0x3F);
  }
  return c;
}

// The length of the UTF-8 sequence that starts at `at`, with its code point; 1 and no
// white space for a byte that does not start a whole sequence.
std::size_t sequence_at(std::string_view s, std::size_t at, std::uint32_t& code) {
  const auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
  if (len == 0 || at + len > s.size()) {
    code = 0xFFFD;
    return 1;
  }
  const std::uint32_t lead = len == 1   ? b
                             : len == 2 ? (b & 0x1F)
                             : len == 3 ? (b & 0x0F)
                                        : (b & 0x07);
  code = continuation_bits(s, at + 1, len - 1, lead);
  return len;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::uint32_t c = 0;
    const std::size_t len = sequence_at(text, begin, c);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back to the start of the last sequence.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::uint32_t c = 0;
    const std::size_t len = sequence_at(text, start, c);
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string capture_window_title(const CaptureItem& item) {
  std::string_view name = trim_white_space(item.title);
  if (name.empty()) name = trim_white_space(item.placeholder);
  std::string title = "Orvane Editor";
  if (!name.empty()) {
    title += " - ";
    title += name;
  }
  return title;
}

}  // namespace orvane::capture_window
