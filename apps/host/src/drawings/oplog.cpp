#include "drawings/oplog.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "drawings/documents.hpp"
#include "drawings/pictures.hpp"
#include "hub/hub.hpp"
#include "surface/drawing_notes.hpp"

namespace orvane::drawings {

namespace slots {
wiring::Slot<SceneOpsSink> recording_scene_ops{"drawings.recording_scene_ops"};
}

namespace {

std::uint64_t unix_ms_now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool present(const json::Value& fields, const char* key) {
  auto it = fields.find(key);
  return it != fields.end() && !it->is_null();
}

bool names_picture(const json::Value& op) {
  static const json::Value::json_pointer kBlob("/fields/geometry/blob");
  try {
    return op.contains(kBlob);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::uint64_t fresh_epoch() {
  const std::uint64_t now = unix_ms_now();
  return now == 0 ? 1 : now;
}

void index_draw_ops(DrawOpLog& log, const std::vector<json::Value>& ops) {
  for (const auto& op : ops) {
    if (!op.is_object()) continue;
    auto kind = op.find("kind");
    if (kind != op.end() && kind->is_string() && kind->get_ref<const std::string&>() == "frame") {
      continue;
    }
    auto id = op.find("id");
    auto fields = op.find("fields");
    if (id == op.end() || !id->is_string() || fields == op.end()) continue;
    ShapeIndexEntry& e = log.shapes[id->get<std::string>()];
    if (!fields->is_object()) continue;
    if (present(*fields, "type")) e.has_type = true;
    if (present(*fields, "geometry")) e.has_geometry = true;
    if (present(*fields, "z")) e.has_z = true;
    if (auto d = fields->find("deleted"); d != fields->end() && d->is_boolean()) {
      e.deleted = d->get<bool>();
    }
    if (present(*fields, "geometry")) {
      e.picture.reset();
      const json::Value& g = (*fields)["geometry"];
      if (!g.is_object()) continue;
      auto blob = g.find("blob");
      if (blob == g.end() || !blob->is_object()) continue;
      auto hash = blob->find("hash");
      if (hash == blob->end() || !hash->is_string() || !is_content_hash(hash->get<std::string>())) {
        continue;
      }
      std::string type = "application/octet-stream";
      if (auto t = blob->find("type"); t != blob->end() && t->is_string()) {
        const auto& text = t->get_ref<const std::string&>();
        if (!text.empty() && text.size() <= 128) type = text;
      }
      e.picture = PictureRef{hash->get<std::string>(), std::move(type)};
    }
  }
}

OpsSince DrawOpLogs::drawing_ops_since(std::string_view source, std::optional<std::uint64_t> epoch,
                                       std::uint64_t have) {
  std::lock_guard lock(mu_);
  auto it = logs_.find(source);
  if (it == logs_.end()) {
    DrawOpLog fresh;
    fresh.epoch = fresh_epoch();
    it = logs_.emplace(std::string(source), std::move(fresh)).first;
  }
  const DrawOpLog& log = it->second;
  std::uint64_t start = 0;
  if (epoch && *epoch == log.epoch) start = std::min<std::uint64_t>(have, log.ops.size());
  return {log.epoch, start,
          std::vector<json::Value>(log.ops.begin() + static_cast<std::ptrdiff_t>(start),
                                   log.ops.end())};
}

std::optional<OpLogMark> DrawOpLogs::emit_draw_ops(std::string_view source,
                                                   const json::Value& ops) {
  if (!ops.is_array()) return std::nullopt;
  std::vector<json::Value> added(ops.begin(), ops.end());
  OpLogMark mark;
  {
    std::lock_guard lock(mu_);
    auto it = logs_.find(source);
    if (it == logs_.end()) {
      DrawOpLog fresh;
      fresh.epoch = fresh_epoch();
      it = logs_.emplace(std::string(source), std::move(fresh)).first;
    }
    DrawOpLog& log = it->second;
    mark.count = log.ops.size();
    log.ops.insert(log.ops.end(), added.begin(), added.end());
    index_draw_ops(log, added);
    mark.epoch = log.epoch;
  }
  mark_drawing_unsaved(source);
  const std::string id(source);
  if (auto record = slots::recording_scene_ops.get()) record(id, ops);
  const bool pictures = std::any_of(added.begin(), added.end(), names_picture);
  announce(id, OpsSince{mark.epoch, mark.count, std::move(added)});
  if (pictures || drawing_offers_standing(hub_)) sync_drawing_pictures(hub_);
  return mark;
}

void DrawOpLogs::announce(const std::string& source, const OpsSince& since) {
  json::Value ops = json::Value::array();
  for (const auto& op : since.ops) ops.push_back(op);
  json::Value message = json::Value::object();
  message["type"] = "draw-ops";
  message["source"] = source;
  message["epoch"] = since.epoch;
  message["base"] = since.base;
  message["ops"] = ops;
  hub_.send_draw_frame(source, std::move(message));
  PageSender sender;
  {
    std::lock_guard lock(sender_mu_);
    sender = sender_;
  }
  if (sender && hub_.can_emit()) {
    json::Value payload = json::Value::object();
    payload["epoch"] = since.epoch;
    payload["base"] = since.base;
    payload["ops"] = std::move(ops);
    sender("overlay:" + source, "overlay:ops", payload);
  }
}

std::vector<std::string> DrawOpLogs::clear_all_drawings() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    const std::uint64_t now = unix_ms_now();
    for (auto& [id, log] : logs_) {
      ids.push_back(id);
      log.epoch = std::max(now, log.epoch + 1);
      log.ops.clear();
      log.shapes.clear();
    }
  }
  std::sort(ids.begin(), ids.end());
  hub_.area<surface::SourceDrawingNotes>().clear_all_has_drawing();
  for (const auto& id : ids) mark_drawing_unsaved(id);
  for (const auto& id : ids) announce(id, drawing_ops_since(id, std::nullopt, 0));
  sync_drawing_pictures(hub_);
  return ids;
}

void DrawOpLogs::restore_draw_oplog(std::string_view source, std::uint64_t epoch,
                                    std::vector<json::Value> ops) {
  std::lock_guard lock(mu_);
  if (logs_.find(source) != logs_.end()) return;
  DrawOpLog log;
  log.epoch = epoch;
  index_draw_ops(log, ops);
  log.ops = std::move(ops);
  logs_.emplace(std::string(source), std::move(log));
}

std::optional<OpLogSnapshot> DrawOpLogs::draw_oplog_snapshot(std::string_view source) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(source);
  if (it == logs_.end()) return std::nullopt;
  return OpLogSnapshot{it->second.epoch, it->second.ops};
}

std::optional<OpLogMark> DrawOpLogs::draw_oplog_mark(std::string_view source) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(source);
  if (it == logs_.end()) return std::nullopt;
  return OpLogMark{it->second.epoch, it->second.ops.size()};
}

std::vector<json::Value> DrawOpLogs::source_draw_ops(std::string_view source) const {
  std::lock_guard lock(mu_);
  auto it = logs_.find(source);
  return it == logs_.end() ? std::vector<json::Value>{} : it->second.ops;
}

std::vector<std::string> DrawOpLogs::draw_oplog_sources() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, log] : logs_) ids.push_back(id);
  return ids;
}

bool DrawOpLogs::any_live_shape() const {
  std::lock_guard lock(mu_);
  for (const auto& [id, log] : logs_) {
    for (const auto& [shape, entry] : log.shapes) {
      if (entry.live()) return true;
    }
  }
  return false;
}

std::vector<PictureRef> DrawOpLogs::live_picture_refs() const {
  std::lock_guard lock(mu_);
  std::vector<PictureRef> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& [id, log] : logs_) {
    for (const auto& [shape, entry] : log.shapes) {
      if (entry.live() && entry.picture && seen.insert(entry.picture->hash).second) {
        out.push_back(*entry.picture);
      }
    }
  }
  return out;
}

void DrawOpLogs::mark_drawing_unsaved(std::string_view source) {
  std::lock_guard lock(unsaved_mu_);
  unsaved_.emplace(source);
}

std::vector<std::string> DrawOpLogs::take_unsaved_drawings() {
  std::lock_guard lock(unsaved_mu_);
  std::vector<std::string> out(unsaved_.begin(), unsaved_.end());
  unsaved_.clear();
  return out;
}

void DrawOpLogs::set_page_sender(PageSender sender) {
  std::lock_guard lock(sender_mu_);
  sender_ = std::move(sender);
}

}  // namespace orvane::drawings
