// The user-file protocol: pages load files of the local disk by absolute path, and only
// files that the program's scope allows are answered.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace orvane::platform::shell {

// The scheme of the user-file protocol; a file's URL is
// "orvane-file://localhost/" + the percent-encoded absolute path.
inline constexpr std::string_view kUserFileScheme = "orvane-file";

// Whether a resolved absolute path may be served.
using PathAllowed = std::function<bool(const std::filesystem::path&)>;

// Answers one request. The path is percent-decoded and resolved (".." segments and
// symbolic links) before it is checked, and the resolved file is what is served. A path
// outside the scope gets status 403 with an empty body and a log line naming it; an allowed
// path that is not a readable regular file gets 404.
SchemeAnswer answer_user_file(std::string_view request_path, const PathAllowed& allowed);

// The file's path from the request path: percent-decoded, query cut; empty when it is not
// an absolute path.
std::filesystem::path user_file_path(std::string_view request_path);

// The content type by file extension ("application/octet-stream" when unknown).
std::string file_content_type(const std::filesystem::path& path);

}  // namespace orvane::platform::shell
