#include "capture_editor/play.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "captures/channel_wav.hpp"
#include "captures/listing.hpp"
#include "captures/media.hpp"
#include "captures/store.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::capture_edit {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kPlayLog = "orvane::capture_edit::play";

constexpr std::array<const char*, 12> kPlayKeys = {"channels", "marksOn", "pointer",   "crop",
                                                   "trim",     "framing", "camera",    "speeds",
                                                   "textOff",  "uiOff",   "speechOff", "savedAt"};

Status play_type_error(const Value& v, std::string_view key, std::string_view expected) {
  return fail(ErrorKind::invalid_input, "field `" + std::string(key) +
                                            "`: invalid type: " + std::string(v.type_name()) +
                                            ", expected " + std::string(expected));
}

// A small record from an object by key or an array by position; `keys` all required
// unless a default is given through `optional`.
Result<std::vector<const Value*>> play_fields(const Value& v, std::string_view name,
                                              const std::vector<const char*>& keys,
                                              std::size_t required) {
  std::vector<const Value*> out(keys.size(), nullptr);
  if (v.is_object()) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (auto it = v.find(keys[i]); it != v.end()) out[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() > keys.size())
      return fail(ErrorKind::invalid_input,
                  "invalid length " + std::to_string(v.size()) + ", expected " + std::string(name));
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = &v[i];
  } else {
    return fail(ErrorKind::invalid_input,
                "invalid type: " + std::string(v.type_name()) + ", expected " + std::string(name));
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr)
      return fail(ErrorKind::invalid_input, "missing field `" + std::string(keys[i]) + "`");
  }
  return out;
}

Result<double> play_number(const Value* v, std::string_view key) {
  if (!v->is_number()) return play_type_error(*v, key, "a number").error();
  return v->get<double>();
}
Result<bool> play_bool(const Value* v, std::string_view key) {
  if (!v->is_boolean()) return play_type_error(*v, key, "a boolean").error();
  return v->get<bool>();
}
Result<std::string> play_string(const Value* v, std::string_view key) {
  if (!v->is_string()) return play_type_error(*v, key, "a string").error();
  return v->get<std::string>();
}

Result<PointerSkin> read_skin(const Value& v) {
  ORVANE_ASSIGN(auto f,
                play_fields(v, "struct CursorStyle", {"off", "texture", "size", "opacity"}, 0));
  PointerSkin s;
  if (f[0]) {
    ORVANE_ASSIGN(s.off, play_bool(f[0], "off"));
  }
  if (f[1]) {
    ORVANE_ASSIGN(s.texture, play_string(f[1], "texture"));
  }
  if (f[2]) {
    ORVANE_ASSIGN(s.size, play_number(f[2], "size"));
  }
  if (f[3]) {
    ORVANE_ASSIGN(s.opacity, play_number(f[3], "opacity"));
  }
  return s;
}
Result<Trim> read_trim(const Value& v) {
  ORVANE_ASSIGN(auto f, play_fields(v, "struct Trim", {"startSecs", "endSecs"}, 2));
  Trim t;
  ORVANE_ASSIGN(t.start_secs, play_number(f[0], "startSecs"));
  ORVANE_ASSIGN(t.end_secs, play_number(f[1], "endSecs"));
  return t;
}
Result<CameraSpot> read_camera(const Value& v) {
  ORVANE_ASSIGN(auto f, play_fields(v, "struct CameraSpot", {"corner", "size"}, 2));
  CameraSpot c;
  ORVANE_ASSIGN(c.corner, play_string(f[0], "corner"));
  static const std::set<std::string> corners = {"top-left", "top-right", "bottom-left",
                                                "bottom-right"};
  if (!corners.contains(c.corner))
    return fail(ErrorKind::invalid_input, "unknown variant `" + c.corner + "`");
  ORVANE_ASSIGN(double size, play_number(f[1], "size"));
  c.size = static_cast<float>(size);
  return c;
}

Value skin_json(const PointerSkin& s) {
  Value v = Value::object();
  v["off"] = s.off;
  v["texture"] = s.texture;
  v["size"] = s.size;
  v["opacity"] = s.opacity;
  return v;
}

// RFC 3339 UTC with up to nine fraction digits, trailing zeros dropped.
std::string play_stamp() {
  using namespace std::chrono;
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const auto secs = floor<seconds>(now);
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return std::string();
  char buf[40];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return std::string();
  std::string out = buf;
  const auto frac = (now - secs).count();
  if (frac != 0) {
    std::string digits = std::to_string(1000000000 + frac).substr(1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

std::optional<Value> read_json_file(const fs::path& path, std::string_view what) {
  auto text = base::read_file(path);
  if (!text.ok()) return std::nullopt;
  auto v = json::parse(*text);
  if (!v.ok()) {
    log::warn(kPlayLog, "playback: unreadable {} {}: {}", what, path.string(), v.error_text());
    return std::nullopt;
  }
  return std::move(v).value();
}

std::optional<PlaybackEdit> read_play_file(const fs::path& path) {
  auto v = read_json_file(path, "edit");
  if (!v) return std::nullopt;
  auto edit = read_playback_edit(*v);
  if (!edit.ok()) {
    log::warn(kPlayLog, "playback: unreadable edit {}: {}", path.string(), edit.error_text());
    return std::nullopt;
  }
  return std::move(edit).value();
}

Status write_play_file(const fs::path& path, const PlaybackEdit& edit) {
  return base::write_file_atomically(path, json::write_pretty(to_json(edit)));
}

// Removes one key of an object, the last member taking its place.
void remove_moving_last(Value& object, const std::string& key) {
  Value out = Value::object();
  std::vector<std::pair<std::string, Value>> members;
  for (auto it = object.begin(); it != object.end(); ++it)
    members.emplace_back(it.key(), it.value());
  std::size_t at = members.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first == key) at = i;
  }
  if (at == members.size()) return;
  if (at != members.size() - 1) members[at] = std::move(members.back());
  members.pop_back();
  for (auto& [k, v] : members) out[k] = std::move(v);
  object = std::move(out);
}

std::optional<std::string> entry_file(const Value& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("file");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return safe_relative_path(it->get<std::string>());
}

fs::path withheld_path(const captures::CaptureStore& store, std::string_view id,
                       std::string_view track) {
  return store.root() / ".sources" /
         (std::string(id) + ".withheld-" + std::string(track) + ".json");
}

}  // namespace

std::optional<std::string> safe_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/' || text.find('\\') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    // An empty part is a doubled or trailing slash, which names nothing new.
    if (part == "." || part == ".." || (part.size() >= 2 && part[1] == ':')) return std::nullopt;
    start = end + 1;
  }
  return std::string(text);
}

Result<PlaybackEdit> read_playback_edit(const Value& v) {
  std::vector<const Value*> f(kPlayKeys.size(), nullptr);
  if (v.is_object()) {
    for (std::size_t i = 0; i < kPlayKeys.size(); ++i) {
      if (auto it = v.find(kPlayKeys[i]); it != v.end()) f[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() > kPlayKeys.size())
      return fail(ErrorKind::invalid_input,
                  "invalid length " + std::to_string(v.size()) + ", expected struct PlaybackEdit");
    for (std::size_t i = 0; i < v.size(); ++i) f[i] = &v[i];
  } else {
    return fail(ErrorKind::invalid_input,
                "invalid type: " + std::string(v.type_name()) + ", expected struct PlaybackEdit");
  }
  const auto given = [&](std::size_t i) { return f[i] != nullptr && !f[i]->is_null(); };
  PlaybackEdit e;
  if (f[0]) {
    auto channels = json::decode_value<ChannelMap>(*f[0]);
    if (!channels.ok()) return channels.error().context("field `channels`");
    e.channels = std::move(*channels);
  }
  if (f[1]) {
    ORVANE_ASSIGN(e.marks_on, play_bool(f[1], "marksOn"));
  }
  if (given(2)) {
    auto s = read_skin(*f[2]);
    if (!s.ok()) return s.error().context("field `pointer`");
    e.pointer = *s;
  }
  if (given(3)) {
    auto c = json::decode_value<Region>(*f[3]);
    if (!c.ok()) return c.error().context("field `crop`");
    e.crop = *c;
  }
  if (given(4)) {
    auto t = read_trim(*f[4]);
    if (!t.ok()) return t.error().context("field `trim`");
    e.trim = *t;
  }
  if (given(5)) {
    auto fr = json::decode_value<Framing>(*f[5]);
    if (!fr.ok()) return fr.error().context("field `framing`");
    e.framing = std::move(*fr);
  }
  if (given(6)) {
    auto c = read_camera(*f[6]);
    if (!c.ok()) return c.error().context("field `camera`");
    e.camera = *c;
  }
  if (given(7)) {
    auto s = json::decode_value<std::vector<SpeedSpan>>(*f[7]);
    if (!s.ok()) return s.error().context("field `speeds`");
    e.speeds = std::move(*s);
  }
  if (f[8]) {
    ORVANE_ASSIGN(e.text_off, play_bool(f[8], "textOff"));
  }
  if (f[9]) {
    ORVANE_ASSIGN(e.ui_off, play_bool(f[9], "uiOff"));
  }
  if (f[10]) {
    ORVANE_ASSIGN(e.speech_off, play_bool(f[10], "speechOff"));
  }
  if (f[11]) {
    ORVANE_ASSIGN(e.saved_at, play_string(f[11], "savedAt"));
  }
  return e;
}

Value to_json(const PointerSkin& skin) {
  return skin_json(skin);
}

Value to_json(const PlaybackEdit& e) {
  Value v = Value::object();
  Value channels = Value::object();
  for (const auto& [name, c] : e.channels) {
    Value one = Value::object();
    one["on"] = c.on;
    one["level"] = c.level;
    channels[name] = std::move(one);
  }
  v["channels"] = std::move(channels);
  v["marksOn"] = e.marks_on;
  v["pointer"] = e.pointer ? skin_json(*e.pointer) : Value();
  v["crop"] = e.crop ? to_json(*e.crop) : Value();
  if (e.trim) {
    Value t = Value::object();
    t["startSecs"] = e.trim->start_secs;
    t["endSecs"] = e.trim->end_secs;
    v["trim"] = std::move(t);
  } else {
    v["trim"] = Value();
  }
  v["framing"] = e.framing ? to_json(*e.framing) : Value();
  if (e.camera) {
    Value c = Value::object();
    c["corner"] = e.camera->corner;
    c["size"] = static_cast<double>(e.camera->size);
    v["camera"] = std::move(c);
  } else {
    v["camera"] = Value();
  }
  if (e.speeds) {
    Value s = Value::array();
    for (const auto& span : *e.speeds) s.push_back(to_json(span));
    v["speeds"] = std::move(s);
  } else {
    v["speeds"] = Value();
  }
  v["textOff"] = e.text_off;
  v["uiOff"] = e.ui_off;
  v["speechOff"] = e.speech_off;
  v["savedAt"] = e.saved_at;
  return v;
}

void drop_whole_trim(PlaybackEdit& edit, std::optional<double> duration) {
  const double d = duration.value_or(0);
  if (edit.trim && d > 0 && edit.trim->start_secs <= 0 && edit.trim->end_secs >= d)
    edit.trim.reset();
}

bool edit_needs_export(const PlaybackEdit& a, const PlaybackEdit& b) {
  std::set<std::string> names;
  for (const auto& [n, _] : a.channels) names.insert(n);
  for (const auto& [n, _] : b.channels) names.insert(n);
  for (const auto& n : names) {
    if (n == "timelapse") continue;
    const auto choice = [&](const PlaybackEdit& e) {
      auto it = e.channels.find(n);
      return it == e.channels.end() ? ChannelChoice{true, 1.0} : it->second;
    };
    if (choice(a) != choice(b)) return true;
  }
  if (a.marks_on != b.marks_on || a.pointer != b.pointer ||
      a.crop.has_value() != b.crop.has_value())
    return true;
  if (a.crop && (a.crop->x != b.crop->x || a.crop->y != b.crop->y ||
                 a.crop->width != b.crop->width || a.crop->height != b.crop->height))
    return true;
  if (a.trim != b.trim || a.camera != b.camera) return true;
  if (a.framing.has_value() != b.framing.has_value()) return true;
  if (a.framing && (json::write(a.framing->spec) != json::write(b.framing->spec) ||
                    a.framing->placement != b.framing->placement))
    return true;
  return false;
}

PlaybackEdit read_play_document(const captures::CaptureStore& store, std::string_view id_text) {
  auto id = captures::CaptureId::parse(id_text);
  if (!id.ok()) return PlaybackEdit{};
  PlaybackEdit edit =
      read_play_file(captures::play_document_path(store, *id)).value_or(PlaybackEdit{});
  std::optional<double> duration;
  if (auto record = captures::get_capture(store, id_text); record.ok())
    duration = record->duration_secs;
  drop_whole_trim(edit, duration);
  return edit;
}

Status save_play_draft(const captures::CaptureStore& store, std::string_view id_text,
                       PlaybackEdit edit) {
  ORVANE_ASSIGN(captures::CaptureId id, captures::CaptureId::parse(id_text));
  std::error_code ec;
  fs::create_directories(store.root() / ".sources", ec);
  if (ec) return fail(ec.message());
  edit.saved_at = play_stamp();
  return write_play_file(captures::play_draft_path(store, id), edit);
}

Result<bool> save_play_document(const captures::CaptureStore& store, std::string_view id_text,
                                PlaybackEdit edit) {
  ORVANE_ASSIGN(captures::CaptureRecord record, captures::get_capture(store, id_text));
  if (record.media_type != captures::MediaType::video)
    return fail("capture " + std::string(id_text) + " is not a recording");
  ORVANE_ASSIGN(captures::CaptureId id, captures::CaptureId::parse(id_text));
  drop_whole_trim(edit, record.duration_secs);
  const PlaybackEdit before = read_play_document(store, id_text);
  const fs::path sources = store.root() / ".sources";
  std::error_code ec;
  fs::create_directories(sources, ec);
  if (ec) return fail(ec.message());
  edit.saved_at = play_stamp();
  ORVANE_TRY(write_play_file(captures::play_document_path(store, id), edit));
  fs::remove(captures::play_draft_path(store, id), ec);

  ORVANE_ASSIGN(captures::CaptureRecord again, captures::get_capture(store, id_text));
  const fs::path dir = again.dir;
  const auto sidecar_path = captures::annot_sidecar_path(store, id_text);
  std::optional<Value> sidecar =
      sidecar_path ? read_json_file(*sidecar_path, "sidecar") : std::nullopt;
  if (!sidecar || !sidecar->is_object() || !sidecar->contains("tracks") ||
      !(*sidecar)["tracks"].is_object())
    return edit_needs_export(before, edit);

  Value& tracks = (*sidecar)["tracks"];
  bool changed = false;
  std::vector<fs::path> to_remove;
  const std::array<std::pair<const char*, bool>, 3> switches = {
      std::pair{"text", edit.text_off}, std::pair{"ui", edit.ui_off},
      std::pair{"transcript", edit.speech_off}};
  for (const auto& [track, off] : switches) {
    const fs::path held = withheld_path(store, id.str(), track);
    if (off) {
      if (!tracks.contains(track)) continue;
      Value entry = tracks[track];
      Value payload;
      const std::optional<std::string> file = entry_file(entry);
      if (file) {
        if (auto text = base::read_file(dir / *file); text.ok()) {
          if (auto v = json::parse(*text); v.ok()) payload = std::move(*v);
        }
      }
      Value withheld = Value::object();
      withheld["entry"] = entry;
      withheld["payload"] = std::move(payload);
      ORVANE_TRY(base::write_file_atomically(held, json::write_pretty(withheld)));
      remove_moving_last(tracks, track);
      changed = true;
      if (file) to_remove.push_back(dir / *file);
    } else {
      auto withheld = read_json_file(held, "withheld");
      if (!withheld || !withheld->is_object() || !withheld->contains("entry")) continue;
      if (tracks.contains(track)) {
        to_remove.push_back(held);
        continue;
      }
      const Value& entry = (*withheld)["entry"];
      if (const std::optional<std::string> file = entry_file(entry)) {
        const fs::path data = dir / *file;
        fs::create_directories(data.parent_path(), ec);
        if (ec) return fail(ec.message());
        const Value payload = withheld->contains("payload") ? (*withheld)["payload"] : Value();
        ORVANE_TRY(base::write_file_atomically(data, json::write(payload)));
      }
      tracks[track] = entry;
      changed = true;
      to_remove.push_back(held);
    }
  }
  if (changed) ORVANE_TRY(base::write_file_atomically(*sidecar_path, json::write_pretty(*sidecar)));
  for (const auto& p : to_remove) fs::remove(p, ec);
  return edit_needs_export(before, edit);
}

Status forget_ui_track(const captures::CaptureStore& store, std::string_view id_text) {
  std::error_code ec;
  if (auto id = captures::CaptureId::parse(id_text); id.ok()) {
    fs::remove(withheld_path(store, id->str(), "ui"), ec);
  }
  ORVANE_ASSIGN(captures::CaptureRecord record, captures::get_capture(store, id_text));
  const auto sidecar_path = captures::annot_sidecar_path(store, id_text);
  std::optional<Value> sidecar =
      sidecar_path ? read_json_file(*sidecar_path, "sidecar") : std::nullopt;
  if (!sidecar || !sidecar->is_object() || !sidecar->contains("tracks")) return {};
  Value& tracks = (*sidecar)["tracks"];
  if (!tracks.is_object() || !tracks.contains("ui")) return {};
  const std::optional<std::string> file = entry_file(tracks["ui"]);
  remove_moving_last(tracks, "ui");
  ORVANE_TRY(base::write_file_atomically(*sidecar_path, json::write_pretty(*sidecar)));
  if (file) fs::remove(fs::path(record.dir) / *file, ec);
  return {};
}

namespace {

double number_or(const Value& v, double fallback) {
  return v.is_number() ? v.get<double>() : fallback;
}

std::optional<std::uint32_t> whole_u32(const Value& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < 0 || d > 4294967295.0 || d != std::floor(d)) return std::nullopt;
  return static_cast<std::uint32_t>(d);
}

std::uint32_t whole_or_zero(const Value& v) {
  return whole_u32(v).value_or(0);
}

// A capture-relative name joined onto the capture's folder, only when it passes the plain
// name rule and, with its links followed, still lies inside that folder.
std::optional<fs::path> inside_capture(const fs::path& dir, const std::string& text) {
  const auto rel = safe_relative_path(text);
  if (!rel) return std::nullopt;
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::weakly_canonical(root / *rel, ec);
  if (ec) return std::nullopt;
  const auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (r != root.end() || t == target.end()) return std::nullopt;
  return dir / *rel;
}

// The recorded crop when all four of its numbers are there; else null.
Value crop_or_null(const Value& crop) {
  if (!crop.is_object()) return Value();
  for (const char* k : {"x", "y", "width", "height"})
    if (!json::member_or_null(crop, k).is_number()) return Value();
  Value out = Value::object();
  for (const char* k : {"x", "y", "width", "height"}) out[k] = crop[k].get<double>();
  return out;
}

constexpr std::size_t kPeakBuckets = 512;

}  // namespace

Result<std::optional<Value>> load_recording_document(const captures::CaptureStore& store,
                                                     std::string_view id_text) {
  ORVANE_ASSIGN(captures::CaptureRecord record, captures::get_capture(store, id_text));
  if (record.media_type != captures::MediaType::video) return std::optional<Value>();
  ORVANE_ASSIGN(captures::CaptureId id, captures::CaptureId::parse(id_text));
  const fs::path dir = record.dir;
  std::error_code ec;

  const auto sidecar_path = captures::annot_sidecar_path(store, id_text);
  std::optional<Value> read =
      sidecar_path ? read_json_file(*sidecar_path, "sidecar") : std::nullopt;
  const Value sidecar = read && read->is_object() ? *read : Value::object();
  const Value& media = json::member_or_null(sidecar, "media");
  const Value& frame = json::member_or_null(sidecar, "frame");

  // The whole-frame material first; else the capture's own video.
  const fs::path material = captures::source_video_path(store, id);
  bool whole = true;
  fs::path video;
  if (fs::is_regular_file(material, ec)) {
    video = material;
  } else if (!record.path.empty() && fs::is_regular_file(record.path, ec)) {
    video = record.path;
    whole = crop_or_null(json::member_or_null(media, "crop")).is_null();
  } else {
    return std::optional<Value>();
  }

  Value doc = Value::object();
  doc["videoPath"] = video.string();
  doc["videoWhole"] = whole;
  doc["posterPath"] = record.poster ? Value(*record.poster) : Value();
  doc["width"] = whole_u32(json::member_or_null(media, "width")).value_or(record.width.value_or(0));
  doc["height"] =
      whole_u32(json::member_or_null(media, "height")).value_or(record.height.value_or(0));
  const double scale = number_or(json::member_or_null(frame, "scale"), 0);
  doc["scale"] = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  // A stored points scale wins; else the source's display scaling now.
  const Value& stored_points = json::member_or_null(frame, "points_scale");
  const Value& source_of_take = json::member_or_null(media, "source_id");
  doc["pointsScale"] = captures::source_points_scale(
      doc["scale"].get<double>(),
      stored_points.is_number() ? std::optional<double>(stored_points.get<double>()) : std::nullopt,
      source_of_take.is_string() ? source_of_take.get_ref<const std::string&>() : "");
  doc["durationSecs"] =
      number_or(json::member_or_null(media, "duration_secs"), record.duration_secs.value_or(0));
  const Value& source = json::member_or_null(media, "source_id");
  doc["sourceId"] = source.is_string() ? source : Value("");
  const Value& started = json::member_or_null(media, "started_at");
  doc["startedAt"] = started.is_string() ? started : Value("");
  doc["crop"] = crop_or_null(json::member_or_null(media, "crop"));
  const Value& time_map = json::member_or_null(media, "time_map");
  doc["timeMap"] = time_map.is_object() ? time_map : Value::object({{"segments", Value::array()}});

  // The tracks, with the switched-off derived ones offered back, and their data.
  const Value& stored_tracks = json::member_or_null(sidecar, "tracks");
  Value tracks = stored_tracks.is_object() ? stored_tracks : Value::object();
  Value data = Value::object();
  for (auto it = tracks.begin(); it != tracks.end(); ++it) {
    const Value& file = json::member_or_null(it.value(), "file");
    if (!file.is_string()) continue;
    const auto path = inside_capture(dir, file.get<std::string>());
    if (!path) {
      log::warn(kPlayLog, "playback: track {} points outside the capture ({})", it.key(),
                file.get<std::string>());
      continue;
    }
    auto text = base::read_file(*path);
    if (!text.ok()) {
      log::warn(kPlayLog, "playback: track {} not read: {}", it.key(), text.error_text());
      continue;
    }
    auto parsed = json::parse(*text);
    if (!parsed.ok()) {
      log::warn(kPlayLog, "playback: track {} not read: {}", it.key(), parsed.error_text());
      continue;
    }
    Value value = std::move(parsed).value();
    // A scene track names its pictures by capture-relative files: only those inside the
    // capture stay, as absolute paths.
    if (value.is_object() && json::member_or_null(value, "pictures").is_object()) {
      Value kept = Value::object();
      for (auto p = value["pictures"].begin(); p != value["pictures"].end(); ++p) {
        if (!p.value().is_string()) continue;
        if (auto at = inside_capture(dir, p.value().get<std::string>()))
          kept[p.key()] = at->string();
      }
      value["pictures"] = std::move(kept);
    }
    data[it.key()] = std::move(value);
  }
  for (const char* track : {"text", "ui", "transcript"}) {
    if (tracks.contains(track)) continue;
    auto held = read_json_file(withheld_path(store, id.str(), track), "withheld");
    if (!held || !held->is_object() || !held->contains("entry")) continue;
    tracks[track] = (*held)["entry"];
    if (const Value& payload = json::member_or_null(*held, "payload"); !payload.is_null())
      data[track] = payload;
  }
  doc["tracks"] = std::move(tracks);
  doc["trackData"] = std::move(data);

  Value channels = Value::array();
  if (const Value& list = json::member_or_null(media, "audio_channels"); list.is_array()) {
    for (const auto& entry : list) {
      const Value& kind_text = json::member_or_null(entry, "kind");
      if (!kind_text.is_string()) continue;
      const std::string kind = kind_text.get<std::string>();
      if (kind != "system" && kind != "microphone") continue;
      const fs::path path =
          captures::audio_channel_path(store, id,
                                       kind == "system" ? captures::AudioChannelKind::system
                                                        : captures::AudioChannelKind::microphone);
      auto peaks = captures::read_wav_file(path, kPeakBuckets);
      if (!peaks.ok()) {
        log::warn(kPlayLog, "playback: audio channel {} not read: {}", path.string(),
                  peaks.error_text());
        continue;
      }
      Value c = Value::object();
      c["kind"] = kind;
      c["path"] = path.string();
      c["startSecs"] = number_or(json::member_or_null(entry, "start_secs"), 0);
      c["secs"] = peaks->duration_secs;
      Value list_of_peaks = Value::array();
      for (float p : peaks->peaks) list_of_peaks.push_back(static_cast<double>(p));
      c["peaks"] = std::move(list_of_peaks);
      channels.push_back(std::move(c));
    }
  }
  doc["audioChannels"] = std::move(channels);

  Value clips = Value::array();
  if (const Value& list = json::member_or_null(media, "camera_clips"); list.is_array()) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const fs::path path = captures::camera_clip_path(store, id, i);
      if (!fs::is_regular_file(path, ec)) {
        log::warn(kPlayLog, "playback: webcam clip {} is missing", path.string());
        continue;
      }
      const Value& entry = list[i];
      Value c = Value::object();
      c["path"] = path.string();
      c["startSecs"] = number_or(json::member_or_null(entry, "start_secs"), 0);
      c["durationSecs"] = number_or(json::member_or_null(entry, "duration_secs"), 0);
      c["width"] = whole_or_zero(json::member_or_null(entry, "width"));
      c["height"] = whole_or_zero(json::member_or_null(entry, "height"));
      clips.push_back(std::move(c));
    }
  }
  doc["cameraClips"] = std::move(clips);

  std::optional<PlaybackEdit> draft = read_play_file(captures::play_draft_path(store, id));
  doc["edit"] = to_json(draft ? *draft : read_play_document(store, id_text));
  doc["draft"] = draft.has_value();
  return std::optional<Value>(std::move(doc));
}

namespace slots {
wiring::Slot<std::function<void(const std::string& id)>> rerender_recording{
    "capture_edit.rerender_recording"};
}  // namespace slots

Result<std::optional<captures::RecordingExport>> stage_recording_reexport(
    const captures::CaptureStore& store, std::string_view id_text) {
  ORVANE_ASSIGN(captures::CaptureId id, captures::CaptureId::parse(id_text));
  const fs::path dir = store.root() / id.str();
  std::error_code ec;
  const fs::path sources = store.root() / ".sources";
  fs::create_directories(sources, ec);
  if (ec) return fail(ec.message());
  const fs::path material = captures::source_video_path(store, id);
  const fs::path artifact = dir / (id.str() + ".mp4");
  if (!fs::exists(fs::symlink_status(material, ec))) {
    if (!fs::exists(fs::symlink_status(artifact, ec))) {
      return std::optional<captures::RecordingExport>();
    }
    // The top-level video is the only copy: it becomes the material of the new export.
    fs::rename(artifact, material, ec);
    if (ec) {
      return fail(ec.message())
          .context("moving " + artifact.string() + " into " + material.string());
    }
  }
  fs::remove(captures::export_failed_marker_path(store.root(), id), ec);
  fs::remove(artifact, ec);
  return captures::build_recording_export(store, id.str(), material);
}

Status save_playback(const captures::CaptureStore& store, const std::string& id,
                     PlaybackEdit edit) {
  ORVANE_ASSIGN(const bool needs_export, save_play_document(store, id, std::move(edit)));
  if (!needs_export) return {};
  if (const auto rerender = slots::rerender_recording.get()) {
    rerender(id);
  } else {
    log::warn("orvane::capture_edit",
              "playback: {} keeps its video: there is no recording export to apply the edit", id);
  }
  return {};
}

}  // namespace orvane::capture_edit
