#include "captures/listing.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "captures/library_fs.hpp"
#include "captures/menu_state.hpp"
#include "captures/naming.hpp"
#include "captures/store.hpp"
#include "captures/video.hpp"

namespace orvane::captures {

namespace {


std::string kind_of(const CaptureRecord& record, const Manifest& manifest) {
  if (record.media_type == MediaType::video) return "Recording";
  if (manifest.code) return "Code";
  if (manifest.canvas) return "Canvas";
  return "Screenshot";
}

void sort_newest_first(std::vector<CaptureRecord>& records) {
  std::sort(records.begin(), records.end(),
            [](const CaptureRecord& a, const CaptureRecord& b) { return a.id > b.id; });
}

// Records of the real capture folders directly under `folder` whose name is a capture id.
template <class Keep>
void read_folder(const CaptureStore& store, const fs::path& folder,
                 const std::vector<std::string>& names, Keep keep,
                 std::vector<CaptureRecord>& out) {
  for (const auto& name : names) {
    auto id = CaptureId::parse(name);
    if (!id.ok()) continue;
    auto record = read_capture_record(store, folder / id->str(), *id);
    if (record && keep(*record)) out.push_back(std::move(*record));
  }
}

std::vector<std::string> backup_names(const CaptureStore& store) {
  std::vector<std::string> names;
  const fs::path backup = store.root() / ".backup";
  if (!files::is_real_dir(backup)) return names;
  std::error_code ec;
  for (fs::directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec)) {
    if (files::kind_of(it->path()) == files::Kind::dir) {
      names.push_back(files::path_text(it->path().filename()));
    }
  }
  return names;
}

}  // namespace

std::string record_created_at(const fs::path& dir, const Manifest& manifest) {
  if (!manifest.created.empty()) return manifest.created;
  if (auto born = files::creation_time(dir)) return base::rfc3339(*born);
  return {};
}

std::string_view status_text(CaptureStatus status) {
  switch (status) {
    case CaptureStatus::processing:
      return "processing";
    case CaptureStatus::failed:
      return "failed";
    default:
      return "ready";
  }
}

json::Value to_json(const CaptureRecord& r) {
  json::Value o = json::Value::object();
  o["id"] = r.id;
  o["fileName"] = r.file_name;
  o["path"] = r.path;
  o["dir"] = r.dir;
  o["title"] = r.title;
  if (r.suggested_title) o["suggestedTitle"] = *r.suggested_title;
  if (r.guessed) o["guessed"] = to_json(*r.guessed);
  o["createdAt"] = r.created_at;
  if (r.archived_at) o["archivedAt"] = *r.archived_at;
  if (r.backed_up_at) o["backedUpAt"] = *r.backed_up_at;
  o["mediaType"] = r.media_type == MediaType::video ? "video" : "image";
  if (r.poster) o["poster"] = *r.poster;
  if (r.card_picture) o["cardPicture"] = *r.card_picture;
  if (r.duration_secs) o["durationSecs"] = *r.duration_secs;
  if (r.width) o["width"] = *r.width;
  if (r.height) o["height"] = *r.height;
  o["status"] = status_text(r.status);
  if (r.captured_by) o["capturedBy"] = to_json(*r.captured_by);
  o["revision"] = r.revision;
  return o;
}

json::Value to_json(const std::vector<CaptureRecord>& records) {
  json::Value a = json::Value::array();
  for (const auto& r : records) a.push_back(to_json(r));
  return a;
}

CaptureRecord capture_record_from_dir(const fs::path& dir, const fs::path& artifact,
                                      const Manifest& manifest) {
  CaptureRecord r;
  r.id = files::path_text(artifact.stem());
  r.file_name = files::path_text(artifact.filename());
  r.path = files::path_text(artifact);
  r.dir = files::path_text(dir);
  r.title = manifest.title;
  r.created_at = record_created_at(dir, manifest);
  r.archived_at = manifest.archived;
  r.backed_up_at = manifest.backed_up;
  r.media_type = MediaType::image;
  r.status = CaptureStatus::ready;
  r.revision = files::mtime_ms(artifact).value_or(0);
  return r;
}

void finish_capture_record(const CaptureStore& store, CaptureRecord& record,
                           const Manifest& manifest) {
  const bool reading = store.capture_reading();
  NamingContext context;
  context.time = local_time_of(record.created_at);
  context.kind = kind_of(record, manifest);
  context.shortid = short_id_or_whole(record.id);
  context.app = manifest.app;
  context.window = manifest.window_title;
  if (manifest.guessed && reading) {
    context.headline = manifest.guessed->headline;
    context.summary = manifest.guessed->summary;
  }
  record.suggested_title = capture_display_name(store.naming_template(), context);
  record.captured_by = manifest.captured_by;
  record.guessed = reading ? manifest.guessed : std::nullopt;
}

std::optional<CaptureRecord> read_capture_record(const CaptureStore& store, const fs::path& dir,
                                                 const CaptureId& id) {
  const Manifest manifest = manifest_or_default(store, dir);
  const fs::path png = dir / (id.str() + ".png");
  const fs::path mp4 = dir / (id.str() + ".mp4");
  CaptureRecord record;
  if (files::is_real_file(png)) {
    record = capture_record_from_dir(dir, png, manifest);
  } else if (files::is_real_file(mp4)) {
    record = recording_entry_finished(dir, mp4, manifest);
  } else if (video_sidecar_stem(dir / (id.str() + ".annot.json"))) {
    const auto status = has_export_failed_marker(store.root(), id) ? CaptureStatus::failed
                                                                   : CaptureStatus::processing;
    record = recording_entry_pending(dir, id.str(), status, manifest);
  } else {
    return std::nullopt;
  }
  finish_capture_record(store, record, manifest);
  return record;
}

Result<std::vector<CaptureRecord>> list_captures(const CaptureStore& store) {
  ORVANE_ASSIGN(auto names, list_capture_names(store));
  std::vector<CaptureRecord> out;
  read_folder(
      store, store.root(), names, [](const CaptureRecord& r) { return !r.archived_at; }, out);
  sort_newest_first(out);
  return out;
}

Result<std::vector<CaptureRecord>> list_archived_captures(const CaptureStore& store) {
  ORVANE_ASSIGN(auto names, list_capture_names(store));
  std::vector<CaptureRecord> out;
  read_folder(
      store, store.root(), names, [](const CaptureRecord& r) { return r.archived_at.has_value(); },
      out);
  read_folder(
      store, store.root() / ".backup", backup_names(store),
      [](const CaptureRecord&) { return true; }, out);
  sort_newest_first(out);
  return out;
}

Result<CaptureRecord> get_capture(const CaptureStore& store, std::string_view id) {
  ORVANE_ASSIGN(fs::path dir, capture_dir_path(store, id));
  ORVANE_ASSIGN(CaptureId checked, CaptureId::parse(id));
  auto record = read_capture_record(store, dir, checked);
  if (!record) return fail("no such capture: " + checked.str());
  return std::move(*record);
}

namespace slots {
wiring::Slot<FramingPluginIds> framing_plugin_ids{"captures.framing_plugin_ids"};
}  // namespace slots

std::map<std::string, std::uint64_t> plugin_usage_counts(const CaptureStore& store) {
  std::map<std::string, std::uint64_t> counts;
  auto names = list_capture_names(store);
  if (!names.ok()) return counts;
  const FramingPluginIds framing_ids = slots::framing_plugin_ids.get();
  for (const auto& name : *names) {
    auto id = CaptureId::parse(name);
    if (!id.ok()) continue;
    const fs::path dir = store.root() / id->str();
    auto manifest = read_capture_manifest(dir);
    if (!manifest || (!manifest->code && !manifest->framed)) continue;
    auto sidecar = files::read(dir / (id->str() + ".annot.json"));
    if (!sidecar.ok()) continue;
    std::set<std::string> used;
    if (manifest->code) {
      if (auto code = read_just_code(*sidecar); code.ok() && code->code) {
        const std::string& theme = code->code->theme;
        std::size_t slash = theme.find('/');
        if (slash != std::string::npos && slash > 0 && slash + 1 < theme.size()) {
          used.insert(theme.substr(0, slash));
        }
      }
    }
    if (manifest->framed && framing_ids) {
      if (auto framing = read_just_framing(*sidecar); framing.ok() && framing->framing) {
        for (auto& plugin : framing_ids(framing->framing->spec)) used.insert(std::move(plugin));
      }
    }
    for (const auto& plugin : used) ++counts[plugin];
  }
  return counts;
}

Status reveal_capture(const CaptureStore& store, std::string_view id,
                      const RevealInFileManager& reveal) {
  ORVANE_ASSIGN(CaptureRecord record, get_capture(store, id));
  std::error_code ec;
  fs::path path = fs::canonical(fs::path(record.path), ec);
  if (ec) return fail(ec.message()).context("revealing " + record.path);
  if (!reveal) return fail("revealing files is not available on this system");
  return reveal(path);
}

}  // namespace orvane::captures
