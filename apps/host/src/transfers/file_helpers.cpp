#include "transfers/file_helpers.hpp"

#include <algorithm>
#include <system_error>

#include "orvane/base/fs.hpp"
#include "server/net/transfer_message.hpp"

namespace orvane::transfers {

namespace fs = std::filesystem;
namespace image = platform::image_file;

namespace {

constexpr std::uint32_t kPreviewEdge = 256;
constexpr std::size_t kPreviewMostBytes = 65'536;

// A fresh private folder under the system's temporary folder, removed with its content when
// this goes.
class TempFolder {
 public:
  TempFolder() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    std::string pattern = (base / "orvane-thumbnail-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<std::optional<image::PixelSize>> image_dimensions_of_files(
    const std::vector<fs::path>& paths) {
  std::vector<std::optional<image::PixelSize>> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto size = image::image_file_dimensions(p);
    out.push_back(size.ok() ? std::make_optional(*size) : std::nullopt);
  }
  return out;
}

std::optional<Thumbnail> make_thumbnail(const fs::path& path, std::uint32_t edge) {
  TempFolder temp;
  if (temp.path().empty()) return std::nullopt;
  const fs::path target = temp.path() / "thumbnail.jpg";
  std::uint32_t use = edge;
  if (auto size = image::image_file_dimensions(path); size.ok()) {
    use = std::max<std::uint32_t>(1, std::min(edge, std::max(size->width, size->height)));
  }
  if (!image::transcode_image_file(path, target, use).ok()) return std::nullopt;
  auto size = image::image_file_dimensions(target);
  auto bytes = base::read_file(target);
  if (!size.ok() || !bytes.ok() || bytes->empty()) return std::nullopt;
  return Thumbnail{std::move(*bytes), size->width, size->height};
}

std::optional<Thumbnail> offer_image_preview(const fs::path& path) {
  const std::string type = net::mime_type_for_extension(path.string());
  if (type.rfind("image/", 0) != 0 || type == "image/svg+xml") return std::nullopt;
  auto thumb = make_thumbnail(path, kPreviewEdge);
  if (!thumb || thumb->bytes.size() > kPreviewMostBytes) return std::nullopt;
  return thumb;
}

Status replace_folder(const fs::path& from, const fs::path& target) {
  std::error_code ec;
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail("making " + parent.string() + ": " + ec.message());
  }
  const fs::path aside = parent / (".replaced-" + target.filename().string());
  fs::remove_all(aside, ec);
  std::error_code moved_aside;
  fs::rename(target, aside, moved_aside);
  fs::rename(from, target, ec);
  if (!ec) {
    if (!moved_aside) fs::remove_all(aside, ec);
    return {};
  }
  const std::string why = ec.message();
  if (!moved_aside) fs::rename(aside, target, ec);
  return fail("moving " + from.string() + " into place: " + why);
}

}  // namespace orvane::transfers
