#include "captures/manifest.hpp"

#include "orvane/base/text.hpp"

#include <nlohmann/json.hpp>

#include "captures/library_fs.hpp"
#include "captures/store.hpp"
#include "captures/text.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::captures {

namespace {
constexpr std::string_view kManifestLog = "orvane::captures::store";
constexpr std::string_view kCapturerKinds[] = {"agent", "client"};
}  // namespace

json::Value to_json(const CapturedBy& v) {
  json::Value o = json::Value::object();
  o["kind"] = v.kind == CapturerKind::agent ? "agent" : "client";
  o["name"] = v.name;
  return o;
}

json::Value to_json(const Manifest& m) {
  json::Value o = json::Value::object();
  o["schema"] = m.schema;
  o["title"] = m.title;
  o["created"] = m.created;
  o["app_version"] = m.app_version;
  if (m.archived) o["archived"] = *m.archived;
  if (m.backed_up) o["backed_up"] = *m.backed_up;
  if (m.app) o["app"] = *m.app;
  if (m.window_title) o["window_title"] = *m.window_title;
  if (m.url) o["url"] = *m.url;
  if (m.guessed) o["guessed"] = to_json(*m.guessed);
  if (m.canvas) o["canvas"] = true;
  if (m.code) o["code"] = true;
  if (m.framed) o["framed"] = true;
  if (m.captured_by) o["captured_by"] = to_json(*m.captured_by);
  if (m.dropped_frames)
    o["dropped_frames"] = json::Value{{"count", m.dropped_frames->count},
                                      {"why", m.dropped_frames->why}};
  return o;
}

Status read_json(json::Reader& r, CapturedBy& out) {
  return r.read_record("struct CapturedBy", {json::Field{"kind", json::Presence::Required, false,
                                                         [](json::Reader& r, void* t) -> Status {
                                                           return json::read_enum(
                                                               r, *static_cast<CapturerKind*>(t),
                                                               kCapturerKinds);
                                                         },
                                                         &out.kind},
                                             json::required("name", out.name)});
}

Status read_json(json::Reader& r, DroppedFrames& out) {
  return r.read_record("struct DroppedFrames",
                       {json::required("count", out.count), json::required("why", out.why)});
}

Status read_json(json::Reader& r, Manifest& m) {
  return r.read_record(
      "struct Manifest",
      {json::required("schema", m.schema), json::defaulted("title", m.title),
       json::defaulted("created", m.created), json::defaulted("app_version", m.app_version),
       json::optional("archived", m.archived), json::optional("backed_up", m.backed_up),
       json::optional("app", m.app), json::optional("window_title", m.window_title),
       json::optional("url", m.url), json::optional("guessed", m.guessed),
       json::defaulted("canvas", m.canvas), json::defaulted("code", m.code),
       json::defaulted("framed", m.framed), json::optional("captured_by", m.captured_by),
       json::optional("dropped_frames", m.dropped_frames)});
}

std::optional<Manifest> read_capture_manifest(const fs::path& dir) {
  auto bytes = files::read(dir / "manifest.json");
  if (!bytes.ok()) return std::nullopt;
  auto m = json::decode_text<Manifest>(*bytes);
  if (!m.ok()) return std::nullopt;
  return std::move(*m);
}

Status write_capture_manifest(const fs::path& dir, const Manifest& manifest) {
  return base::write_file_atomic(dir / "manifest.json", json::write_pretty(to_json(manifest)));
}

Manifest build_manifest(const CaptureStore& store, const CaptureMeta& meta) {
  Manifest m;
  m.created = base::rfc3339(meta.capture_time);
  m.app_version = store.app_version();
  if (meta.archived_at_save) m.archived = base::now_rfc3339();
  m.app = meta.app;
  m.window_title = meta.window_title;
  m.url = meta.url;
  m.captured_by = meta.captured_by;
  m.dropped_frames = meta.dropped_frames;
  m.canvas = meta.kind == CaptureKind::canvas;
  m.code = meta.kind == CaptureKind::code;
  return m;
}

Manifest manifest_or_default(const CaptureStore& store, const fs::path& dir) {
  if (auto m = read_capture_manifest(dir)) return std::move(*m);
  Manifest m;
  if (auto born = files::creation_time(dir)) m.created = base::rfc3339(*born);
  m.app_version = store.app_version();
  return m;
}

void stamp_manifest_framing(const fs::path& dir, bool framed) {
  auto m = read_capture_manifest(dir);
  if (!m || m->framed == framed) return;
  m->framed = framed;
  if (auto st = write_capture_manifest(dir, *m); !st.ok()) {
    log::warn(kManifestLog, "manifest not stamped with its framing: {}", st.error_text());
  }
}

Status set_capture_title(const CaptureStore& store, std::string_view id, std::string_view title) {
  ORVANE_ASSIGN(fs::path dir, capture_dir_path(store, id));
  Manifest m = manifest_or_default(store, dir);
  m.title = text::trim_unicode_space(base::clean_label(title, kCaptureTitleChars));
  return write_capture_manifest(dir, m);
}

Status set_capture_guess(const CaptureStore& store, std::string_view id,
                         const std::optional<Insight>& guess) {
  ORVANE_ASSIGN(fs::path dir, capture_dir_path(store, id));
  Manifest m = manifest_or_default(store, dir);
  m.guessed = guess;
  return write_capture_manifest(dir, m);
}

std::optional<Insight> read_capture_guess(const CaptureStore& store, std::string_view id) {
  auto dir = capture_dir_path(store, id);
  if (!dir.ok()) return std::nullopt;
  auto m = read_capture_manifest(*dir);
  if (!m) return std::nullopt;
  return m->guessed;
}

}  // namespace orvane::captures
