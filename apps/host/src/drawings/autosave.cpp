#include "drawings/autosave.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "drawings/documents.hpp"
#include "drawings/requests.hpp"
#include "drawings/store.hpp"
#include "hub/backends.hpp"
#include "hub/hub.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"

namespace orvane::drawings {

namespace {

constexpr std::string_view kAutosaveLog = "orvane::drawings";
constexpr std::string_view kSessionSuffix = ".session.json";

struct ReadLog {
  std::string source;
  std::uint64_t epoch;
  std::vector<json::Value> ops;
};

std::optional<ReadLog> read_drawlog(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  const json::Value& doc = *v;
  auto format = doc.find("format");
  auto source = doc.find("source");
  auto epoch = doc.find("epoch");
  auto ops = doc.find("ops");
  if (format == doc.end() || !format->is_string() || *format != kDrawlogFormat) return std::nullopt;
  if (source == doc.end() || !source->is_string()) return std::nullopt;
  // Integers without fraction or exponent only: the reader keeps them apart from floats.
  if (epoch == doc.end() || !epoch->is_number_unsigned()) return std::nullopt;
  if (ops == doc.end() || !ops->is_array()) return std::nullopt;
  return ReadLog{source->get<std::string>(), epoch->get<std::uint64_t>(),
                 std::vector<json::Value>(ops->begin(), ops->end())};
}

}  // namespace

void restore_drawing_oplogs(hub::Hub& hub, const DrawingStore& store) {
  auto dir = store.drawing_log_dir();
  if (!dir.ok()) return;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  for (const auto& path : entries) {
    // Each display's log is "<stem>.json"; a write that a kill cut short leaves its
    // temporary file beside it (".<stem>.json.tmp-..."), which is no log of a display.
    if (path.extension() != ".json" || !fs::is_regular_file(path, ec)) continue;
    auto text = base::read_file(path);
    if (!text.ok()) continue;
    auto log = read_drawlog(*text);
    if (!log) {
      log::warn(kAutosaveLog, "drawings: {} is not a drawlog file; skipping", path.string());
      continue;
    }
    const std::size_t n = log->ops.size();
    hub.area<DrawOpLogs>().restore_draw_oplog(log->source, log->epoch, std::move(log->ops));
    log::info(kAutosaveLog, "drawings: restored {}'s drawing ({} ops)", log->source, n);
  }
}

void rotate_drawing_autosaves(const DrawingStore& store) {
  auto dir = store.drawing_autosave_dir();
  std::error_code ec;
  if (!dir.ok()) {
    log::warn(kAutosaveLog, "drawings: could not rotate autosaves: {}", dir.error().text());
    return;
  }
  fs::directory_iterator it(*dir, ec);
  if (ec) {
    log::warn(kAutosaveLog, "drawings: could not rotate autosaves: {}", ec.message());
    return;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  for (const auto& name : names) {
    if (name.size() < kSessionSuffix.size() ||
        name.compare(name.size() - kSessionSuffix.size(), kSessionSuffix.size(), kSessionSuffix) !=
            0) {
      continue;
    }
    const std::string target = name.substr(0, name.size() - kSessionSuffix.size()) + ".json";
    fs::rename(*dir / name, *dir / target, ec);
    if (ec) log::warn(kAutosaveLog, "drawings: could not rotate {}: {}", name, ec.message());
  }
}

Result<std::optional<OpLogMark>> persist_drawing_oplog(hub::Hub& hub, const DrawingStore& store,
                                                       const std::string& source) {
  auto snapshot = hub.area<DrawOpLogs>().draw_oplog_snapshot(source);
  if (!snapshot) return std::optional<OpLogMark>{};
  ORVANE_ASSIGN(fs::path dir, store.drawing_log_dir());
  const fs::path file = dir / (drawing_file_stem(source) + ".json");
  if (snapshot->ops.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return std::optional<OpLogMark>(OpLogMark{snapshot->epoch, 0});
  }
  const std::size_t n = snapshot->ops.size();
  json::Value record = json::Value::object();
  record["format"] = kDrawlogFormat;
  record["source"] = source;
  record["epoch"] = snapshot->epoch;
  json::Value ops = json::Value::array();
  for (auto& op : snapshot->ops) ops.push_back(std::move(op));
  record["ops"] = std::move(ops);
  ORVANE_TRY(base::write_file_atomically(file, json::write(record)));
  log::debug(kAutosaveLog, "drawings: persisted {}'s op log ({} ops)", source, n);
  return std::optional<OpLogMark>(OpLogMark{snapshot->epoch, n});
}

Status autosave_drawing(hub::Hub& hub, const DrawingStore& store, const std::string& source) {
  auto& logs = hub.area<DrawOpLogs>();
  std::optional<json::Value> doc;
  if (store.requests() != nullptr) doc = store.requests()->request_overlay_document(source);
  if (!doc) {
    logs.mark_drawing_unsaved(source);
    return {};
  }
  const std::size_t live = count_live_shapes(*doc);
  if (live == 0) {
    // A drawing cleared to nothing (no ops left) takes its session autosave with it, so
    // cleared ink never comes back as the last session's. Deleted shapes whose ops remain
    // keep the earlier autosave.
    auto mark = logs.draw_oplog_mark(source);
    if (mark && mark->count == 0) {
      if (auto path = store.session_autosave_path(source); path.ok()) {
        std::error_code ec;
        fs::remove(*path, ec);
      }
      log::debug(kAutosaveLog, "drawings: {} was cleared, dropping its autosave", source);
      return {};
    }
    log::debug(kAutosaveLog, "drawings: {} is empty, keeping the previous autosave", source);
    return {};
  }
  stamp_saved_at(*doc);
  ORVANE_ASSIGN(fs::path assets, store.drawing_assets_dir());
  std::optional<fs::path> blobs;
  if (auto link = hub.blob_store()) blobs = link->folder();
  ORVANE_TRY(extract_document_assets(*doc, assets, blobs));
  ORVANE_ASSIGN(fs::path path, store.session_autosave_path(source));
  ORVANE_TRY(base::write_file_atomically(path, json::write(*doc)));
  log::debug(kAutosaveLog, "drawings: autosaved {} ({} shapes)", source, live);
  return {};
}

std::optional<OpLogMark> DrawingAutosave::persist_if_changed(hub::Hub& hub,
                                                             const std::string& source) {
  const auto version = hub.area<DrawOpLogs>().draw_oplog_mark(source);
  if (!version) return std::nullopt;
  auto known = remembered_.find(source);
  if (known != remembered_.end() && known->second == *version) return version;
  auto written = persist_drawing_oplog(hub, *store_, source);
  if (!written.ok()) {
    log::warn(kAutosaveLog, "drawings: persisting {}'s op log failed: {}", source,
              written.error().text());
    return std::nullopt;
  }
  if (*written) remembered_[source] = **written;
  return version;
}

bool DrawingAutosave::run_pass() {
  auto hub = hub_ ? hub_() : nullptr;
  if (!hub) return false;
  auto& logs = hub->area<DrawOpLogs>();
  for (const std::string& source : logs.take_unsaved_drawings()) {
    (void)persist_if_changed(*hub, source);
    if (Status saved = autosave_drawing(*hub, *store_, source); !saved.ok()) {
      log::warn(kAutosaveLog, "autosave {} failed: {}", source, saved.error().text());
    }
  }
  return true;
}

bool DrawingAutosave::final_pass() {
  auto hub = hub_ ? hub_() : nullptr;
  if (!hub) return false;
  auto& logs = hub->area<DrawOpLogs>();
  for (const std::string& source : logs.take_unsaved_drawings()) {
    const auto version = persist_if_changed(*hub, source);
    if (version && version->count == 0) {
      if (auto path = store_->session_autosave_path(source); path.ok()) {
        std::error_code ec;
        fs::remove(*path, ec);
      }
    }
  }
  return true;
}

base::OwnedThread start_drawing_autosave(std::function<std::shared_ptr<hub::Hub>()> hub,
                                         std::shared_ptr<const DrawingStore> store,
                                         std::chrono::milliseconds period) {
  rotate_drawing_autosaves(*store);
  auto pass = std::make_shared<DrawingAutosave>(std::move(hub), std::move(store));
  try {
    return base::OwnedThread("draw-autosave", [pass, period](const base::CancelToken& stop) {
      while (!stop.wait_for(period)) (void)pass->run_pass();
      (void)pass->final_pass();
    });
  } catch (const std::exception& e) {
    log::error(kAutosaveLog, "autosave: spawn failed: {}", e.what());
    return {};
  }
}

}  // namespace orvane::drawings
