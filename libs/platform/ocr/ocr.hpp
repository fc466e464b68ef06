// Text recognition of pictures: the lines a recognizer reads, each with its box, and their
// reading order. The linux implementation is Tesseract ("tesseract"), in the language of the
// user's interface when a model for it is installed, else in English.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform::ocr {

inline constexpr std::string_view kEngine = "tesseract";
inline constexpr std::string_view kUnavailable = "text recognition isn't available on this computer";

// One line as the recognizer read it: its text (not trimmed), its confidence (0 to 1) and
// its box [x, y, w, h] in pixels of the picture.
struct RecognizedLine {
  std::string text;
  std::optional<float> confidence;
  std::array<std::int64_t, 4> bbox{0, 0, 0, 0};
  bool operator==(const RecognizedLine&) const = default;
};

// A line in reading order: "t1", "t2", ...; confidence rounded to two decimals.
struct OrderedLine {
  std::string id;
  std::string text;
  std::array<std::int64_t, 4> bbox{0, 0, 0, 0};
  std::optional<double> confidence;
  bool operator==(const OrderedLine&) const = default;
};

// Recognizes the text of an encoded picture (PNG, JPEG, ...). Fails as `unavailable` with
// kUnavailable when no language model is installed, otherwise with "reading the text
// failed: " and the reason. Lines of fewer than two characters (white space aside) are left
// out. Blocks the calling thread.
Result<std::vector<RecognizedLine>> ocr_image_file(std::string_view encoded);
// The same for BGRA pixels, rows packed.
Result<std::vector<RecognizedLine>> ocr_bgra(const std::uint8_t* bgra, std::uint32_t width,
                                             std::uint32_t height);

// Rows top to bottom (a line joins a row when more than half of the smaller height
// overlaps), each row left to right.
std::vector<OrderedLine> in_reading_order(std::vector<RecognizedLine> lines);

// The recognizer's language for a locale ("de_DE.UTF-8" -> "deu"); none for "C"/"POSIX"
// or an unknown language.
std::optional<std::string> tesseract_language(std::string_view locale);

// The interface locale: the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::string interface_locale();
// The recognizer's language for the interface locale when `installed` has its model, else
// "eng" when it has that one, else none.
std::optional<std::string> pick_ocr_language(
    std::string_view locale, const std::function<bool(const std::string&)>& installed);

}  // namespace orvane::platform::ocr
