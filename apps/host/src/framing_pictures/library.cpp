// The framing picture library.
#include "framing_pictures/library.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "orvane/base/fnv.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "orvane/pixels/png.hpp"
#include "platform/desktop_picture/desktop_picture.hpp"
#include "platform/image_file/image_file.hpp"

namespace orvane::framing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "orvane::framing::native";
constexpr const char* kPreviews = ".previews";
constexpr const char* kDesktopStem = "desktop";
constexpr std::string_view kDesktopExtensions[] = {"png", "jpg", "webp", "gif"};
constexpr std::string_view kWallpaperExtensions[] = {"jpg", "jpeg", "png", "bmp", "gif",
                                                     "tif", "tiff", "jxr", "webp"};
constexpr int kWallpaperDepth = 4;  // sub-folder levels below "backgrounds"

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The extension after the last "." of a file name, without it; empty when none.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<std::string> valid_text(const std::string& s) {
  if (!base::utf8_valid(s)) return std::nullopt;
  return s;
}

std::string os_error(int err) {
  return std::strerror(err);
}

struct FileFacts {
  bool regular = false;
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
};

// Follows links: a link to a file counts as that file.
std::optional<FileFacts> facts_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileFacts{S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec,
                   st.st_mtim.tv_nsec};
}

bool not_older(const FileFacts& a, const FileFacts& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanos >= b.nanos;
}

// Each code point of `text` kept when `keep` says so, else "-".
std::string replace_others(std::string_view text, bool keep_underscore) {
  std::string out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    const char* next = g_utf8_next_char(p);
    if (g_unichar_isalnum(c) || (keep_underscore && c == '_')) {
      out.append(p, static_cast<std::size_t>(next - p));
    } else {
      out.push_back('-');
    }
    p = next;
  }
  return out;
}

// A picture file that may be decoded: a regular file of at most 64 MiB whose header states
// at most 2^28 pixels and 65535 a side. A FIFO, a device or a huge picture never reaches a
// decoder.
Result<platform::image_file::PixelSize> checked_picture(const fs::path& path) {
  const auto facts = facts_of(path);
  if (!facts || !facts->regular) return fail(path.string() + " is not a picture file");
  if (facts->size > kPictureFileLimit) {
    return fail(path.string() + " is larger than " + std::to_string(kPictureFileLimit) + " bytes");
  }
  ORVANE_ASSIGN(auto size, platform::image_file::image_file_dimensions(path));
  if (size.width > kPictureSideLimit || size.height > kPictureSideLimit ||
      std::uint64_t(size.width) * size.height > kPicturePixelLimit) {
    return fail(path.string() + " is " + std::to_string(size.width) + "x" +
                std::to_string(size.height) + ", too large to draw");
  }
  return size;
}

// The bytes of a regular file of at most `limit` bytes; a FIFO or device is refused
// without blocking.
Result<std::string> read_regular_file(const fs::path& path, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("reading " + path.string());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > limit) {
    ::close(fd);
    return fail("reading " + path.string());
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes.size() + std::size_t(std::max<ssize_t>(n, 0)) > limit) {
      ::close(fd);
      return fail("reading " + path.string());
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Status make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

// The stored bytes of a picture: as they are when its extension is storable, else
// converted to a JPEG of at most 3840 pixels a side through a scratch file of its own.
Result<std::pair<std::string, std::string>> library_copy_bytes(const fs::path& folder,
                                                               const fs::path& source) {
  if (auto ext = storable_extension(source)) {
    ORVANE_ASSIGN(std::string bytes, read_regular_file(source, kPictureFileLimit));
    return std::pair{std::move(bytes), *ext};
  }
  const fs::path previews = folder / kPreviews;
  ORVANE_TRY(make_folder(previews));
  // One scratch name per conversion, so that conversions running at once stay apart.
  const std::string tmp = base::temporary_name_for(previews / "converting.jpg");
  const fs::path scratch = previews / ("converting-" + tmp.substr(tmp.size() - 8) + ".jpg");
  auto checked = checked_picture(source);
  if (!checked.ok()) {
    return fail(source.string() + " could not be converted (" + checked.error_text() + ")");
  }
  Status converted = platform::image_file::transcode_image_file(source, scratch, kConvertedEdge);
  std::error_code ec;
  if (!converted.ok()) {
    fs::remove(scratch, ec);
    return converted.error();
  }
  auto bytes = read_regular_file(scratch, kPictureFileLimit);
  fs::remove(scratch, ec);
  if (!bytes.ok()) return bytes.error();
  return std::pair{std::move(*bytes), std::string("jpg")};
}

}  // namespace

json::Value library_picture_json(const LibraryPicture& p) {
  json::Value v = json::Value::object();
  v["id"] = p.id;
  v["path"] = p.path;
  v["label"] = p.label;
  v["thumb"] = p.thumb ? json::Value(*p.thumb) : json::Value();
  v["version"] = p.version;
  return v;
}

json::Value wallpaper_entry_json(const WallpaperEntry& w) {
  json::Value v = json::Value::object();
  v["id"] = w.id;
  v["label"] = w.label;
  v["thumb"] = w.thumb;
  return v;
}

std::string write_wallpaper_entry(const WallpaperEntry& w) {
  return json::write(wallpaper_entry_json(w));
}

std::optional<std::string> picture_extension(std::string_view name) {
  const std::string ext = ascii_lower(extension_of(name));
  if (ext == "png" || ext == "webp" || ext == "gif" || ext == "jpg") return ext;
  if (ext == "jpeg") return std::string("jpg");
  return std::nullopt;
}

std::optional<std::string> storable_extension(const fs::path& file) {
  auto ext = picture_extension(file.filename().string());
  if (!ext) return std::nullopt;
  const auto facts = facts_of(file);
  if (!facts || !facts->regular || facts->size >= kStorableLimit) return std::nullopt;
  return ext;
}

std::string picture_slug(std::string_view stem) {
  if (!base::utf8_valid(stem)) return "picture";
  std::string slug = replace_others(stem, true);
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "picture";
  const auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

std::string preview_name(const fs::path& picture) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%08llx",
                static_cast<unsigned long long>(base::fnv1a64(picture.string())));
  return replace_others(picture.filename().string(), false) + "-" + hash + ".jpg";
}

std::optional<fs::path> make_library_preview(const fs::path& folder, const fs::path& picture) {
  if (!base::utf8_valid(picture.filename().string())) return std::nullopt;
  const fs::path preview = folder / kPreviews / preview_name(picture);
  const auto source = facts_of(picture);
  if (!source) return std::nullopt;
  if (const auto held = facts_of(preview); held && held->regular && not_older(*held, *source)) {
    return preview;
  }
  if (!make_folder(folder / kPreviews).ok()) return std::nullopt;
  if (auto checked = checked_picture(picture); !checked.ok()) {
    log::emit(log::Level::debug, kLog, "no preview: " + checked.error_text());
    return std::nullopt;
  }
  if (auto made = platform::image_file::transcode_image_file(picture, preview, kPreviewEdge);
      !made.ok()) {
    log::emit(log::Level::debug, kLog, "no preview: " + made.error_text());
    return std::nullopt;
  }
  return preview;
}

std::optional<LibraryPicture> framing_picture_record(const fs::path& folder, const fs::path& file) {
  auto id = valid_text(file.filename().string());
  auto label = valid_text(file.stem().string());
  if (!id || !label) return std::nullopt;
  LibraryPicture p;
  p.id = *id;
  p.label = *label;
  p.path = base::utf8_lossy(file.string());
  if (auto thumb = make_library_preview(folder, file)) p.thumb = base::utf8_lossy(thumb->string());
  if (const auto facts = facts_of(file)) {
    p.version = std::to_string(facts->size) + "-" +
                std::to_string(std::max<std::int64_t>(0, facts->seconds));
  } else {
    p.version = "0";
  }
  return p;
}

std::vector<LibraryPicture> list_framing_pictures(const fs::path& folder) {
  struct Entry {
    fs::path path;
    FileFacts facts;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto facts = facts_of(it->path());
    if (!facts || !facts->regular) continue;
    entries.push_back({it->path(), *facts});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.facts.seconds != b.facts.seconds ? a.facts.seconds > b.facts.seconds
                                              : a.facts.nanos > b.facts.nanos;
  });
  std::vector<LibraryPicture> out;
  for (const auto& e : entries) {
    if (auto record = framing_picture_record(folder, e.path)) out.push_back(std::move(*record));
  }
  return out;
}

Result<LibraryPicture> add_framing_picture(const fs::path& folder, std::string_view name,
                                           std::string_view bytes) {
  // Only the last component of the name counts: no name leads out of the folder.
  const std::string last = fs::path(std::string(name)).filename().string();
  const auto ext = picture_extension(last);
  if (!ext) return fail(std::string(name) + " is not a picture we can draw");
  if (bytes.size() > kPictureFileLimit) {
    return fail(std::string(name) + " is larger than " + std::to_string(kPictureFileLimit) +
                " bytes");
  }
  const auto dot = last.rfind('.');
  const std::string slug = picture_slug(std::string_view(last).substr(0, dot));
  ORVANE_TRY(make_folder(folder));
  fs::path target = folder / (slug + "." + *ext);
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n) {
    target = folder / (slug + "-" + std::to_string(n) + "." + *ext);
  }
  ORVANE_TRY(base::write_file_atomically(target, bytes));
  auto record = framing_picture_record(folder, target);
  if (!record) return fail("the picture landed at an unreadable path");
  return std::move(*record);
}

Status remove_framing_picture(const fs::path& folder, std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || id.find("..") != std::string_view::npos) {
    return fail(std::string(id) + " is not a picture in the library");
  }
  const fs::path target = folder / std::string(id);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) return {};
  if (::unlink(target.c_str()) != 0) return fail(os_error(errno));
  return {};
}

std::vector<fs::path> system_wallpapers() {
  std::string dirs;
  if (const char* env = std::getenv("XDG_DATA_DIRS"); env != nullptr && *env != '\0') {
    dirs = env;
  } else {
    dirs = "/usr/local/share/:/usr/share/";
  }
  std::vector<fs::path> out;
  std::function<void(const fs::path&, int)> walk = [&](const fs::path& dir, int depth) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path() < b.path(); });
    std::vector<fs::path> folders;
    for (const auto& e : entries) {
      std::error_code sec;
      const auto own = e.symlink_status(sec);
      if (sec) continue;
      // Folders that are links are not entered: no loops, nothing outside the tree.
      if (fs::is_directory(own)) {
        folders.push_back(e.path());
        continue;
      }
      const std::string ext = ascii_lower(extension_of(e.path().filename().string()));
      if (std::find(std::begin(kWallpaperExtensions), std::end(kWallpaperExtensions), ext) ==
          std::end(kWallpaperExtensions)) {
        continue;
      }
      if (!fs::is_regular_file(e.status(sec)) || sec) continue;
      out.push_back(e.path());
    }
    if (depth >= kWallpaperDepth) return;
    for (const auto& f : folders) walk(f, depth + 1);
  };
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto colon = dirs.find(':', start);
    const std::string one = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!one.empty() && one.front() == '/') walk(fs::path(one) / "backgrounds", 0);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

std::vector<WallpaperEntry> list_framing_wallpapers(const fs::path& folder) {
  struct Candidate {
    fs::path path;
    std::string label;
    std::string key;
  };
  std::vector<Candidate> candidates;
  for (auto& path : system_wallpapers()) {
    auto label = valid_text(path.stem().string());
    if (!label || label->empty() || label->front() == '.') continue;
    gchar* lower = g_utf8_strdown(label->c_str(), -1);
    std::string key = lower != nullptr ? lower : *label;
    g_free(lower);
    candidates.push_back({std::move(path), std::move(*label), std::move(key)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
  std::vector<WallpaperEntry> out;
  for (const auto& c : candidates) {
    auto size = checked_picture(c.path);
    if (!size.ok() || size->width < kWallpaperMinSide || size->height < kWallpaperMinSide) continue;
    auto thumb = make_library_preview(folder, c.path);
    if (!thumb) continue;
    out.push_back({base::utf8_lossy(c.path.string()), c.label, base::utf8_lossy(thumb->string())});
  }
  return out;
}

Result<LibraryPicture> add_framing_wallpaper(const fs::path& folder, std::string_view id) {
  const fs::path wanted{std::string(id)};
  std::optional<fs::path> found;
  for (const auto& w : system_wallpapers()) {
    if (w == wanted) {
      found = w;
      break;
    }
  }
  if (!found) return fail(std::string(id) + " is not one of the pictures the system offers");
  std::string stem = found->stem().string();
  if (!base::utf8_valid(stem)) stem = "wallpaper";
  ORVANE_ASSIGN(auto copy, library_copy_bytes(folder, *found));
  return add_framing_picture(folder, stem + "." + copy.second, copy.first);
}

Result<std::optional<LibraryPicture>> read_desktop_picture(const fs::path& folder,
                                                           platform::DesktopPicture& desktop) {
  using Answer = std::optional<LibraryPicture>;
  auto remove_other_copies = [&](std::string_view keep) {
    for (std::string_view ext : kDesktopExtensions) {
      if (ext == keep) continue;
      std::error_code ec;
      fs::remove(folder / (std::string(kDesktopStem) + "." + std::string(ext)), ec);
    }
  };
  std::optional<fs::path> source;
  if (auto file = desktop.picture_file()) {
    if (const auto facts = facts_of(*file); facts && facts->regular) source = *file;
  }
  if (source) {
    const std::string ext = storable_extension(*source).value_or("jpg");
    ORVANE_TRY(make_folder(folder));
    const fs::path target = folder / (std::string(kDesktopStem) + "." + ext);
    const auto from = facts_of(*source);
    // A copy taken as it is must also be as large as its source: a switch to another,
    // older wallpaper file is not missed.
    const bool copied_as_is = storable_extension(*source).has_value();
    if (const auto held = facts_of(target);
        held && from && not_older(*held, *from) && (!copied_as_is || held->size == from->size)) {
      return Answer(framing_picture_record(folder, target));
    }
    remove_other_copies(ext);
    ORVANE_ASSIGN(auto copy, library_copy_bytes(folder, *source));
    ORVANE_TRY(base::write_file_atomically(target, copy.first));
    return Answer(framing_picture_record(folder, target));
  }
  // No wallpaper file: what a background setter left on the root window, kept as a PNG
  // and rewritten only when its pixels changed.
  ORVANE_ASSIGN(auto pixels, desktop.root_pixels(kPicturePixelLimit));
  if (!pixels) return Answer();
  if (pixels->width > kPictureSideLimit || pixels->height > kPictureSideLimit) {
    return fail("the desktop picture is " + std::to_string(pixels->width) + "x" +
                std::to_string(pixels->height) + ", too large to draw");
  }
  ORVANE_ASSIGN(std::string png, pixels::encode_png(pixels->rgba, pixels->width, pixels->height));
  ORVANE_TRY(make_folder(folder));
  const fs::path target = folder / (std::string(kDesktopStem) + ".png");
  auto held = read_regular_file(target, kPictureFileLimit);
  if (!held.ok() || *held != png) {
    remove_other_copies("png");
    ORVANE_TRY(base::write_file_atomically(target, png));
  }
  return Answer(framing_picture_record(folder, target));
}

}  // namespace orvane::framing
