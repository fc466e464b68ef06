// Capture ids: "capture-" + the UTC capture time (YYYYMMDD-HHMMSS-mmm) + "-" + a short,
// pronounceable id. The id is the capture's folder name and the stem of its files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"

namespace orvane::captures {

class CaptureStore;

// Whether a text may serve as a capture id and so as one path component: not empty, not
// ".", no ".." anywhere, only ASCII letters, digits, "-", "." and "_".
bool is_valid_capture_id(std::string_view text);
// ".pending", ".sources" and ".backup": valid by the rule above, never a capture.
bool is_reserved_name(std::string_view text);

// A text that passed the id rule and is not a reserved name. Every path of the library that
// is built from an id is built from one of these.
class CaptureId {
 public:
  // Fails with "invalid capture id: " + text.
  static Result<CaptureId> parse(std::string_view text);
  const std::string& str() const { return text_; }
  bool operator==(const CaptureId&) const = default;

 private:
  explicit CaptureId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// One short id: six or seven letters, blocked words drawn again; not tested for uniqueness.
std::string new_capture_short_id();
// One five-letter tag (consonant, vowel, consonant, vowel, consonant), blocked words drawn again.
std::string new_pending_tag();
// YYYYMMDD-HHMMSS-mmm of the UTC calendar fields; milliseconds cut, never rounded.
std::string capture_time_text(base::SystemTime t);
// YYYYMMDD-HHMMSS of the UTC calendar fields.
std::string capture_time_text_seconds(base::SystemTime t);
// The short id (or five-letter tag) after the last "-" of an id, or of a bare short id.
std::optional<std::string> short_id_of(std::string_view text);
// short_id_of, or the whole text when it has none.
std::string short_id_or_whole(std::string_view text);

// A fresh full id whose short id is not taken by a capture folder of the root.
std::string new_capture_id(const CaptureStore& store, base::SystemTime capture_time);

}  // namespace orvane::captures
