#include "captures/sources.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "captures/library_fs.hpp"
#include "captures/store.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::captures {

namespace {

constexpr std::string_view kSourcesLog = "orvane::captures::save";


json::Value opt(const std::optional<json::Value>& v) {
  return v ? *v : json::Value(nullptr);
}

json::Value region(const std::optional<NormRect>& r) {
  return r ? to_json(*r) : json::Value(nullptr);
}

// One queue and one worker thread, started on first use. When the worker goes (the process
// ends normally) the jobs not started are dropped and the one in progress is waited for.
template <class Job>
class Worker {
 public:
  Worker(std::string name, std::function<void(Job&)> run)
      : name_(std::move(name)), run_(std::move(run)) {}
  ~Worker() {
    thread_.token().cancel();
    queue_.close();
    thread_.stop();
  }
  void push(Job job) {
    std::call_once(started_, [this] {
      thread_ = base::OwnedThread(name_, [this](const base::CancelToken& stop) {
        while (!stop.cancelled()) {
          auto job = queue_.pop();
          if (!job || stop.cancelled()) return;
          run_(*job);
        }
      });
    });
    queue_.push(std::move(job));
  }

 private:
  std::string name_;
  std::function<void(Job&)> run_;
  base::Queue<Job> queue_;
  std::once_flag started_;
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
  const TextReader reader = slots::text_reader.get();
  if (!reader) {
    log::debug(kSourcesLog, "capture {}: no text reader on this system; text not read",
               job.id.str());
    return;
  }
  reader(job.store, job.id);
}

void join_windows(JoinJob& job) {
  auto windows = job.handle->wait();
  if (!windows.ok()) {
    log::info(kSourcesLog, "capture {}: windows not recorded: {}", job.id.str(),
              windows.error_text());
    return;
  }
  auto record = read_edit_record(job.store, job.id);
  if (!record) {
    log::info(kSourcesLog, "capture {}: windows not recorded: no edit record", job.id.str());
    return;
  }
  (*record)["ax"] = *windows;
  if (auto st = write_edit_record(job.store, job.id, *record); !st.ok()) {
    log::info(kSourcesLog, "capture {}: windows not recorded: {}", job.id.str(), st.error_text());
    return;
  }
  std::size_t count = 0;
  if (auto it = windows->find("windows"); it != windows->end() && it->is_array())
    count = it->size();
  log::info(kSourcesLog, "capture {}: recorded {} window(s)", job.id.str(), count);
}

// The text reader's slot is made before main, so it outlives the worker.
Worker<TextJob>& text_worker() {
  static Worker<TextJob> w("capture-ocr", read_text);
  return w;
}
Worker<JoinJob>& join_worker() {
  static Worker<JoinJob> w("capture-ax-join", join_windows);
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

std::optional<json::Value> read_edit_record(const CaptureStore& store, const CaptureId& id) {
  auto bytes = files::read(edit_record_path(store, id));
  if (!bytes.ok()) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value.ok() || !value->is_object()) {
    log::info(kSourcesLog, "capture {}: unreadable edit record", id.str());
    return std::nullopt;
  }
  auto schema = value->find("schema");
  if (schema == value->end() || *schema != kEditRecordSchema) {
    log::info(kSourcesLog, "capture {}: edit record has unknown schema {}", id.str(),
              schema == value->end() ? std::string("(none)") : json::write(*schema));
    return std::nullopt;
  }
  return std::move(*value);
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
  record["ax"] = opt(sources.ax);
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

  if (!sources.code) queue_text_reading(store, id);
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
