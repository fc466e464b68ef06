#include "captures/sources.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "captures/library_fs.hpp"
#include "captures/media.hpp"
#include "captures/record_lock.hpp"
#include "captures/store.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/base/time.hpp"

namespace orvane::captures {

namespace {

constexpr std::string_view kSourcesLog = "orvane::captures::save";
constexpr std::string_view kSourcesEditLog = "orvane::capture_edit";
constexpr std::string_view kNoEditRecord = "no edit record";


json::Value opt(const std::optional<json::Value>& v) {
  return v ? *v : json::Value(nullptr);
}

json::Value region(const std::optional<NormRect>& r) {
  return r ? to_json(*r) : json::Value(nullptr);
}

// One queue and one worker thread, started on first use. When the worker goes (the process
// ends normally) the jobs not started are dropped and the one in progress is waited for.
// A worker that cannot start is logged once ("spawning the capture text reader: ...") and
// drops every job of its kind.
template <class Job>
class Worker {
 public:
  Worker(std::string name, std::string what, std::function<void(Job&)> run, int nice = 0)
      : name_(std::move(name)), what_(std::move(what)), run_(std::move(run)), nice_(nice) {}
  ~Worker() {
    thread_.token().cancel();
    queue_.close();
    thread_.stop();
  }
  void push(Job job) {
    std::call_once(started_, [this] {
      try {
        thread_ = base::OwnedThread(name_, [this](const base::CancelToken& stop) {
          // A lower priority for slow background reading; a refusal is ignored.
          if (nice_ != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice_);
          while (!stop.cancelled()) {
            auto job = queue_.pop();
            if (!job || stop.cancelled()) return;
            run_(*job);
          }
        });
        running_ = true;
      } catch (const std::exception& e) {
        log::error(kSourcesLog, "{}: {}", what_, e.what());
      }
    });
    if (running_) queue_.push(std::move(job));
  }

 private:
  std::string name_;
  std::string what_;
  std::function<void(Job&)> run_;
  int nice_ = 0;
  base::Queue<Job> queue_;
  std::once_flag started_;
  bool running_ = false;  // set once, inside the once_flag
  base::OwnedThread thread_;  // last: it goes first
};

struct TextJob {
  CaptureStore store;
  CaptureId id;
};
struct JoinJob {
  CaptureStore store;
  CaptureId id;
  std::shared_ptr<WindowReaderHandle> handle;
};

void read_text(TextJob& job) {
  // A capture the operator asked not to be read is left alone; one without a readable
  // record is read all the same.
  if (auto record = read_edit_record_typed(job.store, job.id); record && record->reading_off) {
    return;
  }
  const TextReader reader = slots::text_reader.get();
  if (!reader) {
    log::warn(kSourcesEditLog, "capture {}: not read: no text reader on this system",
              job.id.str());
    return;
  }
  reader(job.store, job.id);
}

void join_windows(JoinJob& job) {
  auto pass = job.handle->wait();
  // A reading that gives nothing leaves the record alone, quietly.
  if (!pass.ok()) return;
  bool recorded = false;
  Status st = update_edit_record(job.store, job.id, [&](capture_edit::EditRecord& record) {
    if (record.reading_off || record.ui_deleted) return false;
    record.ax = *pass;
    recorded = true;
    return true;
  });
  if (!st.ok()) {
    // Without a readable record there is nothing to join the reading to.
    if (st.error_text() == kNoEditRecord) return;
    log::warn(kSourcesEditLog, "capture {}: windows not recorded: {}", job.id.str(),
              st.error_text());
    return;
  }
  if (recorded) {
    log::info(kSourcesEditLog, "capture {}: recorded {} window(s)", job.id.str(),
              pass->windows.size());
  }
}

// The text reader's slot is made before main, so it outlives the worker.
Worker<TextJob>& text_worker() {
  static Worker<TextJob> w("capture-ocr", "spawning the capture text reader", read_text, 10);
  return w;
}
Worker<JoinJob>& join_worker() {
  static Worker<JoinJob> w("capture-ax-join", "spawning the capture window reader",
                           join_windows);
  return w;
}

}  // namespace

namespace slots {
wiring::Slot<DocumentAssetExtractor> document_asset_extractor{"captures.document_asset_extractor"};
wiring::Slot<TextReader> text_reader{"captures.text_reader"};
}  // namespace slots

Status write_edit_record(const CaptureStore& store, const CaptureId& id,
                         const json::Value& record) {
  return base::write_file_atomic(edit_record_path(store, id), json::write_pretty(record));
}

Status write_edit_record(const CaptureStore& store, const CaptureId& id,
                         const capture_edit::EditRecord& record) {
  return base::write_file_atomic(edit_record_path(store, id),
                                 capture_edit::write_edit_record_text(record));
}

namespace {
// The record file's text read by the record's rules, with the schema checked; the text too.
std::optional<std::pair<capture_edit::EditRecord, std::string>> load_edit_record(
    const CaptureStore& store, const CaptureId& id) {
  auto bytes = files::read(edit_record_path(store, id));
  if (!bytes.ok()) return std::nullopt;
  auto record = capture_edit::read_edit_record_text(*bytes);
  if (!record.ok()) {
    log::warn(kSourcesEditLog, "capture {}: unreadable edit record: {}", id.str(),
              record.error_text());
    return std::nullopt;
  }
  if (record->schema != kEditRecordSchema) {
    log::warn(kSourcesEditLog, "capture {}: edit record has unknown schema {}", id.str(),
              record->schema);
    return std::nullopt;
  }
  // Records written before frames kept their points scale get the source's current one
  // (the file itself is left as it is).
  capture_edit::FrameRef& frame = record->frame;
  if (!frame.file.empty() && !record->code && !frame.points_scale) {
    const double points = source_points_scale(frame.scale, std::nullopt, record->source_id);
    if (std::isfinite(points) && points > 0 && std::fabs(points - frame.scale) > 1e-9)
      frame.points_scale = points;
  }
  return std::make_pair(std::move(record).value(), std::move(bytes).value());
}
}  // namespace

std::optional<json::Value> read_edit_record(const CaptureStore& store, const CaptureId& id) {
  auto loaded = load_edit_record(store, id);
  if (!loaded) return std::nullopt;
  auto value = json::parse(loaded->second);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

std::optional<capture_edit::EditRecord> read_edit_record_typed(const CaptureStore& store,
                                                               const CaptureId& id) {
  auto loaded = load_edit_record(store, id);
  if (!loaded) return std::nullopt;
  return std::move(loaded->first);
}

Status update_edit_record(const CaptureStore& store, const CaptureId& id,
                          const std::function<bool(capture_edit::EditRecord&)>& change) {
  auto guard = lock_capture_records(store.root(), id.str());
  auto record = read_edit_record_typed(store, id);
  if (!record) return fail(ErrorKind::not_found, std::string(kNoEditRecord));
  if (!change(*record)) return {};
  return write_edit_record(store, id, *record);
}

// ---- edit drafts ----

fs::path draft_path(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".sources" / (id.str() + ".draft.json");
}

std::optional<capture_edit::Draft> read_edit_draft(const CaptureStore& store,
                                                   const CaptureId& id) {
  auto bytes = files::read(draft_path(store, id));
  if (!bytes.ok()) return std::nullopt;
  auto draft = capture_edit::read_draft_text(*bytes);
  if (!draft.ok()) {
    log::warn(kSourcesEditLog, "capture {}: unreadable draft: {}", id.str(), draft.error_text());
    return std::nullopt;
  }
  return std::move(draft).value();
}

namespace {
// One member of the submission read by the draft's rule for it; absent or null is none.
template <class T>
Status submitted(const json::Value& submission, const char* key, std::optional<T>& out) {
  out.reset();
  auto it = submission.find(key);
  if (it == submission.end() || it->is_null()) return {};
  auto v = json::decode_value<T>(*it);
  if (!v.ok()) return v.error().context(std::string("submission `") + key + "`");
  out = std::move(v).value();
  return {};
}
}  // namespace

Status write_edit_draft(const CaptureStore& store, const CaptureId& id,
                        const json::Value& submission) {
  if (!submission.is_object()) return fail(ErrorKind::invalid_input, "submission is not a record");
  const fs::path dir = store.root() / ".sources";
  ORVANE_TRY(files::ensure_dir(dir));

  capture_edit::Draft draft;
  ORVANE_TRY(submitted(submission, "crop", draft.crop));
  ORVANE_TRY(submitted(submission, "cursor", draft.cursor));
  ORVANE_TRY(submitted(submission, "background", draft.background));
  ORVANE_TRY(submitted(submission, "textOff", draft.text_off));
  ORVANE_TRY(submitted(submission, "uiOff", draft.ui_off));
  ORVANE_TRY(submitted(submission, "guess", draft.guess));
  std::optional<bool> annotations_off;
  ORVANE_TRY(submitted(submission, "annotationsOff", annotations_off));
  draft.annotations_off = annotations_off.value_or(false);

  // The editor's scene document as the page sent it (kept whether or not its marks are
  // shown), its pictures moved to the assets folder.
  if (auto it = submission.find("scene"); it != submission.end() && !it->is_null()) {
    json::Value scene = *it;
    const fs::path assets = source_assets_dir(store);
    ORVANE_TRY(files::ensure_dir(assets));
    if (const DocumentAssetExtractor extract = slots::document_asset_extractor.get())
      ORVANE_TRY(extract(scene, assets, store.blob_dir()));
    draft.scene = std::move(scene);
  }

  if (auto it = submission.find("framing"); it != submission.end() && it->is_object()) {
    capture_edit::Framing framing;
    if (auto spec = it->find("spec"); spec != it->end()) framing.spec = *spec;
    // Without the framing painter the layout is bare: the artifact is the picture itself,
    // the retained frame reduced by the crop.
    framing.placement = capture_edit::Placement{1, 1, 0, 0};
    if (auto record = read_edit_record_typed(store, id)) {
      std::uint32_t w = record->frame.width, h = record->frame.height;
      if (draft.crop) {
        const auto px = [](double f, std::uint32_t n) {
          return static_cast<std::int64_t>(std::llround(std::clamp(f, 0.0, 1.0) * n));
        };
        const std::int64_t x0 = px(draft.crop->x, w), x1 = px(draft.crop->x + draft.crop->width, w);
        const std::int64_t y0 = px(draft.crop->y, h), y1 = px(draft.crop->y + draft.crop->height, h);
        if (x0 < x1 && y0 < y1) {
          w = static_cast<std::uint32_t>(x1 - x0);
          h = static_cast<std::uint32_t>(y1 - y0);
        }
      }
      framing.placement = capture_edit::Placement{w, h, 0, 0};
    }
    draft.framing = std::move(framing);
  }
  draft.saved_at = base::now_rfc3339();
  return base::write_file_atomic(draft_path(store, id), capture_edit::write_draft_text(draft));
}

void remove_edit_draft(const CaptureStore& store, const CaptureId& id) {
  std::error_code ec;
  fs::remove(draft_path(store, id), ec);
}

json::Value default_canvas_edit_record(const CanvasEntry& canvas) {
  json::Value frame = json::Value::object();
  frame["file"] = "";
  frame["width"] = canvas.width;
  frame["height"] = canvas.height;
  frame["scale"] = canvas.scale;
  frame["kind"] = "display";
  json::Value r = json::Value::object();
  r["schema"] = kEditRecordSchema;
  r["frame"] = std::move(frame);
  r["sourceId"] = canvas.source_id;
  for (const char* key : {"origin", "crop", "scene", "originScene"}) r[key] = nullptr;
  r["annotationsOff"] = false;
  for (const char* key : {"cursor", "ocr", "ax"}) r[key] = nullptr;
  for (const char* key : {"readingOff", "textOff", "uiOff", "uiDeleted"}) r[key] = false;
  r["mosaicsBurned"] = false;
  r["mosaics"] = json::Value::array();
  r["code"] = nullptr;
  r["background"] = canvas.background;
  r["document"] = nullptr;
  r["framing"] = nullptr;
  return r;
}

Status retain_for_editing(const CaptureStore& store, const CaptureId& id,
                          const EditingSources& sources,
                          std::shared_ptr<WindowReaderHandle> window_reader) {
  const fs::path dir = store.root() / ".sources";
  ORVANE_TRY(files::ensure_dir(dir).context("creating the sources dir"));
  const fs::path frame_path = source_frame_path(store, id);
  ORVANE_TRY(base::write_file_atomic(frame_path, sources.frame_png)
                 .context("writing " + frame_path.string()));

  std::optional<json::Value> scene = sources.document;
  if (scene) {
    const fs::path assets = source_assets_dir(store);
    ORVANE_TRY(files::ensure_dir(assets).context("creating the source assets dir"));
    const DocumentAssetExtractor extract = slots::document_asset_extractor.get();
    if (extract) ORVANE_TRY(extract(*scene, assets, store.blob_dir()));
  }

  json::Value frame = json::Value::object();
  frame["file"] = id.str() + ".png";
  frame["width"] = sources.width;
  frame["height"] = sources.height;
  frame["scale"] = sources.scale;
  if (sources.points_scale) frame["pointsScale"] = *sources.points_scale;
  frame["kind"] = sources.window_source ? "window" : "display";
  json::Value mosaics = json::Value::array();
  for (const auto& m : sources.mosaics)
    mosaics.push_back(json::Value::array({m[0], m[1], m[2], m[3]}));

  json::Value record = json::Value::object();
  record["schema"] = kEditRecordSchema;
  record["frame"] = std::move(frame);
  record["sourceId"] = sources.source_id;
  record["origin"] = region(sources.crop);
  record["crop"] = region(sources.crop);
  record["scene"] = opt(scene);
  record["originScene"] = opt(scene);
  record["annotationsOff"] = false;
  record["cursor"] = opt(sources.cursor);
  record["ocr"] = nullptr;
  record["ax"] = sources.ax ? capture_edit::to_json(*sources.ax) : json::Value(nullptr);
  record["readingOff"] = false;
  record["textOff"] = false;
  record["uiOff"] = false;
  record["uiDeleted"] = false;
  record["mosaicsBurned"] = false;
  record["mosaics"] = std::move(mosaics);
  record["code"] = opt(sources.code);
  record["background"] = nullptr;
  record["document"] = opt(sources.scroll_document);
  record["framing"] = opt(sources.framing);
  ORVANE_TRY(write_edit_record(store, id, record));

  // A code capture's text is its code. Other captures are read after they are taken only
  // while capture reading is on; with it off their text is read when someone asks for it.
  if (!sources.code && store.capture_reading()) queue_text_reading(store, id);
  if (window_reader) queue_window_reader_join(store, id, std::move(window_reader));
  return {};
}

void queue_text_reading(const CaptureStore& store, const CaptureId& id) {
  text_worker().push(TextJob{store, id});
}

void queue_window_reader_join(const CaptureStore& store, const CaptureId& id,
                              std::shared_ptr<WindowReaderHandle> window_reader) {
  join_worker().push(JoinJob{store, id, std::move(window_reader)});
}

}  // namespace orvane::captures
