// The library as flat records, one per capture folder: live captures, archived ones, one by
// id, and plugin use. Nothing here writes; every call reads the folders again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captures/ids.hpp"
#include "captures/manifest.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::captures {

namespace fs = std::filesystem;
class CaptureStore;

enum class CaptureStatus { ready, processing, failed };
enum class MediaType { image, video };

// Written with camelCase keys in this order; absent fields are left out.
struct CaptureRecord {
  std::string id;
  std::string file_name;
  std::string path;  // the artifact (for a recording being exported, where it will be)
  std::string dir;
  std::string title;
  std::optional<std::string> suggested_title;
  std::optional<Insight> guessed;
  std::string created_at;
  std::optional<std::string> archived_at;
  std::optional<std::string> backed_up_at;
  MediaType media_type = MediaType::image;
  std::optional<std::string> poster;
  std::optional<std::string> card_picture;  // the poster as small as a card shows it
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  CaptureStatus status = CaptureStatus::ready;
  std::optional<CapturedBy> captured_by;
  std::uint64_t revision = 0;
};

json::Value to_json(const CaptureRecord& record);
json::Value to_json(const std::vector<CaptureRecord>& records);
std::string_view status_text(CaptureStatus status);

// The manifest's `created`, or the folder's creation time when that is empty.
std::string record_created_at(const fs::path& dir, const Manifest& manifest);
// A still capture's record before it is finished.
CaptureRecord capture_record_from_dir(const fs::path& dir, const fs::path& artifact,
                                      const Manifest& manifest);
// Fills the suggested title (the store's naming template), the guess (only while capture
// reading is on) and the capturer.
void finish_capture_record(const CaptureStore& store, CaptureRecord& record,
                           const Manifest& manifest);

// The record of one folder, or none when the folder holds no capture of that id.
std::optional<CaptureRecord> read_capture_record(const CaptureStore& store, const fs::path& dir,
                                                 const CaptureId& id);
// Live captures, newest id first. Fails only when the root cannot be listed.
Result<std::vector<CaptureRecord>> list_captures(const CaptureStore& store);
// Archived captures of the root and everything in ".backup", newest id first.
Result<std::vector<CaptureRecord>> list_archived_captures(const CaptureStore& store);
// One capture of the root by id ("invalid capture id: ", "no such capture: ").
Result<CaptureRecord> get_capture(const CaptureStore& store, std::string_view id);

// Plugin ids named by the `spec` of a framing block, possibly with repeats. The framing
// engine provides the reader (filled at start-up); without it a framing names no plugin.
using FramingPluginIds = std::function<std::vector<std::string>(const json::Value& framing)>;
namespace slots {
extern wiring::Slot<FramingPluginIds> framing_plugin_ids;
}  // namespace slots
// Plugin id → number of captures of the root that use it, each capture counted once.
std::map<std::string, std::uint64_t> plugin_usage_counts(const CaptureStore& store);

// Shows the capture's artifact selected in the file manager through `reveal`.
using RevealInFileManager = std::function<Status(const fs::path& path)>;
Status reveal_capture(const CaptureStore& store, std::string_view id,
                      const RevealInFileManager& reveal);

}  // namespace orvane::captures
