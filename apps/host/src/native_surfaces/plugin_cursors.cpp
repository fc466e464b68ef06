#include "native_surfaces/plugin_cursors.hpp"

#include <system_error>

#include "orvane/plugin_api/manifest.hpp"

namespace orvane::native_surfaces {
namespace {
namespace fs = std::filesystem;
namespace api = orvane::plugin_api;

std::vector<api::PluginFolder> folders_of(const std::vector<PluginsRoot>& roots) {
  std::vector<api::PluginFolder> out;
  for (const auto& r : roots) out.push_back({r.path, r.flag});
  return out;
}

void add_folder(const fs::path& folder, std::vector<DiscoveredCursor>& out) {
  auto loaded = api::load_plugin_manifest(folder);
  if (!loaded) return;
  for (auto& entry : api::read_provided_cursors(folder)) {
    DiscoveredCursor c;
    c.reference = entry.manifest.key;
    c.plugin_dir = folder;
    c.manifest = loaded->manifest;
    if (entry.icon) c.icon = entry.icon->lexically_relative(folder).generic_string();
    c.icon_size_pt = {entry.w, entry.h};
    c.icon_offset_pt = {entry.x, entry.y};
    out.push_back(std::move(c));
  }
}

class FolderWatch : public PluginFolderWatch {
 public:
  explicit FolderWatch(std::vector<PluginsRoot> roots)
      : roots_(std::move(roots)), watch_(folders_of(roots_), {}) {}
  std::optional<std::vector<DiscoveredCursor>> poll() override {
    if (!watch_.poll()) return std::nullopt;
    return discover_plugin_cursors(roots_);
  }

 private:
  std::vector<PluginsRoot> roots_;
  api::PluginWatch watch_;
};

}  // namespace

std::vector<DiscoveredCursor> discover_plugin_cursors(const std::vector<PluginsRoot>& roots) {
  std::vector<DiscoveredCursor> out;
  for (const auto& root : roots) {
    std::error_code ec;
    for (fs::directory_iterator it(root.path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (fs::is_regular_file(it->path() / "manifest.json", e2)) add_folder(it->path(), out);
    }
  }
  return out;
}

std::unique_ptr<PluginFolderWatch> watch_plugin_folders(const std::vector<PluginsRoot>& roots) {
  return std::make_unique<FolderWatch>(roots);
}

}  // namespace orvane::native_surfaces
