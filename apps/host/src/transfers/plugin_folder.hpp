// The plugins folder: one sub-folder per installed plugin, named by the plugin's id, with
// its manifest.json and files. Every id, path component and name passes the plain-name rule
// and every path is resolved so that no caller reaches outside the plugins folder (or a
// plugin's folder); reads are bounded in size, walks in depth and count.
//
// Callers pass the plugins folder; failures are texts for the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "server/net/offered_blob.hpp"

namespace orvane::platform {
class Trash;
}

namespace orvane::transfers {

inline constexpr std::uint64_t kManifestListLimit = 262144;  // per manifest in listings
inline constexpr std::uint64_t kTextFileLimit = 4194304;     // per file of plugin_files
inline constexpr std::uint64_t kOfferFileLimit = 16777216;   // per file of a plugin offer
inline constexpr std::uint64_t kAssetFileLimit = 16777216;   // per asset a page reads
inline constexpr std::size_t kTextFilesPerPlugin = 32;
inline constexpr std::size_t kOfferFilesPerPlugin = 64;
inline constexpr int kPluginDepth = 8;

struct InstalledPlugin {
  std::string id;
  std::optional<std::string> manifest;
  std::optional<std::string> error;
};
json::Value installed_plugin_json(const InstalledPlugin& p);

struct PluginFiles {
  std::string id;
  std::string manifest;
  std::map<std::string, std::string> files;  // relative path -> text
  std::filesystem::path dir;
};
json::Value plugin_files_json(const PluginFiles& p);

struct PluginFile {
  std::string relative;  // "/"-separated
  std::filesystem::path path;
  std::uint64_t size = 0;
};

struct ManifestSummary {
  std::optional<std::uint64_t> api;
  std::optional<std::string> name;
  std::optional<std::string> icon;
};

// The id's folder (it need not exist) for a plain name that does not start with ".";
// else "not a plugin id". For placing a plugin.
Result<std::filesystem::path> check_plugin_id(const std::filesystem::path& plugins,
                                              std::string_view id);
// The plugin's resolved folder: strictly inside the resolved plugins folder (a plugin
// folder that is a link elsewhere is refused).
Result<std::filesystem::path> plugin_dir(const std::filesystem::path& plugins, std::string_view id);
// The bytes of a file that is not a link or a folder and holds at most `limit` bytes.
Result<std::string> read_plugin_file(const std::filesystem::path& path, std::uint64_t limit);
// The bytes of one file of a plugin, by its "/"-separated relative path (at most 8
// components, none starting with "."), which must resolve inside the plugin's folder.
Result<std::string> plugin_file_path(const std::filesystem::path& plugins, std::string_view id,
                                     std::string_view relative, std::uint64_t limit);
// Every plugin folder (hidden names, files and links skipped) with its manifest or why it
// could not be read, by id; an unreadable plugins folder gives none.
std::vector<InstalledPlugin> list_installed_plugins(const std::filesystem::path& plugins);
// The manifest and up to 32 script, shader, JSON and text files of a plugin.
Result<PluginFiles> plugin_files(const std::filesystem::path& plugins, std::string_view id);
// A plugin's files for offering it: plain names only, no links, at most 16 MiB each,
// "manifest.json" first then by relative path, at most 64; none when the plugin's folder does not
// resolve.
std::vector<PluginFile> list_plugin_files(const std::filesystem::path& plugins,
                                          std::string_view id);
// Moves the plugin's folder to the trash.
Status remove_plugin(const std::filesystem::path& plugins, std::string_view id,
                     platform::Trash& trash);
// The distinct plain ids before the first "/" of plugin references ("<plugin>/<item>"), in
// first-seen order.
std::vector<std::string> plugin_ids_of_references(const std::vector<std::string>& references);
// {"pluginId", "api" when known, "stamp"}.
json::Value plugin_offer_meta(std::string_view id, std::optional<std::uint64_t> api,
                              std::string_view stamp);
// The icon file's picture (see plugin_icon.hpp), read from the file.
std::optional<net::Preview> plugin_icon(std::string_view hash, std::uint64_t size,
                                        const std::filesystem::path& path);
ManifestSummary manifest_summary(std::string_view manifest_text);
// The ids of the "plugins_disabled" setting (a JSON array of texts); anything else, none.
std::set<std::string> parse_disabled_plugins(std::string_view text);
// 16 lower-case hex digits of a 64-bit FNV-1a digest over the folder's entries (names in
// order, sizes and modification times, sub-folders walked, links not followed): changes
// whenever a file is added, removed, resized or rewritten.
std::string plugin_folder_stamp(const std::filesystem::path& folder);
// The stamp the pages poll to notice changes in the plugins folder: 16 lower-case hex
// digits of a 64-bit FNV-1a digest fed, depth first and by name in byte order, with every
// entry's name, size and modification time (nanoseconds since 1970, 0 before), 8 bytes each
// least significant first. Names beginning with "." are left out, links are fed but not
// followed, and folders are entered down to five path components. Metadata only: contents
// that change without size or time do not show. A missing folder gives the offset basis.
std::string plugins_stamp(const std::filesystem::path& plugins);
// Puts `staging` in place of `target`: the target's parent is made, the old target moves
// aside to ".replaced-<name>" and comes back when the staging folder cannot be moved in;
// on success the old one is removed. The error is the move's.
Status swap_in_folder(const std::filesystem::path& staging, const std::filesystem::path& target);

}  // namespace orvane::transfers
