// The virtual camera's plug-in as this program ships and installs it: found beside the
// executable, copied for this user under a name taken from its content into the folder
// GStreamer searches for the user's own plug-ins ($XDG_DATA_HOME/gstreamer-1.0/plugins), where
// every camera application of the user finds "Orvane Camera". Equal plug-ins get equal
// names; a changed one gets a new name, so an update never overwrites a copy that a running
// camera application has loaded.
//
// And the program's one feed into the camera (the frame section), made on first use.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::platform {
class VcamFeed;
}

namespace orvane::camera_ext {

inline constexpr std::string_view kVcamLibraryName = "libgstorvanevcam.so";

// The shipped plug-in: the executable's folder + "vcam-filter", then the folder itself, then
// its "deps"; the first that exists.
std::optional<std::filesystem::path> locate_vcam_server();
// Whether this build ships the plug-in; decided once per process.
bool vcam_server_shipped();
// $XDG_DATA_HOME/gstreamer-1.0/plugins (default ~/.local/share/...); none without a home.
std::optional<std::filesystem::path> vcam_filter_dir();
// The folder + "libgstorvanevcam-" + the first 16 lower-case hex digits of the SHA-256 of the
// shipped plug-in + ".so"; computed once per process, present or not.
std::optional<std::filesystem::path> vcam_server_install_path();
// Whether `name` is one of our installed copies: "libgstorvanevcam-" + 16 lower-case hex
// digits + ".so", exactly.
bool is_vcam_server_copy(std::string_view name);

// Copies the shipped plug-in to its install path (written whole, then renamed; an existing
// copy is left as it is) and prunes older copies. Errors: "this build ships no
// libgstorvanevcam.so", "no data folder on this machine", the file system's texts.
Result<std::filesystem::path> install_vcam_server();
// Deletes every installed copy in `dir` but `keep`; only names that `is_vcam_server_copy`
// accepts are touched, errors are ignored.
void prune_vcam_server_copies(const std::filesystem::path& dir,
                              const std::optional<std::filesystem::path>& keep);

// What the plug-in folder holds: this installation's copy (vending), none of ours (absent),
// or only another build's copies (foreign).
enum class VcamProbe { vending, absent, foreign };
std::string_view vcam_probe_name(VcamProbe probe);
VcamProbe probe_vcam_registration();

// The program's feed into the virtual camera, made on the first call and kept: absent (one
// warning) when this build ships no plug-in.
std::shared_ptr<platform::VcamFeed> vcam_feed();

}  // namespace orvane::camera_ext
