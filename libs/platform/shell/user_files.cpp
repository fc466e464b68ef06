#include "platform/shell/user_files.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "platform/shell/shell_log.hpp"

namespace orvane::platform::shell {

namespace fs = std::filesystem;

namespace {

SchemeAnswer status_only(int status) {
  SchemeAnswer a;
  a.status = status;
  a.content_type = "text/plain";
  return a;
}

}  // namespace

fs::path user_file_path(std::string_view request_path) {
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string decoded = base::percent_decode(request_path);
  // A NUL would cut the path short below the file system; such a path names nothing.
  if (decoded.find('\0') != std::string::npos) return {};
  // "/%2Fhome%2F..." (an encoded absolute path after the host) decodes to "//home/...".
  while (decoded.size() > 1 && decoded[0] == '/' && decoded[1] == '/') decoded.erase(0, 1);
  fs::path p(decoded);
  if (!p.is_absolute()) return {};
  return p;
}

std::string file_content_type(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".png", "image/png"},       {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},       {".webp", "image/webp"},       {".svg", "image/svg+xml"},
      {".bmp", "image/bmp"},       {".tif", "image/tiff"},        {".tiff", "image/tiff"},
      {".mp4", "video/mp4"},       {".webm", "video/webm"},       {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"}, {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},       {".json", "application/json"}, {".txt", "text/plain"},
      {".md", "text/markdown"},    {".html", "text/html"},        {".css", "text/css"},
      {".js", "text/javascript"},  {".pdf", "application/pdf"},   {".woff2", "font/woff2"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "application/octet-stream";
}

SchemeAnswer answer_user_file(std::string_view request_path, const PathAllowed& allowed) {
  const fs::path asked = user_file_path(request_path);
  std::error_code ec;
  // What is checked is what is served: the path with every link and ".." resolved.
  fs::path resolved = asked.empty() ? fs::path() : fs::weakly_canonical(asked, ec);
  if (asked.empty() || ec || !allowed || !allowed(resolved)) {
    log::emit(log::Level::warn, kTarget,
              "asset protocol not configured to allow the path: " +
                  (asked.empty() ? std::string(request_path) : asked.string()));
    return status_only(403);
  }
  if (!fs::is_regular_file(resolved, ec)) return status_only(404);
  SchemeAnswer a;
  a.content_type = file_content_type(resolved);
  a.file = resolved;
  return a;
}

}  // namespace orvane::platform::shell
