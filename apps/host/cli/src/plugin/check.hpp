// The plugin check: `orvane plugin check <dir>` validates a plugin folder and renders what it
// provides headless, through the same plugin runtime, framing engine, canvas and cursor code
// the desktop program runs. Everything it finds is one JSON object per line on standard
// output; the first "error" line makes the run fail.
//
// The check runs on the process's one thread. A plugin's code runs only inside the plugin
// runtime's sandbox with the layer budgets, so a runaway or faulting plugin becomes a line
// and the run always reaches its verdict. It writes nothing but the frames folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/json/value.hpp"
#include "orvane/plugin_api/notes.hpp"

namespace orvane::cli::plugin {

namespace fs = std::filesystem;

// The member `key` of an object; null when `v` is no object or has no such member.
const json::Value* member(const json::Value& v, std::string_view key);

// ---- Report lines --------------------------------------------------------------------------

struct CheckReport {
  std::vector<json::Value> lines;
  bool failed = false;
  bool echo = false;
  // Emits {"level", "subject", "message"[, "detail"]}; "error" marks the run failed.
  void line(std::string_view level, std::string_view subject, std::string message,
            std::optional<json::Value> detail = std::nullopt);
};

// Whole floats below 9.007e15 in magnitude become integers, recursively.
json::Value normalize_detail(const json::Value& detail);
// Writes the frame into the frames folder (creating it) and reports it; nothing without one.
void write_frame_file(const std::optional<fs::path>& frames_dir, const std::string& name,
                      const std::string& png_bytes, std::string_view subject, CheckReport& report);
// Whether the item's "file" can be read whole from the plugin folder; reports when not.
bool check_item_file(const fs::path& plugin_folder, const json::Value& item,
                     std::string_view subject, CheckReport& report);
// 2.5 → "2.5", 12000 → "12,000", 1234.5678 → "1,234.568", -0.0001 → "0".
std::string format_seconds(double x);
std::string loop_message_jumps(double secs);
std::string loop_message_still(double secs);
std::string loop_message_closes(double secs);
std::string loop_message_too_little(double secs);

struct Uniform {
  std::string name, type;
  std::uint64_t slot = 0;
};
void uniforms_to_json(const std::vector<Uniform>& uniforms, json::Value& list);
// The notes whose "<stage> <text>" is not in `seen`, in order.
std::vector<plugin_api::PluginNote> drop_seen_notes(
    const std::vector<plugin_api::PluginNote>& notes, const std::set<std::string>& seen);
std::string note_key(const plugin_api::PluginNote& note);

// The most a plugin's item file may hold for the check to read it.
inline constexpr std::uint64_t kMaxItemFileBytes = 16ull * 1024 * 1024;
// Whole file bytes, or why not: the system's error text, "not a regular file" (a FIFO, a
// device, a folder; links are followed) or the size limit. Never blocks on opening.
std::variant<std::string, std::string> read_file_bytes(const fs::path& path);

// ---- Manifest ------------------------------------------------------------------------------

struct ManifestProblem {
  std::string path;
  std::string message;
  bool operator==(const ManifestProblem&) const = default;
};
using Problems = std::vector<ManifestProblem>;

struct CheckedAsset {
  std::string name, kind, file;
};

struct ProvidedKind {
  std::string kind;
  std::vector<json::Value> items;
};

struct CheckedManifest {
  std::string id, name, license;
  double api = 1;
  std::optional<std::string> icon, readme;
  std::vector<CheckedAsset> assets;
  std::vector<ProvidedKind> provides;
  // The items of one kind; null when the manifest provides none.
  const std::vector<json::Value>* items(std::string_view kind) const;
};

inline constexpr std::string_view kProvidedKinds[] = {"codeThemes", "cursors", "frames", "grounds",
                                                      "surfaces"};

bool is_plugin_id(std::string_view text);
bool is_lower_camel_name(std::string_view text);
bool is_plugin_relative_file(std::string_view text);
// Length in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

std::variant<CheckedManifest, Problems> validate_manifest(std::string_view text,
                                                          std::string_view folder_name);
json::Value read_drawing_options(const json::Value& item, const std::string& path, Problems& out);
std::optional<json::Value> validate_param(const json::Value& decl, const std::string& path,
                                          Problems& out, std::vector<std::string>& keys_seen);
json::Value validate_param_options(const json::Value* options, const std::string& path,
                                   Problems& out);
json::Value param_defaults(const json::Value& options);
json::Value validate_layer_options(const json::Value& item, const std::string& path, Problems& out,
                                   std::string_view space);
json::Value validate_provides(std::string_view kind, const json::Value& item,
                              const std::string& path, Problems& out);
json::Value with_fixture_pictures(const json::Value& options, const json::Value& values);
json::Value fixture_picture();

// ---- Code themes ---------------------------------------------------------------------------

struct ThemePalette {
  std::string background, foreground;
  std::vector<std::pair<std::string, std::optional<std::string>>> scopes;
};
std::optional<ThemePalette> check_code_theme(const json::Value& theme);
void check_code_themes(const fs::path& plugin_folder, const std::string& plugin_id,
                       const std::vector<json::Value>& items, CheckReport& report);

// ---- Rendering checks ----------------------------------------------------------------------

void check_framing_kinds(const fs::path& plugin_folder, const CheckedManifest& manifest,
                         const std::optional<fs::path>& frames_dir, bool loop, bool extremes,
                         CheckReport& report);
void check_cursors(const fs::path& plugin_folder, const CheckedManifest& manifest,
                   const std::optional<fs::path>& frames_dir, CheckReport& report);

// ---- The command ---------------------------------------------------------------------------

struct CheckOptions {
  fs::path plugin_folder;
  std::optional<fs::path> frames_dir;
  bool loop = false;
  bool extremes = false;
};

// Absolute against the current folder, "." dropped, ".." taking the component before it; no
// file system access.
fs::path normalize_dir(std::string_view text);
CheckOptions check_options(const std::vector<std::string>& args);
// The words after "check": runs the check and answers the exit status.
int parse_check_args(const std::vector<std::string>& args);
void plugin_check_main(const fs::path& plugin_folder, const std::optional<fs::path>& frames_dir,
                       bool loop, bool extremes, CheckReport& report);

}  // namespace orvane::cli::plugin
