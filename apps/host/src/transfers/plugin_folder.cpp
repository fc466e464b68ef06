// The plugins folder.
#include "transfers/plugin_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/base/fnv.hpp"
#include "orvane/base/text.hpp"
#include "platform/trash/trash.hpp"
#include "transfers/plugin_icon.hpp"

namespace orvane::transfers {

namespace fs = std::filesystem;

namespace {

bool hidden(std::string_view name) {
  return !name.empty() && name.front() == '.';
}

// Whether `inner` is `outer` or lies below it; both resolved.
bool within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

// A text of 1 to 256 characters.
std::optional<std::string> short_text(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  const auto points = base::utf8_code_points(s);
  if (!points || points->empty() || points->size() > 256) return std::nullopt;
  return s;
}

bool text_file_name(std::string_view name) {
  if (name.size() < 3 || name.ends_with(".d.ts")) return false;
  for (std::string_view ext : {".js", ".mjs", ".ts", ".mts", ".wgsl", ".glsl", ".json", ".txt"}) {
    if (name.ends_with(ext)) return true;
  }
  return false;
}

std::optional<std::uint64_t> non_negative_integer(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

Error refusal(std::string text) {
  return Error(ErrorKind::invalid_input, std::move(text));
}

}  // namespace

json::Value installed_plugin_json(const InstalledPlugin& p) {
  json::Value v = json::Value::object();
  v["id"] = p.id;
  v["manifest"] = p.manifest ? json::Value(*p.manifest) : json::Value();
  v["error"] = p.error ? json::Value(*p.error) : json::Value();
  return v;
}

json::Value plugin_files_json(const PluginFiles& p) {
  json::Value v = json::Value::object();
  v["id"] = p.id;
  v["manifest"] = p.manifest;
  json::Value files = json::Value::object();
  for (const auto& [rel, text] : p.files) files[rel] = text;  // the map keeps byte order
  v["files"] = std::move(files);
  v["dir"] = p.dir.string();
  return v;
}

Result<fs::path> check_plugin_id(const fs::path& plugins, std::string_view id) {
  if (!net::is_plain_name(id) || hidden(id)) return refusal("not a plugin id");
  return plugins / std::string(id);
}

Result<fs::path> plugin_dir(const fs::path& plugins, std::string_view id) {
  if (!net::is_plain_name(id)) return refusal("not a plugin id");
  const auto root = resolved(plugins);
  if (!root) return Error(ErrorKind::not_found, "no plugin directory");
  const auto dir = resolved(*root / std::string(id));
  if (!dir) return Error(ErrorKind::not_found, "no such plugin");
  if (*dir == *root || !within(*root, *dir)) return refusal("not inside the plugin directory");
  return *dir;
}

Result<std::string> read_plugin_file(const fs::path& path, std::uint64_t limit) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return Error(ErrorKind::not_found, "missing");
  if (fs::is_symlink(status)) return refusal("is a link");
  if (fs::is_directory(status)) return refusal("not a file");
  const auto size = fs::file_size(path, ec);
  if (ec) return Error(ErrorKind::failed, "unreadable");
  if (size > limit) return refusal("larger than " + std::to_string(limit) + " bytes");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Error(ErrorKind::failed, "unreadable");
  auto bytes = base::read_fd_up_to(fd, limit);
  ::close(fd);
  if (!bytes) return Error(ErrorKind::failed, "unreadable");
  if (bytes->size() > limit) return refusal("larger than " + std::to_string(limit) + " bytes");
  return std::move(*bytes);
}

Result<std::string> plugin_file_path(const fs::path& plugins, std::string_view id,
                                     std::string_view relative, std::uint64_t limit) {
  if (!net::is_plain_name(id)) return refusal("not a plugin id");
  if (relative.empty() || relative.size() > 256) return refusal("not a file in this plugin");
  std::size_t parts = 0;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    const auto part =
        relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (++parts > static_cast<std::size_t>(kPluginDepth) || !net::is_plain_name(part) ||
        hidden(part))
      return refusal("not a file in this plugin");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The plugin's folder must itself lie inside the plugins folder.
  auto dir = plugin_dir(plugins, id);
  if (!dir.ok()) {
    if (dir.error().text() == "not a plugin id") return dir.error();
    return Error(ErrorKind::not_found, "no such plugin");
  }
  const auto file = resolved(*dir / std::string(relative));
  if (!file) return Error(ErrorKind::not_found, "no such file");
  if (!within(*dir, *file) || *file == *dir) return refusal("outside the plugin");
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(*file, ec))) return refusal("not a file");
  return read_plugin_file(*file, limit);
}

std::vector<InstalledPlugin> list_installed_plugins(const fs::path& plugins) {
  std::vector<InstalledPlugin> out;
  std::error_code ec;
  fs::directory_iterator it(plugins, ec);
  if (ec) return out;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (hidden(name)) continue;
    std::error_code sec;
    const auto status = entry.symlink_status(sec);
    if (sec || !fs::is_directory(status)) continue;  // files and links (to folders too)
    InstalledPlugin p;
    p.id = name;
    auto bytes = read_plugin_file(entry.path() / "manifest.json", kManifestListLimit);
    if (!bytes.ok()) {
      p.error = bytes.error().text();
    } else if (!base::utf8_valid(*bytes)) {
      p.error = "manifest.json is not valid UTF-8";
    } else {
      p.manifest = std::move(*bytes);
    }
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

Result<PluginFiles> plugin_files(const fs::path& plugins, std::string_view id) {
  ORVANE_ASSIGN(std::string manifest,
                plugin_file_path(plugins, id, "manifest.json", kTextFileLimit));
  if (!base::utf8_valid(manifest)) return refusal("manifest.json is not text");
  ORVANE_ASSIGN(fs::path dir, plugin_dir(plugins, id));
  PluginFiles out;
  out.id = std::string(id);
  out.manifest = std::move(manifest);
  out.dir = dir;
  std::size_t taken = 0;
  std::function<void(const fs::path&, const std::string&, int)> walk =
      [&](const fs::path& folder, const std::string& prefix, int depth) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) return;
        for (const auto& entry : it) {
          if (taken >= kTextFilesPerPlugin) return;
          const std::string name = entry.path().filename().string();
          if (hidden(name)) continue;
          std::error_code sec;
          const auto status = entry.symlink_status(sec);
          if (sec) continue;
          const std::string rel = prefix.empty() ? name : prefix + "/" + name;
          if (fs::is_directory(status)) {
            if (depth < kPluginDepth) walk(entry.path(), rel, depth + 1);
            continue;
          }
          if (!fs::is_regular_file(status) || !text_file_name(name)) continue;
          auto text = plugin_file_path(plugins, id, rel, kTextFileLimit);
          if (!text.ok() || !base::utf8_valid(*text)) continue;
          // Only sources actually held count towards the cap.
          out.files[rel] = std::move(*text);
          ++taken;
        }
      };
  walk(dir, "", 1);
  return out;
}

std::vector<PluginFile> list_plugin_files(const fs::path& plugins, std::string_view id) {
  std::vector<PluginFile> out;
  auto dir = plugin_dir(plugins, id);
  if (!dir.ok()) return out;
  std::function<void(const fs::path&, const std::string&, int)> walk =
      [&](const fs::path& folder, const std::string& prefix, int depth) {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
          entries.push_back(*it);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
          return a.path().filename().string() < b.path().filename().string();
        });
        for (const auto& entry : entries) {
          const std::string name = entry.path().filename().string();
          if (!net::is_plain_name(name)) continue;
          std::error_code sec;
          const auto status = entry.symlink_status(sec);
          if (sec || fs::is_symlink(status)) continue;
          const std::string rel = prefix.empty() ? name : prefix + "/" + name;
          if (fs::is_directory(status)) {
            if (depth < kPluginDepth) walk(entry.path(), rel, depth + 1);
            continue;
          }
          if (!fs::is_regular_file(status)) continue;
          const auto size = fs::file_size(entry.path(), sec);
          if (sec || size > kOfferFileLimit) continue;
          out.push_back({rel, entry.path(), size});
        }
      };
  walk(*dir, "", 1);
  std::stable_sort(out.begin(), out.end(), [](const PluginFile& a, const PluginFile& b) {
    const bool am = a.relative == "manifest.json", bm = b.relative == "manifest.json";
    if (am != bm) return am;
    return a.relative < b.relative;
  });
  if (out.size() > kOfferFilesPerPlugin) out.resize(kOfferFilesPerPlugin);
  return out;
}

Status remove_plugin(const fs::path& plugins, std::string_view id, platform::Trash& trash) {
  ORVANE_ASSIGN(fs::path dir, plugin_dir(plugins, id));
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return refusal("not a plugin directory");
  if (Status moved = trash.move_to_trash(dir); !moved.ok())
    return Error(ErrorKind::failed, "could not move it to the trash: " + moved.error().text());
  return {};
}

std::vector<std::string> plugin_ids_of_references(const std::vector<std::string>& references) {
  std::vector<std::string> ids;
  for (const auto& r : references) {
    const auto slash = r.find('/');
    if (slash == std::string::npos) continue;
    std::string id = r.substr(0, slash);
    if (!net::is_plain_name(id)) continue;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

json::Value plugin_offer_meta(std::string_view id, std::optional<std::uint64_t> api,
                              std::string_view stamp) {
  json::Value v = json::Value::object();
  v["pluginId"] = std::string(id);
  if (api) v["api"] = *api;
  v["stamp"] = std::string(stamp);
  return v;
}

std::optional<net::Preview> plugin_icon(std::string_view hash, std::uint64_t size,
                                        const fs::path& path) {
  if (size == 0 || size > kIconByteLimit) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes(kIconByteLimit, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return icon_preview(hash, size, bytes);
}

ManifestSummary manifest_summary(std::string_view manifest_text) {
  ManifestSummary s;
  auto parsed = json::parse(manifest_text);
  if (!parsed.ok() || !parsed->is_object()) return s;
  const auto& m = *parsed;
  s.name = short_text(json::member_or_null(m, "name"));
  s.icon = short_text(json::member_or_null(m, "icon"));
  s.api = non_negative_integer(json::member_or_null(m, "api"));
  return s;
}

std::set<std::string> parse_disabled_plugins(std::string_view text) {
  std::set<std::string> ids;
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed->is_array()) return {};
  for (const auto& v : *parsed) {
    if (!v.is_string()) return {};
    ids.insert(v.get<std::string>());
  }
  return ids;
}

std::string plugin_folder_stamp(const fs::path& folder) {
  base::Fnv1a64 h;
  auto feed = [&h](std::string_view bytes) { h.feed(bytes); };
  auto feed_number = [&h](std::uint64_t v) { h.feed_number(v); };
  std::function<void(const fs::path&, const std::string&, int)> walk =
      [&](const fs::path& dir, const std::string& prefix, int depth) {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
          entries.push_back(*it);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
          return a.path().filename().string() < b.path().filename().string();
        });
        for (const auto& entry : entries) {
          const std::string rel = prefix + "/" + entry.path().filename().string();
          std::error_code sec;
          const auto status = entry.symlink_status(sec);
          if (sec || fs::is_symlink(status)) continue;
          feed(rel);
          feed(std::string_view("\0", 1));
          if (fs::is_directory(status)) {
            if (depth < kPluginDepth) walk(entry.path(), rel, depth + 1);
            continue;
          }
          feed_number(fs::file_size(entry.path(), sec));
          const auto mtime = fs::last_write_time(entry.path(), sec);
          feed_number(static_cast<std::uint64_t>(mtime.time_since_epoch().count()));
        }
      };
  walk(folder, "", 1);
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h.value()));
  return out;
}

std::string plugins_stamp(const fs::path& plugins) {
  base::Fnv1a64 h;
  auto feed = [&h](std::string_view bytes) { h.feed(bytes); };
  auto feed_number = [&h](std::uint64_t v) { h.feed_number(v); };
  std::function<void(const fs::path&, int)> walk = [&](const fs::path& dir, int depth) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = base::utf8_lossy(it->path().filename().string());
      if (!hidden(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      struct stat st {};
      const fs::path entry = dir / name;
      if (::lstat(entry.c_str(), &st) != 0) continue;
      feed(name);
      feed_number(static_cast<std::uint64_t>(st.st_size));
      std::uint64_t nanos = 0;
      if (st.st_mtim.tv_sec >= 0) {
        nanos = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
      }
      feed_number(nanos);
      if (S_ISDIR(st.st_mode) && depth <= 3) walk(entry, depth + 1);
    }
  };
  walk(plugins, 0);
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h.value()));
  return out;
}

Status swap_in_folder(const fs::path& staging, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  const fs::path backup = target.parent_path() / (".replaced-" + target.filename().string());
  fs::remove_all(backup, ec);
  bool moved_aside = false;
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::rename(target, backup, ec);
    moved_aside = !ec;
  }
  std::error_code move;
  fs::rename(staging, target, move);
  if (move) {
    if (moved_aside) fs::rename(backup, target, ec);
    return Error(ErrorKind::failed, move.message());
  }
  fs::remove_all(backup, ec);
  return {};
}

}  // namespace orvane::transfers
