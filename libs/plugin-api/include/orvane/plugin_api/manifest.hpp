// Plugin folders: reading a folder's manifest.json, the sources its module loader may
// import, the record of one provided item with its decoded assets, cursor entries, finding
// cursor plugins below plugin root folders and noticing when those folders change.
//
// Everything a manifest names (an item's module, its assets, a cursor's icon) and every file
// taken as a source must lie inside the plugin folder: paths with "..", absolute paths and
// symbolic links that lead out of the folder are refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "orvane/plugin_api/mesh.hpp"
#include "orvane/plugin_api/params.hpp"

namespace orvane::plugin_api {

inline constexpr char kManifestLog[] = "orvane_plugin_api::manifest";
inline constexpr std::uint64_t kMaxAssetBytes = 16777216;
inline constexpr std::uint32_t kMaxPictureSide = 8192;
inline constexpr std::size_t kMaxSources = 64;
// The most a manifest.json may hold; a larger one is refused before it is read.
inline constexpr std::uint64_t kMaxManifestBytes = 262144;

// The text of <folder>/manifest.json. Refused, without reading it, when the file (links
// followed) lies outside the folder or holds more than kMaxManifestBytes; the error says
// which. A missing or unreadable file fails with the system's text.
Result<std::string> read_manifest_text(const std::filesystem::path& folder);

// Path inside the plugin folder ("/" separators) to the file's text, ordered by path.
using SourceMap = std::map<std::string, std::string>;

struct LoadedManifest {
  json::Value manifest;
  SourceMap sources;
};

struct PluginImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct PluginAsset {
  std::string name;
  std::optional<PluginImage> image;
  std::optional<Mesh> mesh;
};

struct PluginManifest {
  std::string key;  // "<plugin id>/<item id>"
  std::string label;
  std::map<std::string, json::Value> defaults;
  std::vector<std::string> picture_params;
  std::vector<ParamSpec> declarations;
  std::string source;
  std::string file;
  std::vector<PluginAsset> assets;
  SourceMap sources;
  bool webgpu = false;
};

struct ProvidedItem {
  std::optional<double> loop;
  std::optional<double> at;
  std::optional<double> pointer;
  PluginManifest manifest;
  bool animated = false;
};

struct CursorEntry {
  PluginManifest manifest;
  std::vector<std::string> articulated;
  std::optional<std::filesystem::path> icon;
  double x = 0, y = 0, w = 0, h = 0, history = 0;
  bool heading = false;
  bool animated = false;
  bool recorded = true;
  bool backdrop = false;
};

struct PluginFolder {
  std::filesystem::path path;
  std::uint8_t flag = 0;
};

std::optional<LoadedManifest> load_plugin_manifest(const std::filesystem::path& folder);
void collect_plugin_sources(const std::filesystem::path& folder, SourceMap& sources);
std::optional<PluginManifest> read_plugin_manifest(const std::filesystem::path& folder,
                                                   const json::Value& manifest,
                                                   const std::string& plugin_id,
                                                   const json::Value& item,
                                                   const SourceMap& sources);
std::optional<ProvidedItem> read_provided_items(const std::filesystem::path& folder,
                                                std::string_view kind, std::string_view item_id);
std::optional<ProvidedItem> read_plugin_surfaces(const std::filesystem::path& folder,
                                                 std::string_view item_id);
std::optional<CursorEntry> read_cursor_entry(const std::filesystem::path& folder,
                                             const LoadedManifest& loaded,
                                             const std::string& plugin_id, const json::Value& item);
std::vector<CursorEntry> read_provided_cursors(const std::filesystem::path& folder);
std::vector<CursorEntry> discover_cursor_plugins(const std::vector<PluginFolder>& roots,
                                                 const std::vector<PluginFolder>& singles);
std::uint64_t plugin_folders_fingerprint(const std::vector<PluginFolder>& roots,
                                         const std::vector<PluginFolder>& singles);

std::vector<std::string> mesh_asset_names(const std::vector<PluginAsset>& assets);
std::vector<std::string> image_asset_names(const std::vector<PluginAsset>& assets);

// The file `relative` names inside `folder` when it is a plain relative path (no root, no
// "..") whose real location, links followed, lies inside the folder's real location.
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder,
                                                 std::string_view relative);

class PluginWatch {
 public:
  using Clock = std::chrono::steady_clock;
  PluginWatch(std::vector<PluginFolder> roots, std::vector<PluginFolder> singles);
  // The cursors found again when the folders changed since the last look; nothing when
  // they did not, or when less than a second has passed since the last look.
  std::optional<std::vector<CursorEntry>> poll();
  std::optional<std::vector<CursorEntry>> poll_at(Clock::time_point now);

 private:
  std::vector<PluginFolder> roots_;
  std::vector<PluginFolder> singles_;
  Clock::time_point last_check_;
  std::uint64_t fingerprint_ = 0;
};

}  // namespace orvane::plugin_api
