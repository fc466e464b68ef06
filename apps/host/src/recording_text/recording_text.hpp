// A recording's text track: the text recogniser run over frames sampled every 2 seconds
// from the recording's video, a reading kept each time the words change, written as the
// capture's "text.json" track.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_editor/records/records.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "platform/ocr/ocr.hpp"

namespace orvane::captures {
class CaptureStore;
}

namespace orvane::recording_text {

inline constexpr std::string_view kSchema = "orvane/track.text@1";
inline constexpr double kReadEverySecs = 2.0;
inline constexpr std::size_t kMaxReadings = 4000;

// [x, y, width, height] in frame pixels.
using Rect = std::array<std::int64_t, 4>;

struct Reading {
  double at_secs = 0;
  std::vector<capture_edit::TextLine> lines;
};

struct Sampled {
  std::vector<Reading> readings;
  std::optional<std::string> engine;
};

// Recognises the lines of an encoded picture (the platform recogniser by default).
using LineReader =
    std::function<Result<std::vector<platform::ocr::RecognizedLine>>(std::string_view encoded)>;

// Adds one sampled frame's lines to the readings: lines under a rectangle leave, and the
// reading is kept only when its texts differ from the last kept one. Answers false once the
// cap is reached (the reading is not kept and the warning is logged).
class ReadingsBuilder {
 public:
  explicit ReadingsBuilder(std::vector<Rect> mosaics) : mosaics_(std::move(mosaics)) {}
  bool add(double at_secs, std::vector<platform::ocr::RecognizedLine> lines);
  bool capped() const { return capped_; }
  Sampled take() { return std::move(out_); }

 private:
  std::vector<Rect> mosaics_;
  Sampled out_;
  std::optional<std::vector<std::string>> last_;
  bool capped_ = false;
};

// Decodes the MP4 at `video`, one PNG frame every 2 seconds, and builds the readings.
// Errors: "building the sampling pipeline: ...", "starting the sampling pipeline: ...", the
// recogniser's "text recognition isn't available on this computer".
Result<Sampled> run_text_sampling(const std::filesystem::path& video,
                                  const std::vector<Rect>& mosaics, const LineReader& read = {});

// {"schema", "space", "size_px", "engine", "read_every_secs", "count", "readings"}.
json::Value build_text_track_record(const Sampled& sampled, std::uint32_t width,
                                    std::uint32_t height);

// The whole pass for a capture, one at a time in the process: samples the recording's
// retained take (else its own video), writes the text track and answers the record.
// Errors: "another recording is being read", get_capture's, "<id> is not a recording",
// "<id> has no video to read", the sampling's, the track write's.
Result<json::Value> sample_recording_text(const captures::CaptureStore& store,
                                          const std::string& id, const std::vector<Rect>& mosaics,
                                          const LineReader& read = {});

}  // namespace orvane::recording_text
