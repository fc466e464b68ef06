#include "orvane/plugin_api/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/pixels/png.hpp"
#include "platform/image_file/image_file.hpp"

namespace orvane::plugin_api {
namespace fs = std::filesystem;
namespace {

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::string string_or_empty(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::optional<double> number_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

bool is_true(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_boolean() && m->get<bool>();
}

std::optional<std::string> read_text(const fs::path& path) {
  auto r = base::read_file(path);
  if (!r.ok()) return std::nullopt;
  return std::move(*r);
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || (n > 0 && i + n >= s.size())) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// Whether `inner`, a real path, lies inside the real path `outer` (by components).
bool lies_inside(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

void collect(const fs::path& dir, const fs::path& root, const fs::path& real_root, int depth,
             SourceMap& sources) {
  if (depth > 8) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    std::string name = entry.filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code e2;
    auto link_status = fs::symlink_status(entry, e2);
    if (e2) continue;
    const bool is_link = fs::is_symlink(link_status);
    if (is_link) {
      // A link counts only when it leads to a place inside the plugin folder; a linked
      // folder is never walked (no loops).
      fs::path real = fs::canonical(entry, e2);
      if (e2 || !lies_inside(real_root, real) || fs::is_directory(real, e2)) continue;
    } else if (fs::is_directory(link_status)) {
      collect(entry, root, real_root, depth + 1, sources);
      continue;
    }
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    auto ends = [&](std::string_view s) {
      return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".d.ts")) continue;
    if (!(ends(".js") || ends(".mjs") || ends(".ts") || ends(".mts") || ends(".wgsl") ||
          ends(".glsl") || ends(".json") || ends(".txt")))
      continue;
    if (sources.size() >= kMaxSources) return;
    if (!fs::is_regular_file(entry, e2)) continue;
    auto text = read_text(entry);
    if (!text || !valid_utf8(*text)) continue;
    fs::path rel = entry.lexically_relative(root);
    std::string key;
    if (rel.empty()) {
      key = name;
    } else {
      for (const auto& part : rel) {
        if (!key.empty()) key += '/';
        key += part.string();
      }
    }
    sources[key] = std::move(*text);
  }
}

bool decode_image(std::span<const std::uint8_t> bytes, PluginImage& out, std::string& error) {
  static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() >= 24 && std::memcmp(bytes.data(), kPng, 8) == 0 &&
      std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    auto be = [&](std::size_t at) {
      return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
             std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
    };
    std::uint32_t w = be(16), h = be(20);
    if (w > kMaxPictureSide || h > kMaxPictureSide) {
      error = "the picture is " + std::to_string(w) + "x" + std::to_string(h) + ", larger than " +
              std::to_string(kMaxPictureSide) + " a side";
      return false;
    }
    if (auto pic = pixels::decode_png(bytes)) {
      out.width = pic->width;
      out.height = pic->height;
      out.rgba = std::move(pic->pixels);
      return true;
    }
  }
  auto decoded = platform::image_file::decode_picture_bytes(bytes, kMaxPictureSide);
  if (!decoded.ok()) {
    error = decoded.error_text();
    return false;
  }
  out.width = decoded->width;
  out.height = decoded->height;
  out.rgba = std::move(decoded->rgba);
  return true;
}

std::vector<PluginAsset> read_assets(const fs::path& folder, const json::Value& manifest) {
  std::vector<PluginAsset> assets;
  const json::Value* list = member(manifest, "assets");
  if (!list || !list->is_object()) return assets;
  std::error_code ec;
  fs::path real_folder = fs::canonical(folder, ec);
  if (ec) {
    if (!list->empty())
      log::warn(kManifestLog, "{} could not be read, so it has no assets", folder.string());
    for (auto it = list->begin(); it != list->end(); ++it) assets.push_back({it.key(), {}, {}});
    return assets;
  }
  for (auto it = list->begin(); it != list->end(); ++it) {
    PluginAsset asset{it.key(), {}, {}};
    const std::string kind = string_or_empty(*it, "kind");
    const std::string file = string_or_empty(*it, "file");
    const std::string head = "asset " + asset.name + " (" + file + ")";
    auto warn = [&](const std::string& text) { log::warn(kManifestLog, "{}", text); };
    [&] {
      fs::path joined = real_folder / fs::path(file);
      std::error_code e;
      fs::path real = fs::canonical(joined, e);
      if (e) return warn(head + " is not there");
      if (!lies_inside(real_folder, real) || fs::path(file).is_absolute())
        return warn(head + " is outside the plugin");
      // Every component as written must be a plain name: no "..", even one that comes back.
      for (const auto& part : fs::path(file))
        if (part == "..") return warn(head + " is outside the plugin");
      auto st = fs::symlink_status(joined, e);
      if (e || !fs::is_regular_file(st)) return warn(head + " is not a file");
      auto size = fs::file_size(real, e);
      if (e) return warn(head + " is not a file");
      if (size > kMaxAssetBytes)
        return warn(head + " is larger than " + std::to_string(kMaxAssetBytes) + " bytes");
      auto bytes = base::read_file(real);
      if (!bytes.ok()) return warn(head + " did not read: " + bytes.error_text());
      std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                         bytes->size());
      if (kind == "mesh") {
        auto mesh = read_glb_mesh(data);
        if (auto* m = std::get_if<std::string>(&mesh)) return warn(head + " did not decode: " + *m);
        asset.mesh = std::move(std::get<Mesh>(mesh));
      } else if (kind == "image") {
        PluginImage image;
        std::string error;
        if (!decode_image(data, image, error)) return warn(head + " did not decode: " + error);
        asset.image = std::move(image);
      } else {
        return warn("asset " + asset.name + " has kind " + kind + ", which is not image or mesh");
      }
    }();
    assets.push_back(std::move(asset));
  }
  return assets;
}

std::string plugin_id_of(const json::Value& manifest) {
  return string_or_empty(manifest, "id");
}

void hash_bytes(std::uint64_t& h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= 0xff;
  h *= 1099511628211ull;
}

void hash_tree(std::uint64_t& h, const fs::path& dir, const fs::path& root, int depth) {
  if (depth > 8) return;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path() < b.path(); });
  for (const auto& e : entries) {
    std::error_code e2;
    auto st = fs::symlink_status(e.path(), e2);
    hash_bytes(h, e.path().lexically_relative(root).string());
    if (fs::is_symlink(st)) {
      // Links are not followed: their target text is what changes.
      hash_bytes(h, "link:" + fs::read_symlink(e.path(), e2).string());
      continue;
    }
    if (fs::is_directory(st)) {
      hash_bytes(h, "dir");
      hash_tree(h, e.path(), root, depth + 1);
      continue;
    }
    auto size = fs::file_size(e.path(), e2);
    auto time = fs::last_write_time(e.path(), e2).time_since_epoch().count();
    hash_bytes(h, std::to_string(e2 ? 0 : size) + ":" + std::to_string(time));
  }
}

}  // namespace

std::optional<fs::path> path_inside(const fs::path& folder, std::string_view relative) {
  fs::path rel(relative);
  if (relative.empty() || rel.is_absolute() || rel.has_root_name()) return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::canonical(real_folder / rel, ec);
  if (ec || !lies_inside(real_folder, real)) return std::nullopt;
  return real;
}

void collect_plugin_sources(const fs::path& folder, SourceMap& sources) {
  std::error_code ec;
  fs::path real_root = fs::canonical(folder, ec);
  if (ec) return;
  collect(folder, folder, real_root, 0, sources);
}

Result<std::string> read_manifest_text(const fs::path& folder) {
  const fs::path path = folder / "manifest.json";
  std::error_code ec;
  const auto seen = fs::symlink_status(path, ec);
  if (ec || !fs::exists(seen)) return fail(ErrorKind::not_found, std::strerror(ENOENT));
  const std::optional<fs::path> real = path_inside(folder, "manifest.json");
  if (!real) return fail("manifest.json links outside the plugin folder");
  // Without blocking: a FIFO or a device named manifest.json must not hold whoever looks.
  const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("manifest.json is not a file");
  const std::string too_large = "manifest.json holds more than the " +
                                std::to_string(kMaxManifestBytes) + " bytes a manifest may hold";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxManifestBytes) return fail(too_large);
  // The file may grow while it is read: never more than the limit and one byte.
  std::string text(kMaxManifestBytes + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxManifestBytes) return fail(too_large);
  text.resize(have);
  return text;
}

std::optional<LoadedManifest> load_plugin_manifest(const fs::path& folder) {
  auto text = read_manifest_text(folder);
  if (!text.ok() || !valid_utf8(*text)) {
    log::warn(kManifestLog, "{} has no readable manifest.json{}", folder.string(),
              text.ok() || text.error().is(ErrorKind::not_found) ? std::string()
                                                                 : ": " + text.error_text());
    return std::nullopt;
  }
  auto parsed = json::parse(*text);
  if (!parsed.ok()) {
    log::warn(kManifestLog, "{} manifest.json does not parse: {}", folder.string(),
              parsed.error_text());
    return std::nullopt;
  }
  LoadedManifest loaded{std::move(*parsed), {}};
  collect_plugin_sources(folder, loaded.sources);
  return loaded;
}

std::optional<PluginManifest> read_plugin_manifest(const fs::path& folder,
                                                   const json::Value& manifest,
                                                   const std::string& plugin_id,
                                                   const json::Value& item,
                                                   const SourceMap& sources) {
  const json::Value* id = member(item, "id");
  const json::Value* file = member(item, "file");
  if (!id || !id->is_string() || !file || !file->is_string()) return std::nullopt;
  auto where = path_inside(folder, file->get_ref<const std::string&>());
  if (!where || !fs::is_regular_file(*where)) return std::nullopt;
  auto source = read_text(*where);
  if (!source) return std::nullopt;
  PluginManifest m;
  m.source = std::move(*source);
  const json::Value* params = member(item, "params");
  if (params && params->is_array()) {
    for (const auto& p : *params) {
      const json::Value* key = member(p, "key");
      if (!key || !key->is_string()) continue;
      const std::string k = key->get<std::string>();
      if (string_or_empty(p, "kind") == "picture") m.picture_params.push_back(k);
      if (const json::Value* v = member(p, "value")) m.defaults[k] = *v;
    }
  }
  const std::string item_id = id->get<std::string>();
  m.key = plugin_id + "/" + item_id;
  const json::Value* label = member(item, "label");
  m.label = label && label->is_string() ? label->get<std::string>() : item_id;
  m.declarations = read_param_declarations(params ? *params : json::Value());
  m.file = file->get<std::string>();
  m.sources = sources;
  m.assets = read_assets(folder, manifest);
  m.webgpu = string_or_empty(item, "backend") == "webgpu";
  return m;
}

std::optional<ProvidedItem> read_provided_items(const fs::path& folder, std::string_view kind,
                                                std::string_view item_id) {
  auto loaded = load_plugin_manifest(folder);
  if (!loaded) return std::nullopt;
  const json::Value* provides = member(loaded->manifest, "provides");
  const json::Value* list = provides ? member(*provides, kind) : nullptr;
  if (!list || !list->is_array() || list->empty()) return std::nullopt;
  for (const auto& item : *list) {
    const json::Value* id = member(item, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>() != item_id) continue;
    auto m = read_plugin_manifest(folder, loaded->manifest, plugin_id_of(loaded->manifest), item,
                                  loaded->sources);
    if (!m) return std::nullopt;
    ProvidedItem out;
    out.manifest = std::move(*m);
    if (auto loop = number_of(item, "loop"); loop && *loop > 0) out.loop = loop;
    out.at = number_of(item, "at");
    out.pointer = number_of(item, "pointer");
    out.animated = is_true(item, "animated");
    return out;
  }
  return std::nullopt;
}

std::optional<ProvidedItem> read_plugin_surfaces(const fs::path& folder, std::string_view item_id) {
  return read_provided_items(folder, "surfaces", item_id);
}

std::optional<CursorEntry> read_cursor_entry(const fs::path& folder, const LoadedManifest& loaded,
                                             const std::string& plugin_id,
                                             const json::Value& item) {
  const json::Value* bounds = member(item, "bounds");
  if (!bounds) return std::nullopt;
  auto m = read_plugin_manifest(folder, loaded.manifest, plugin_id, item, loaded.sources);
  if (!m) return std::nullopt;
  CursorEntry c;
  c.manifest = std::move(*m);
  c.x = number_of(*bounds, "x").value_or(0);
  c.y = number_of(*bounds, "y").value_or(0);
  c.w = number_of(*bounds, "w").value_or(0);
  c.h = number_of(*bounds, "h").value_or(0);
  c.heading = string_or_empty(item, "space") == "heading";
  c.history = number_of(item, "history").value_or(0);
  const json::Value* recorded = member(item, "recorded");
  c.recorded = !(recorded && recorded->is_boolean() && !recorded->get<bool>());
  c.backdrop = is_true(item, "backdrop") && c.manifest.webgpu;
  c.animated = is_true(item, "animated");
  if (const json::Value* a = member(item, "articulated"); a && a->is_array()) {
    for (const auto& e : *a)
      if (e.is_string()) c.articulated.push_back(e.get<std::string>());
  }
  if (const json::Value* icon = member(item, "icon"); icon && icon->is_string()) {
    fs::path p(icon->get<std::string>());
    bool plain = !p.empty() && !p.has_root_path();
    for (const auto& part : p)
      if (part == "." || part == ".." || part.empty()) plain = false;
    // The icon must also stay inside the folder once links are followed.
    if (plain && path_inside(folder, icon->get_ref<const std::string&>())) c.icon = folder / p;
  }
  return c;
}

std::vector<CursorEntry> read_provided_cursors(const fs::path& folder) {
  std::vector<CursorEntry> out;
  auto loaded = load_plugin_manifest(folder);
  if (!loaded) return out;
  const json::Value* provides = member(loaded->manifest, "provides");
  const json::Value* list = provides ? member(*provides, "cursors") : nullptr;
  if (!list || !list->is_array()) return out;
  const std::string id = plugin_id_of(loaded->manifest);
  for (const auto& item : *list)
    if (auto c = read_cursor_entry(folder, *loaded, id, item)) out.push_back(std::move(*c));
  return out;
}

std::vector<CursorEntry> discover_cursor_plugins(const std::vector<PluginFolder>& roots,
                                                 const std::vector<PluginFolder>& singles) {
  std::vector<CursorEntry> out;
  for (const auto& root : roots) {
    std::error_code ec;
    for (fs::directory_iterator it(root.path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (!fs::is_regular_file(it->path() / "manifest.json", e2)) continue;
      auto found = read_provided_cursors(it->path());
      std::move(found.begin(), found.end(), std::back_inserter(out));
    }
  }
  for (const auto& single : singles) {
    auto found = read_provided_cursors(single.path);
    std::move(found.begin(), found.end(), std::back_inserter(out));
  }
  return out;
}

std::uint64_t plugin_folders_fingerprint(const std::vector<PluginFolder>& roots,
                                         const std::vector<PluginFolder>& singles) {
  std::uint64_t h = 14695981039346656037ull;
  for (const auto* list : {&roots, &singles}) {
    for (const auto& f : *list) {
      hash_bytes(h, f.path.string());
      hash_tree(h, f.path, f.path, 0);
    }
  }
  return h;
}

std::vector<std::string> mesh_asset_names(const std::vector<PluginAsset>& assets) {
  std::vector<std::string> out;
  for (const auto& a : assets)
    if (a.mesh) out.push_back(a.name);
  return out;
}

std::vector<std::string> image_asset_names(const std::vector<PluginAsset>& assets) {
  std::vector<std::string> out;
  for (const auto& a : assets)
    if (a.image) out.push_back(a.name);
  return out;
}

PluginWatch::PluginWatch(std::vector<PluginFolder> roots, std::vector<PluginFolder> singles)
    : roots_(std::move(roots)),
      singles_(std::move(singles)),
      last_check_(Clock::now()),
      fingerprint_(plugin_folders_fingerprint(roots_, singles_)) {}

std::optional<std::vector<CursorEntry>> PluginWatch::poll() {
  return poll_at(Clock::now());
}

std::optional<std::vector<CursorEntry>> PluginWatch::poll_at(Clock::time_point now) {
  if (now - last_check_ < std::chrono::seconds(1)) return std::nullopt;
  last_check_ = now;
  std::uint64_t f = plugin_folders_fingerprint(roots_, singles_);
  if (f == fingerprint_) return std::nullopt;
  fingerprint_ = f;
  return discover_cursor_plugins(roots_, singles_);
}

}  // namespace orvane::plugin_api
