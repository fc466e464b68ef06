#include "drawings/store.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawings/documents.hpp"
#include "drawings/requests.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "runtime/answer.hpp"
#include "runtime/blocking.hpp"

namespace orvane::drawings {

namespace slots {
wiring::Slot<std::function<std::optional<std::string>()>> controls_viewed_source{
    "drawings.controls_viewed_source"};
}  // namespace slots

namespace {

constexpr std::string_view kStoreLog = "orvane::drawings";
constexpr std::string_view kSavedSuffix = ".orvane.json";

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Unicode white space as UTF-8, beside the ASCII ones.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

std::string_view trim_white(std::string_view s) {
  for (bool again = true; again && !s.empty();) {
    again = false;
    if (std::string_view(" \t\n\v\f\r").find(s.front()) != std::string_view::npos) {
      s.remove_prefix(1);
      again = true;
      continue;
    }
    for (auto w : kWideSpaces) {
      if (s.substr(0, w.size()) == w) {
        s.remove_prefix(w.size());
        again = true;
        break;
      }
    }
  }
  for (bool again = true; again && !s.empty();) {
    again = false;
    if (std::string_view(" \t\n\v\f\r").find(s.back()) != std::string_view::npos) {
      s.remove_suffix(1);
      again = true;
      continue;
    }
    for (auto w : kWideSpaces) {
      if (ends_with(s, w)) {
        s.remove_suffix(w.size());
        again = true;
        break;
      }
    }
  }
  return s;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// The folder's entries whose names end in the suffix, in listing order; none when it
// cannot be listed.
std::vector<fs::path> entries_ending(const fs::path& dir, std::string_view suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (valid_utf8(name) && ends_with(name, suffix)) out.push_back(it->path());
  }
  return out;
}

Status remove_if_there(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return {};
}

}  // namespace

DrawingStore::DrawingStore(DrawingStoreConfig config) : config_(std::move(config)) {}

Result<fs::path> DrawingStore::drawings_dir() const {
  const fs::path dir = config_.data_dir / "drawings";
  ORVANE_TRY(base::ensure_dir(dir));
  return dir;
}

Result<fs::path> DrawingStore::sub_dir(std::string_view name) const {
  ORVANE_ASSIGN(fs::path root, drawings_dir());
  fs::path dir = root / std::string(name);
  ORVANE_TRY(base::ensure_dir(dir));
  return dir;
}

Result<fs::path> DrawingStore::saved_drawings_dir() const {
  return sub_dir("saved");
}
Result<fs::path> DrawingStore::drawing_autosave_dir() const {
  return sub_dir("autosave");
}
Result<fs::path> DrawingStore::drawing_assets_dir() const {
  return sub_dir("assets");
}
Result<fs::path> DrawingStore::drawing_log_dir() const {
  return sub_dir("log");
}

Result<fs::path> DrawingStore::autosave_file_path(std::string_view source) const {
  ORVANE_ASSIGN(fs::path dir, drawing_autosave_dir());
  return dir / (drawing_file_stem(source) + ".json");
}

Result<fs::path> DrawingStore::session_autosave_path(std::string_view source) const {
  ORVANE_ASSIGN(fs::path dir, drawing_autosave_dir());
  return dir / (drawing_file_stem(source) + ".session.json");
}

Result<std::string> DrawingStore::resolve_drawing_source(
    const std::optional<std::string>& source) const {
  if (source && !source->empty()) return *source;
  if (auto viewed_source = slots::controls_viewed_source.get()) {
    if (auto viewed = viewed_source()) return *viewed;
  }
  return fail(ErrorKind::not_found, "no display");
}

json::Value DrawingStore::list_drawing_entries(std::string_view source) const {
  json::Value out = json::Value::array();
  if (auto previous = previous_scene_of(source)) {
    out.push_back(drawing_entry("previous", *previous, EntryKind::previous));
  }
  if (auto path = autosave_file_path(source); path.ok()) {
    if (auto doc = read_scene_file(*path)) {
      out.push_back(drawing_entry("autosave", *doc, EntryKind::autosave));
    }
  }
  std::vector<json::Value> saved;
  if (auto dir = saved_drawings_dir(); dir.ok()) {
    for (const auto& path : entries_ending(*dir, kSavedSuffix)) {
      auto doc = read_scene_file(path);
      if (!doc) continue;
      const std::string name = path.filename().string();
      saved.push_back(
          drawing_entry(name.substr(0, name.size() - kSavedSuffix.size()), *doc, EntryKind::saved));
    }
  }
  std::stable_sort(saved.begin(), saved.end(), [](const json::Value& a, const json::Value& b) {
    return a["savedAt"].get_ref<const std::string&>() > b["savedAt"].get_ref<const std::string&>();
  });
  for (auto& e : saved) out.push_back(std::move(e));
  return out;
}

Result<json::Value> DrawingStore::read_drawing_document(std::string_view source,
                                                        std::string_view id) const {
  if (id == "previous") {
    auto kept = previous_scene_of(source);
    if (!kept) return fail(ErrorKind::not_found, "that drawing is gone");
    return *kept;
  }
  fs::path path;
  if (id == "autosave") {
    ORVANE_ASSIGN(path, autosave_file_path(source));
  } else {
    ORVANE_ASSIGN(fs::path dir, saved_drawings_dir());
    path = dir / (drawing_file_stem(id) + std::string(kSavedSuffix));
  }
  auto doc = read_scene_file(path);
  if (!doc) return fail(ErrorKind::not_found, "that drawing can't be read");
  ORVANE_ASSIGN(fs::path assets, drawing_assets_dir());
  inline_drawing_assets(*doc, assets);
  return std::move(*doc);
}

Result<json::Value> DrawingStore::save_drawing_document(std::string_view name,
                                                        json::Value doc) const {
  if (count_live_shapes(doc) == 0) return fail(ErrorKind::invalid_input, "nothing to save");
  stamp_saved_at(doc);
  ORVANE_ASSIGN(fs::path dir, saved_drawings_dir());
  std::string stem = drawing_file_stem(trim_white(name));
  const auto first = stem.find_first_not_of('-');
  stem =
      first == std::string::npos ? "" : stem.substr(first, stem.find_last_not_of('-') - first + 1);
  if (stem.empty()) stem = "drawing";
  std::string candidate = stem;
  for (int n = 2;; ++n) {
    std::error_code ec;
    const auto st = fs::status(dir / (candidate + std::string(kSavedSuffix)), ec);
    // A name whose metadata cannot be read is free.
    if (ec || st.type() == fs::file_type::not_found) break;
    candidate = stem + "-" + std::to_string(n);
  }
  ORVANE_TRY(base::write_file_atomically(dir / (candidate + std::string(kSavedSuffix)),
                                         json::write_pretty(doc)));
  return drawing_entry(candidate, doc, EntryKind::saved);
}

Status DrawingStore::load_drawing_into_overlay(const std::string& source, std::string_view id) {
  ORVANE_ASSIGN(json::Value doc, read_drawing_document(source, id));
  if (config_.requests) {
    if (auto current = config_.requests->request_overlay_document(source)) {
      keep_previous_scene(source, std::move(*current));
    }
  }
  if (config_.send) {
    json::Value payload = json::Value::object();
    payload["kind"] = "loadDocument";
    payload["doc"] = std::move(doc);
    (void)config_.send("overlay:" + source, "overlay:control", payload);
  }
  return {};
}

void DrawingStore::keep_previous_scene(const std::string& source, json::Value doc) {
  const std::size_t live = count_live_shapes(doc);
  if (live == 0) return;
  const auto ids = live_shape_ids(doc);
  if (auto kept = previous_scene_of(source); kept && live_shape_ids(*kept) == ids) return;
  std::vector<fs::path> candidates;
  if (auto path = autosave_file_path(source); path.ok()) candidates.push_back(*path);
  if (auto dir = saved_drawings_dir(); dir.ok()) {
    for (auto& p : entries_ending(*dir, kSavedSuffix)) candidates.push_back(std::move(p));
  }
  for (const auto& path : candidates) {
    auto other = read_scene_file(path);
    if (other && live_shape_ids(*other) == ids) return;
  }
  stamp_saved_at(doc);
  {
    std::lock_guard lock(previous_mu_);
    previous_[source] = std::move(doc);
  }
  log::debug(kStoreLog, "drawings: kept {}'s unsaved drawing ({} shapes) as \"Previous scene\"",
             source, live);
}

std::optional<json::Value> DrawingStore::previous_scene_of(std::string_view source) const {
  std::lock_guard lock(previous_mu_);
  auto it = previous_.find(source);
  if (it == previous_.end()) return std::nullopt;
  return it->second;
}

Status DrawingStore::delete_saved_drawing(std::string_view id) const {
  ORVANE_ASSIGN(fs::path dir, saved_drawings_dir());
  return remove_if_there(dir / (drawing_file_stem(id) + std::string(kSavedSuffix)));
}

Status DrawingStore::discard_autosave(std::string_view source) const {
  ORVANE_ASSIGN(fs::path path, autosave_file_path(source));
  return remove_if_there(path);
}

Status DrawingStore::reveal_drawings_folder() const {
  ORVANE_ASSIGN(fs::path dir, saved_drawings_dir());
  const fs::path chosen = base::newest_folder_entry(dir).value_or(dir);
  if (!config_.reveal) return fail(ErrorKind::unavailable, "no file manager to show the folder");
  return config_.reveal(chosen);
}

Result<json::Value> DrawingStore::save_current_drawing(std::string_view name,
                                                       const std::optional<std::string>& source,
                                                       std::optional<json::Value> doc) {
  if (doc) return save_drawing_document(name, std::move(*doc));
  ORVANE_ASSIGN(std::string from, resolve_drawing_source(source));
  auto current = config_.requests ? config_.requests->request_overlay_document(from) : std::nullopt;
  if (!current) return fail(ErrorKind::invalid_input, "nothing to save");
  return save_drawing_document(name, std::move(*current));
}

std::shared_ptr<base::AnswerSlot<bool>> DrawingStore::overlay_page_started(
    const std::string& source) const {
  if (config_.page_started) return config_.page_started("overlay:" + source);
  auto started = std::make_shared<base::AnswerSlot<bool>>();
  started->give(true);
  return started;
}

void load_saved_drawing(const std::shared_ptr<DrawingStore>& store, std::string id,
                        const std::shared_ptr<runtime::Runtime>& runtime,
                        std::function<void(Status)> done, std::chrono::milliseconds wait) {
  auto source = store->resolve_drawing_source(std::nullopt);
  if (!source) return done(source.error());
  if (!runtime) return done(fail(ErrorKind::unavailable, "the program is shutting down"));
  std::weak_ptr<runtime::Runtime> weak_runtime = runtime;
  runtime::answer_within<bool>(
      runtime, "drawings: a load waits for the overlay", store->overlay_page_started(*source),
      wait, false,
      [store, weak_runtime, source = *source, id = std::move(id), done](bool started) {
        if (!started) {
          log::warn(kStoreLog, "drawings: {}'s drawing surface did not start; nothing loaded",
                    source);
          return done(fail(ErrorKind::unavailable, "the drawing surface has not started"));
        }
        auto rt = weak_runtime.lock();
        if (!rt) return done(fail(ErrorKind::unavailable, "the program is shutting down"));
        runtime::submit_blocking(
            rt->blocking(), "drawings: load a drawing",
            [store, source, id] { return store->load_drawing_into_overlay(source, id); },
            std::function<void(Status)>(done));
      });
}

}  // namespace orvane::drawings
