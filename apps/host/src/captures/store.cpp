#include "captures/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "captures/archive.hpp"
#include "captures/library_fs.hpp"
#include "captures/staging.hpp"
#include "captures/text.hpp"
#include "hub/backends.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/time.hpp"
#include "orvane/json/value.hpp"

namespace orvane::captures {

namespace {
constexpr std::string_view kStoreLog = "orvane::captures::store";
constexpr std::uint32_t kMaxRetentionDays = 3650;
}  // namespace

struct CaptureStore::Shared {
  ~Shared() {
    if (pending_fd >= 0) ::close(pending_fd);
  }
  // ".pending", held with a shared lock while the store is open, so that another process
  // opening the same library leaves the saves in progress here alone.
  int pending_fd = -1;
  mutable std::shared_mutex naming_mu;
  std::string naming_template{kDefaultNamingTemplate};
  std::atomic<bool> capture_reading{false};
  mutable std::shared_mutex retention_mu;
  RetentionDays retention;
  mutable std::shared_mutex blob_mu;
  std::optional<fs::path> blob_dir;
  std::mutex leftovers_mu;
  std::vector<fs::path> leftovers;
};

CaptureStore::CaptureStore(fs::path root, std::string app_version)
    : root_(std::move(root)),
      app_version_(std::move(app_version)),
      shared_(std::make_shared<Shared>()) {}

Result<CaptureStore> CaptureStore::open(const fs::path& app_data, std::string app_version) {
  fs::path root = app_data / "captures";
  const std::string context = "creating the capture root at " + root.string();
  std::error_code ec;
  fs::create_directories(root / ".backup", ec);
  if (ec) return fail(ec.message()).context(context);
  for (const char* name : {".pending", ".sources"}) {
    fs::create_directories(root / name, ec);
    if (ec) return fail(ec.message());
  }
  // The reserved folders must be folders of the library itself: a link in their place would
  // lead moves, writes and removals out of it.
  for (const char* name : {".backup", ".pending", ".sources"}) {
    if (!files::is_real_dir(root / name)) {
      return fail(std::string(name) + " is a link or a file, not a folder").context(context);
    }
  }
  // Leftovers are only leftovers when no other process has the library open: the one that
  // gets the lock alone clears them, then every store holds it shared for its lifetime.
  const int pending_fd =
      ::open((root / ".pending").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::vector<fs::path> leftovers;
  if (pending_fd >= 0 && ::flock(pending_fd, LOCK_EX | LOCK_NB) == 0) {
    staging::remove_leftovers(root);
    // What is left is files of takes that never reached a save: listed now, before this
    // run starts takes of its own there.
    for (fs::directory_iterator it(root / ".pending", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (files::kind_of(it->path()) == files::Kind::file) leftovers.push_back(it->path());
    }
    std::sort(leftovers.begin(), leftovers.end());
  }
  if (pending_fd >= 0) (void)::flock(pending_fd, LOCK_SH);
  CaptureStore store(std::move(root), std::move(app_version));
  store.shared_->pending_fd = pending_fd;
  store.shared_->leftovers = std::move(leftovers);
  return store;
}

std::vector<fs::path> CaptureStore::take_crash_leftovers() const {
  std::lock_guard lock(shared_->leftovers_mu);
  return std::exchange(shared_->leftovers, {});
}

void CaptureStore::set_naming_template(std::string_view text) const {
  std::unique_lock lock(shared_->naming_mu);
  shared_->naming_template = std::string(text);
}
std::string CaptureStore::naming_template() const {
  std::shared_lock lock(shared_->naming_mu);
  return shared_->naming_template;
}
void CaptureStore::set_retention_days(std::uint32_t archived_days,
                                      std::uint32_t backup_days) const {
  std::unique_lock lock(shared_->retention_mu);
  shared_->retention = {std::min(archived_days, kMaxRetentionDays),
                        std::min(backup_days, kMaxRetentionDays)};
}
RetentionDays CaptureStore::retention_days() const {
  std::shared_lock lock(shared_->retention_mu);
  return shared_->retention;
}
void CaptureStore::set_blob_dir(fs::path dir) const {
  std::unique_lock lock(shared_->blob_mu);
  shared_->blob_dir = std::move(dir);
}
std::optional<fs::path> CaptureStore::blob_dir() const {
  std::shared_lock lock(shared_->blob_mu);
  return shared_->blob_dir;
}
void CaptureStore::set_capture_reading(bool on) const {
  shared_->capture_reading.store(on);
}
bool CaptureStore::capture_reading() const {
  return shared_->capture_reading.load();
}

// ---- resolving ----

Result<std::vector<std::string>> list_capture_names(const CaptureStore& store) {
  std::error_code ec;
  fs::directory_iterator it(store.root(), ec);
  if (ec) return fail(ec.message());
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    if (files::kind_of(it->path()) != files::Kind::dir) continue;
    std::string name = text::lossy_utf8(it->path().filename().native());
    if (is_reserved_name(name)) continue;
    names.push_back(std::move(name));
  }
  if (ec) return fail(ec.message());
  return names;
}

Result<fs::path> capture_dir_path(const CaptureStore& store, std::string_view id) {
  ORVANE_ASSIGN(CaptureId checked, CaptureId::parse(id));
  fs::path dir = store.root() / checked.str();
  if (!files::is_real_dir(dir)) return fail("no such capture: " + checked.str());
  return dir;
}

Result<fs::path> find_capture_dir(const CaptureStore& store, std::string_view id) {
  ORVANE_ASSIGN(CaptureId checked, CaptureId::parse(id));
  fs::path dir = store.root() / checked.str();
  if (files::is_real_dir(dir)) return dir;
  fs::path backup = store.root() / ".backup" / checked.str();
  if (files::is_real_dir(backup)) return backup;
  return fail("no such capture: " + checked.str());
}

std::optional<std::string> video_sidecar_stem(const fs::path& sidecar) {
  const std::string name = sidecar.filename().string();
  constexpr std::string_view kEnd = ".annot.json";
  if (name.size() <= 10 || !name.ends_with(kEnd)) return std::nullopt;
  auto bytes = files::read(sidecar);
  if (!bytes.ok()) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  auto media = value->find("media");
  if (media == value->end() || !media->is_object()) return std::nullopt;
  auto type = media->find("type");
  if (type == media->end() || !type->is_string() ||
      type->get_ref<const std::string&>() != "video") {
    return std::nullopt;
  }
  return name.substr(0, name.size() - kEnd.size());
}

Status require_capture_artifact(const CaptureStore& store, std::string_view id) {
  ORVANE_ASSIGN(fs::path dir, capture_dir_path(store, id));
  const std::string stem(id);
  if (files::is_real_file(dir / (stem + ".png")) || files::is_real_file(dir / (stem + ".mp4"))) {
    return {};
  }
  if (auto s = video_sidecar_stem(dir / (stem + ".annot.json")); s && *s == stem) return {};
  return fail("no such capture: " + stem);
}

std::optional<fs::path> annot_sidecar_path(const CaptureStore& store, std::string_view id) {
  auto dir = capture_dir_path(store, id);
  if (!dir.ok()) return std::nullopt;
  fs::path p = *dir / (std::string(id) + ".annot.json");
  if (!files::exists(p)) return std::nullopt;
  return p;
}

std::optional<SidecarFrameSize> read_sidecar_frame(const CaptureStore& store, std::string_view id) {
  auto path = annot_sidecar_path(store, id);
  if (!path) return std::nullopt;
  auto bytes = files::read(*path);
  if (!bytes.ok()) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  auto frame = value->find("frame");
  if (frame == value->end() || !frame->is_object()) return std::nullopt;
  auto size = frame->find("size_px");
  if (size == frame->end() || !size->is_array() || size->size() < 2) return std::nullopt;
  const auto& w = (*size)[0];
  const auto& h = (*size)[1];
  auto non_negative = [](const json::Value& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  };
  if (!non_negative(w) || !non_negative(h)) return std::nullopt;
  SidecarFrameSize out;
  out.width = static_cast<std::uint32_t>(w.get<std::uint64_t>());
  out.height = static_cast<std::uint32_t>(h.get<std::uint64_t>());
  auto scale = frame->find("scale");
  if (scale != frame->end() && scale->is_number()) out.scale = scale->get<double>();
  return out;
}

Status strip_sidecar_blocks(const CaptureStore& store, std::string_view id,
                            const std::vector<std::string>& keys) {
  ORVANE_ASSIGN(fs::path dir, find_capture_dir(store, id));
  fs::path path = dir / (std::string(id) + ".annot.json");
  if (!files::exists(path)) return {};
  auto bytes = files::read(path);
  if (!bytes.ok()) return std::move(bytes).error().context("reading " + path.string());
  auto value = json::parse(*bytes);
  if (!value.ok()) return std::move(value).error().context("parsing " + path.string());
  if (!value->is_object()) return fail(path.string() + " is not an object");
  for (const auto& key : keys) value->erase(key);
  return base::write_file_atomic(path, json::write_pretty(*value));
}

bool has_export_failed_marker(const fs::path& root, const CaptureId& id) {
  return files::is_real_file(export_failed_marker_path(root, id));
}

// ---- companion paths ----

fs::path source_video_path(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".sources" / (id.str() + ".mp4");
}
fs::path source_frame_path(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".sources" / (id.str() + ".png");
}
fs::path source_assets_dir(const CaptureStore& store) {
  return store.root() / ".sources" / "assets";
}
fs::path edit_record_path(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".sources" / (id.str() + ".edit.json");
}
fs::path play_document_path(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".sources" / (id.str() + ".play.json");
}
fs::path play_draft_path(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".sources" / (id.str() + ".play-draft.json");
}
fs::path camera_clip_path(const CaptureStore& store, const CaptureId& id, std::size_t index) {
  return store.root() / ".sources" / (id.str() + ".cam" + std::to_string(index) + ".mp4");
}
fs::path audio_channel_path(const CaptureStore& store, const CaptureId& id, AudioChannelKind kind) {
  return store.root() / ".sources" /
         (id.str() + (kind == AudioChannelKind::system ? ".sys.wav" : ".mic.wav"));
}
fs::path export_failed_marker_path(const fs::path& root, const CaptureId& id) {
  return root / ".sources" / (id.str() + ".failed");
}
fs::path pending_capture_path(const CaptureStore& store) {
  return store.root() / ".pending" /
         ("capture-" + capture_time_text(std::chrono::system_clock::now()) + "-" +
          new_pending_tag() + ".png");
}
fs::path pending_recording_path(const CaptureStore& store) {
  return store.root() / ".pending" /
         ("recording-" + capture_time_text_seconds(std::chrono::system_clock::now()) + "-" +
          new_pending_tag() + ".mp4");
}

// ---- staging ----

namespace staging {

fs::path new_capture_dir(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".pending" / (id.str() + ".new" + std::string(kSuffix));
}

fs::path rewrite_dir(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".pending" /
         (id.str() + "." + new_pending_tag() + ".edit" + std::string(kSuffix));
}

fs::path aside_dir(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".pending" /
         (id.str() + "." + new_pending_tag() + ".old" + std::string(kSuffix));
}

fs::path doomed_dir(const CaptureStore& store, const CaptureId& id) {
  return store.root() / ".pending" /
         (id.str() + "." + new_pending_tag() + ".gone" + std::string(kSuffix));
}

void remove_new_capture_sources(const fs::path& root, const CaptureId& id) {
  if (files::exists(root / id.str())) return;  // the id is a capture: its sources are its own
  purge_capture_sources(root, id);
}

void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(root / ".pending", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kSuffix) || files::kind_of(it->path()) != files::Kind::dir) continue;
    leftovers.push_back(it->path());
  }
  for (const auto& path : leftovers) {
    const std::string name = path.filename().string();
    // The id in front of a staging suffix, and in front of the rewrite's tag when `tagged`.
    auto id_before = [&](std::string_view suffix, bool tagged) -> std::optional<CaptureId> {
      if (!name.ends_with(suffix)) return std::nullopt;
      std::string rest = name.substr(0, name.size() - suffix.size());
      if (tagged) {
        std::size_t dot = rest.rfind('.');
        if (dot == std::string::npos) return std::nullopt;
        rest.resize(dot);
      }
      auto id = CaptureId::parse(rest);
      if (!id.ok()) return std::nullopt;
      return *id;
    };
    if (auto id = id_before(".old.saving", true); id && !files::exists(root / id->str())) {
      // A rewrite stopped between setting the old version aside and moving the new one in.
      if (files::rename_no_replace(path, root / id->str()).ok()) {
        log::warn(kStoreLog, "captures: put {} back after an unfinished rewrite", id->str());
        continue;
      }
    }
    if (auto id = id_before(".new.saving", false)) remove_new_capture_sources(root, *id);
    if (auto id = id_before(".gone.saving", true)) remove_new_capture_sources(root, *id);
    if (auto st = files::remove_tree(path); !st.ok()) {
      log::warn(kStoreLog, "captures: could not remove the unfinished save {}: {}", path.string(),
                st.error_text());
    } else {
      log::info(kStoreLog, "captures: removed the unfinished save {}", path.filename().string());
    }
  }
}

}  // namespace staging

// ---- the Hub ----

namespace {

class StoreLink final : public hub::CaptureStoreLink {
 public:
  explicit StoreLink(CaptureStore store) : store_(std::move(store)) {}
  void set_naming_template(std::string_view text) override { store_.set_naming_template(text); }
  void set_retention_days(std::uint32_t archived_days, std::uint32_t backup_days) override {
    store_.set_retention_days(archived_days, backup_days);
  }
  void set_reading(bool on) override { store_.set_capture_reading(on); }

 private:
  CaptureStore store_;
};

struct CaptureLibrary {
  base::OnceCell<CaptureStore> store;
};

}  // namespace

void attach_to_hub(hub::Hub& hub, const CaptureStore& store) {
  auto& library = hub.area<CaptureLibrary>();
  if (!library.store.set(store)) return;
  auto settings = hub.settings();
  store.set_naming_template(settings.capture_naming());
  auto retention = settings.capture_retention();
  store.set_retention_days(retention.archived_days, retention.backup_days);
  store.set_capture_reading(settings.capture_reading_enabled());
  hub.set_capture_store(std::make_shared<StoreLink>(store));
}

const CaptureStore* library_of(hub::Hub& hub) {
  return hub.area<CaptureLibrary>().store.get();
}

}  // namespace orvane::captures
