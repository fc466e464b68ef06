// Small rules shared by the recording, its export and the capture library: the pixel size of
// a cropped take, the artifact record of an export, and the text of a worker's crash.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "capture_editor/records/records.hpp"
#include "captures/media.hpp"

namespace orvane::recording {

// The even pixel size of the crop over a W × H take (W × H without a crop or below 2 × 2).
std::pair<std::uint32_t, std::uint32_t> cropped_frame_size(
    const std::optional<captures::NormRect>& crop, std::uint32_t width, std::uint32_t height);

// What an export writes as the sidecar's `media.artifact`. A framed export's size is its placement
// size (a zero side becoming 1), otherwise the cropped take's; the start is the trim's start (0 or
// above), 0 without a trim.
struct ExportFacts {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> framed_size;
  std::optional<captures::NormRect> crop;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> trim_start;
};
capture_edit::ExportedArtifact artifact_of_export(const ExportFacts& facts);

// The message a caught crash carries: its text, else "a panic carrying no message".
std::string panic_message(std::exception_ptr crash);

}  // namespace orvane::recording
