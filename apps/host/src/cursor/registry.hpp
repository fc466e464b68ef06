// The cursor shape registry: every picture of the system cursor the program meets gets a
// short stable key ("c" and 12 hex digits); its picture (two pixels per point) and its
// metadata are kept under <data>/cursors, with "index.json" listing the entries. One
// registry per process; recordings, captures and sessions refer to cursors by key.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::platform {
class CursorService;
}

namespace orvane::cursor {

inline constexpr std::size_t kMaxCursorShapes = 512;
inline constexpr std::size_t kMaxCursorPictureBytes = 4194304;

struct Meta {
  std::optional<std::string> name;  // the CSS keyword the picture was recognised as
  std::array<double, 2> size_pt{};  // at the standard cursor size
  std::array<double, 2> hotspot{};  // fractions of the picture's width and height
  bool operator==(const Meta&) const = default;
};

// The system cursor as read now.
struct SystemCursor {
  std::vector<std::uint8_t> pixels;  // straight RGBA
  double hot_x = 0;                  // pixels
  double hot_y = 0;
  std::array<double, 2> size_pt{};
  double scale = 1.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct NormalisedCursor {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::optional<std::string> name;
  std::array<double, 2> size_pt{};
  std::array<double, 2> hotspot{};
};

// The shape showing now.
struct Showing {
  std::string cursor;  // shape key
  std::optional<std::string> name;
  double scale = 1.0;
};

// A caller's poll state; a new one has never polled.
struct CursorShapePoll {
  bool polled = false;
  std::optional<Showing> last;
  bool has_signature = false;
  std::uint32_t signature = 0;
};
struct PollAnswer {
  bool changed = false;
  std::optional<Showing> now;  // with `changed`: the new shape, or none
};

using Silhouette = std::array<std::uint64_t, 4>;
struct NamedSilhouette {
  std::string keyword;
  Silhouette bits{};
};

class CursorRegistry {
 public:
  // An empty folder makes a registry in memory only, which writes no files.
  explicit CursorRegistry(std::filesystem::path folder = {});
  const std::filesystem::path& folder() const { return folder_; }
  // Reads "index.json" of the folder; a missing or damaged index leaves no entries.
  void load_index();

  std::optional<Meta> lookup(std::string_view key) const;
  // The PNG bytes of the key's picture; none when unreadable or in memory only.
  std::optional<std::string> read_shape_file(std::string_view key) const;
  // The key of the cursor, registered on first sight; none when the registry is full,
  // the picture cannot be normalised or encoded, or its file cannot be written.
  std::optional<std::string> register_shape(const SystemCursor& cursor);
  std::size_t size() const;

 private:
  std::filesystem::path folder_;
  mutable std::mutex mu_;
  std::map<std::string, Meta, std::less<>> entries_;
  // Index writes one at a time, each with a copy taken after every earlier insert, so the
  // file written last holds every entry.
  std::mutex index_mu_;
};

// The process-wide system cursor reader: the installed service, or the X server's.
void set_cursor_service(std::shared_ptr<platform::CursorService> service);
std::shared_ptr<platform::CursorService> cursor_service();

// Opens the process-wide registry under <root>/cursors (once; a later open only warns).
void open_cursor_registry(const std::filesystem::path& root);
// The process-wide registry; an empty one in memory when none was opened.
CursorRegistry& cursor_registry();

std::optional<SystemCursor> read_system_cursor(platform::CursorService& service);
std::optional<std::uint32_t> cursor_signature(platform::CursorService& service);

std::string shape_key(const SystemCursor& cursor);
std::optional<NormalisedCursor> normalise_cursor_picture(const SystemCursor& cursor,
                                                         const std::vector<NamedSilhouette>& table);
std::optional<std::vector<std::uint8_t>> resample_rgba_bilinear(
    const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
    std::uint32_t dh);
std::optional<Silhouette> alpha_silhouette(const std::vector<std::uint8_t>& pixels, std::uint32_t w,
                                           std::uint32_t h);
std::optional<std::string> guess_cursor_name(const std::vector<std::uint8_t>& pixels,
                                             std::uint32_t w, std::uint32_t h,
                                             const std::vector<NamedSilhouette>& table);

// The fourteen standard keywords, in table order ("move" and "all-scroll" share a cursor).
extern const std::array<std::string_view, 14> kCursorNames;
// The silhouettes of the standard cursors as the theme draws them, built once per process.
const std::vector<NamedSilhouette>& cursor_silhouettes();
std::vector<NamedSilhouette> build_cursor_silhouettes(platform::CursorService& service);

std::optional<Showing> current_cursor_shape(CursorRegistry& registry,
                                            platform::CursorService& service);
PollAnswer poll_cursor_shape(CursorShapePoll& poll, CursorRegistry& registry,
                             platform::CursorService& service);

json::Value write_meta(const Meta& meta);
json::Value write_showing(const Showing& showing);
json::Value showing_to_json(const std::optional<Showing>& showing);

}  // namespace orvane::cursor
