#include "capture_editor/opening.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_editor/preview.hpp"
#include "capture_editor/records/records.hpp"
#include "capture_editor/save.hpp"
#include "capture_shot/capture_begin.hpp"
#include "capture_shot/regions.hpp"
#include "captures/ids.hpp"
#include "captures/listing.hpp"
#include "captures/manifest.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "drawings/documents.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "sources/saved_areas.hpp"

namespace orvane::capture_edit {

namespace {

constexpr std::string_view kOpeningLog = "orvane::capture_edit::opening";

// The frame a capture is edited from: {root}/.sources/{file}; none for a name that is not
// a plain file name.
std::optional<std::filesystem::path> retained_frame_of(const captures::CaptureStore& store,
                                                       const EditRecord& record) {
  if (!is_plain_file_name(record.frame.file)) return std::nullopt;
  return store.root() / ".sources" / record.frame.file;
}

// The file's modification time in milliseconds since 1970; 0 when it cannot be read or lies
// before 1970.
std::uint64_t modified_millis(const std::optional<std::filesystem::path>& path) {
  if (!path) return 0;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// A scene with the pictures it refers to put back from the assets folder.
json::Value with_pictures(const std::optional<json::Value>& scene,
                          const std::filesystem::path& assets) {
  if (!scene || scene->is_null()) return json::Value();
  json::Value out = *scene;
  if (out.is_object()) drawings::inline_drawing_assets(out, assets);
  return out;
}

template <class T>
json::Value or_null(const std::optional<T>& v) {
  if (!v) return json::Value();
  return to_json(*v);
}

json::Value number_or_null(double v) {
  if (!std::isfinite(v)) return json::Value();
  return v;
}

// Everything but the guess, the draft flag and `unsaved`, from the record and the draft
// over it; keys in the answer's order.
json::Value assemble(const captures::CaptureStore& store, const EditRecord& record,
                     const std::optional<Draft>& draft, const std::optional<GuessEdit>& guess,
                     bool unsaved, hub::Hub* hub) {
  const auto assets = captures::source_assets_dir(store);
  const auto frame_path = retained_frame_of(store, record);

  json::Value o = json::Value::object();
  // A path that is not valid UTF-8 is written with replacement characters.
  o["sourcePath"] =
      record.background || !frame_path ? std::string() : base::utf8_lossy(frame_path->string());
  o["sourceVersion"] = record.background ? std::uint64_t{0} : modified_millis(frame_path);
  o["width"] = record.frame.width;
  o["height"] = record.frame.height;
  o["scale"] = number_or_null(record.frame.scale);
  o["pointsScale"] = number_or_null(record.frame.points_scale.value_or(record.frame.scale));
  o["kind"] = record.frame.kind;
  o["sourceId"] = record.source_id;
  o["origin"] = or_null(record.origin);
  o["crop"] = or_null(draft ? draft->crop : record.crop);
  o["scene"] = with_pictures(draft ? draft->scene : record.scene, assets);
  o["annotationsOff"] = draft ? draft->annotations_off : record.annotations_off;
  // A draft restyles the recorded pointer; it cannot add one.
  std::optional<CursorMark> cursor;
  if (record.cursor) cursor = draft && draft->cursor ? draft->cursor : record.cursor;
  o["cursor"] = or_null(cursor);
  o["code"] = or_null(record.code);
  o["ocr"] = or_null(record.ocr);
  o["ax"] = or_null(record.ax);
  o["textOff"] = draft && draft->text_off ? *draft->text_off : record.text_off;
  o["uiOff"] = draft && draft->ui_off ? *draft->ui_off : record.ui_off;
  o["guess"] = or_null(guess);
  o["describing"] = store.capture_reading();
  o["mosaicsBurned"] = record.mosaics_burned;
  json::Value origin_scene = with_pictures(record.origin_scene, assets);
  const std::size_t origin_shapes =
      origin_scene.is_null() ? 0 : drawings::count_live_shapes(origin_scene);
  o["originScene"] = origin_shapes == 0 ? json::Value() : std::move(origin_scene);
  o["originShapes"] = static_cast<std::uint64_t>(origin_shapes);
  o["draft"] = draft.has_value();

  // The areas offered as crops: where the capture was cut from, the saved areas of its
  // source, then what its windows hold.
  json::Value regions = json::Value::array();
  if (record.origin) {
    const auto& r = *record.origin;
    regions.push_back(
        capture_shot::to_json(capture_shot::original_area_entry({r.x, r.y, r.width, r.height})));
  }
  if (hub != nullptr) {
    for (const auto& area : saved_area_entries(*hub, record.source_id)) {
      regions.push_back(capture_shot::to_json(area));
    }
  }
  if (record.ax) {
    for (const auto& area : capture_shot::element_area_entries(
             record.ax->windows, record.frame.width, record.frame.height)) {
      regions.push_back(capture_shot::to_json(area));
    }
  }
  o["regions"] = std::move(regions);

  json::Value raster;
  if (!record.code && !record.background && frame_path) {
    if (auto plane = capture_shot::png_file_luma(*frame_path))
      raster = capture_shot::to_json(*plane);
  }
  o["raster"] = std::move(raster);
  const auto& background = draft && draft->background ? draft->background : record.background;
  o["background"] = background ? json::Value(*background) : json::Value();
  o["framing"] = or_null(draft && draft->framing ? draft->framing : record.framing);
  o["unsaved"] = unsaved;
  return o;
}

}  // namespace

std::vector<capture_shot::AreaEntry> saved_area_entries(hub::Hub& hub, const std::string& source) {
  std::vector<capture_shot::AreaEntry> out;
  for (const auto& saved : sources::saved_areas(hub, source)) {
    out.push_back(capture_shot::saved_area_entry(
        {saved.id, saved.name, saved.color, saved.x, saved.y, saved.width, saved.height}));
  }
  return out;
}

Result<json::Value> open_still_edit(const captures::CaptureStore& store, std::string_view id,
                                    hub::Hub* hub) {
  auto capture = captures::get_capture(store, id);
  if (!capture.ok()) return capture.error();
  if (capture->media_type == captures::MediaType::video) return json::Value();
  // get_capture found it, so the id passed the library's rules.
  auto cid = captures::CaptureId::parse(id);
  if (!cid.ok()) return cid.error();
  auto record = captures::read_edit_record_typed(store, *cid);
  if (!record) return json::Value();
  if (!record->background) {
    const auto frame = retained_frame_of(store, *record);
    std::error_code ec;
    if (!frame || !std::filesystem::is_regular_file(*frame, ec)) {
      log::warn(kOpeningLog, "capture {}: edit record points at a frame that is gone", id);
      return json::Value();
    }
  }
  const auto draft = captures::read_edit_draft(store, *cid);

  std::optional<GuessEdit> guess;
  const auto dir = captures::capture_dir_path(store, id);
  std::optional<captures::Manifest> manifest;
  if (dir.ok()) manifest = captures::read_capture_manifest(*dir);
  if (manifest && manifest->guessed) {
    guess = GuessEdit{false, manifest->guessed->headline, manifest->guessed->summary};
  } else if (record->guess_withheld) {
    guess = GuessEdit{true, record->guess_withheld->headline, record->guess_withheld->summary};
  }
  if (guess && draft && draft->guess) guess = draft->guess;
  return assemble(store, *record, draft, guess, false, hub);
}

json::Value open_canvas_edit(const captures::CaptureStore& store, const CanvasEntry& canvas,
                             hub::Hub* hub) {
  return assemble(store, canvas_edit_record(canvas), std::nullopt, std::nullopt, true, hub);
}

}  // namespace orvane::capture_edit
