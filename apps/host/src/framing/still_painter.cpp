#include "framing/still_painter.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/chrono.h>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/pixels/image.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "platform/image_file/image_file.hpp"
#include "server/net/offered_blob.hpp"
#include "transfers/plugin_folder.hpp"

namespace orvane::framing {
namespace {

std::mutex g_reader_mu;
DesktopPictureReader g_reader;

// Reads a picture file without ever blocking on a FIFO or a device: only a regular file of
// at most 64 MiB.
std::optional<std::string> read_picture_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxPictureFileBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxPictureFileBytes) {
      ::close(fd);
      return std::nullopt;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::optional<canvas::Image> decode_bytes(std::span<const std::uint8_t> bytes) {
  // The formats people use decode here with their header checked first; the rest through
  // the system's decoder, refused from its header above 16384 a side (2^28 pixels).
  if (pixels::sniff_image_format(bytes)) {
    auto pic = pixels::decode_image(bytes, static_cast<std::size_t>(kMaxFramedPixels) * 4);
    if (!pic.ok()) return std::nullopt;
    return canvas::image_from_rgba(static_cast<std::int32_t>(pic->width),
                                   static_cast<std::int32_t>(pic->height), pic->pixels, false);
  }
  auto pic = platform::image_file::decode_picture_bytes(bytes, 16384);
  if (!pic.ok()) return std::nullopt;
  return canvas::image_from_rgba(static_cast<std::int32_t>(pic->width),
                                 static_cast<std::int32_t>(pic->height), pic->rgba, false);
}

std::int32_t scaled_side(double v) {
  const double r = std::round(v);  // half away from zero
  if (std::isnan(r)) return 1;
  if (r >= 2147483647.0) return 2147483647;
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::max(r, 0.0)));
}

}  // namespace

void set_desktop_picture_reader(DesktopPictureReader reader) {
  std::lock_guard lock(g_reader_mu);
  g_reader = std::move(reader);
}

Placement bare_placement(std::uint32_t width, std::uint32_t height) {
  return Placement{width, height, 0, 0};
}

std::optional<canvas::Image> decode_ground_picture(const std::filesystem::path& path, double side) {
  const auto did_not_decode = [&] {
    log::warn(kNativeLog, "framing: a ground's picture did not decode: {}", path.string());
    return std::nullopt;
  };
  std::optional<canvas::Image> decoded;
  {
    auto bytes = read_picture_file(path);
    if (!bytes) return did_not_decode();
    decoded = decode_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  }
  if (!decoded) return did_not_decode();
  const double w = decoded->width(), h = decoded->height();
  const double l = std::max(w, h);
  if (side >= l || !(l > 0)) return decoded;
  const std::int32_t sw = scaled_side(side / l * w);
  const std::int32_t sh = scaled_side(side / l * h);
  canvas::Canvas2d canvas = canvas::Canvas2d::new_raster_canvas_bgra(sw, sh);
  canvas.set_image_smoothing_enabled(true);
  canvas.set_image_smoothing_quality(2);
  canvas.draw_image(*decoded, 0, 0, w, h, 0, 0, sw, sh);
  decoded.reset();
  return canvas.snapshot();
}

std::optional<std::filesystem::path> desktop_ground_picture() {
  const FramingFolders* folders = framing_folders();
  if (!folders) return std::nullopt;
  DesktopPictureReader reader;
  {
    std::lock_guard lock(g_reader_mu);
    reader = g_reader;
  }
  if (!reader) return std::nullopt;
  auto read = reader(folders->framing);
  if (!read.ok()) {
    log::warn(kNativeLog, "framing: the desktop picture could not be read: {}", read.error_text());
    return std::nullopt;
  }
  return *read;
}

std::optional<plugin_api::ProvidedItem> read_plugin_layer_item(const PluginFolders& folders,
                                                               LayerKind kind,
                                                               std::string_view reference) {
  const auto slash = reference.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view id = reference.substr(0, slash);
  if (!net::is_plain_name(id)) return std::nullopt;
  std::filesystem::path folder;
  if (const auto* map =
          std::get_if<std::map<std::string, std::filesystem::path, std::less<>>>(&folders)) {
    auto it = map->find(id);
    if (map->empty() || it == map->end()) return std::nullopt;
    folder = it->second;
  } else {
    auto dir = transfers::plugin_dir(std::get<std::filesystem::path>(folders), id);
    if (!dir.ok()) return std::nullopt;
    folder = *dir;
  }
  return plugin_api::read_provided_items(folder, kind == LayerKind::frames ? "frames" : "grounds",
                                         reference.substr(slash + 1));
}

std::unique_ptr<FramingWorkspace> plugin_framing_workspace(PluginFolders folders) {
  return FramingWorkspace::with_source(
      [folders = std::move(folders)](LayerKind kind, std::string_view reference) {
        return read_plugin_layer_item(folders, kind, reference);
      });
}

std::optional<PluginFolders> default_plugin_folders() {
  const FramingFolders* folders = framing_folders();
  if (!folders) return std::nullopt;
  return PluginFolders{folders->plugins};
}

std::unique_ptr<FramingWorkspace> default_framing_workspace() {
  if (auto folders = default_plugin_folders()) return plugin_framing_workspace(*folders);
  return new_framing_workspace();
}

std::optional<FrameMoment> still_moment(const FramingTree& tree, const FramingLayout& layout,
                                        const std::optional<std::pair<double, double>>& pointer,
                                        FramingWorkspace& workspace) {
  if (pointer_history_span(tree, workspace) < 0) return std::nullopt;
  json::Value p = json::Value::object();
  if (pointer) {
    const double x = pointer->first + layout.picture_x;
    const double y = pointer->second + layout.picture_y;
    p["x"] = x;
    p["y"] = y;
    p["inside"] = layout.picture_x <= x && x <= layout.picture_x + layout.picture_width &&
                  layout.picture_y <= y && y <= layout.picture_y + layout.picture_height;
  } else {
    p["x"] = 0;
    p["y"] = 0;
    p["inside"] = false;
  }
  p["path"] = json::Value::array();
  p["presses"] = json::Value::array();
  p["scroll"] = json::Value::array();
  return FrameMoment{std::nullopt, std::move(p)};
}

double ground_picture_side(double width, double height) {
  double m = std::max(width, height);
  if (!(m >= 1)) m = 1;
  return std::max(std::ceil(m / 512) * 512, 512.0);
}

FramingPictures load_framing_pictures(const FramingTree& tree, const FramingLayout& layout,
                                      const DesktopSource& desktop, FramingWorkspace& workspace,
                                      const PictureLoader& loader) {
  FramingPictures pictures;
  for (const PictureParam& p : picture_params_on_path(tree, workspace)) {
    if (auto picture = loader(p.path, std::min(p.max_px, 4096.0))) {
      pictures.plugin.insert_or_assign(std::pair{p.path, p.version}, std::move(*picture));
    }
  }
  const double side = ground_picture_side(layout.width, layout.height);
  const GroundPictureFiles files = ground_picture_files(tree);
  if (files.shows_desktop && desktop) {
    if (auto path = desktop()) pictures.desktop = loader(*path, side);
  }
  for (const std::string& path : files.paths) {
    if (pictures.ground.contains(path)) continue;
    if (auto picture = loader(path, side)) pictures.ground.emplace(path, std::move(*picture));
  }
  return pictures;
}

PaintedFraming paint_capture_framing(const json::Value& spec, std::uint32_t width,
                                     std::uint32_t height, double scale,
                                     const StillPointer& pointer) {
  std::unique_ptr<FramingWorkspace> workspace = default_framing_workspace();
  const FramingTree tree = read_framing_tree(spec);
  if (tree.is_bare()) return PaintedFraming{};
  const FramingLayout layout = lay_out_framing(tree, width, height, scale, 1, *workspace);
  const std::optional<FrameMoment> moment = still_moment(tree, layout, pointer, *workspace);
  const FramingPictures pictures = load_framing_pictures(tree, layout, &desktop_ground_picture,
                                                         *workspace, &decode_ground_picture);
  return paint_laid_out_framing(spec, tree, layout, moment, default_plugin_folders(), *workspace,
                                pictures, false, nullptr);
}

PaintedFraming paint_framed_capture(const json::Value& spec, std::uint32_t width,
                                    std::uint32_t height, double scale,
                                    const StillPointer& pointer) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<PaintedFraming> painted;
  bool panicked = false;
  try {
    std::thread painter([&] {
      base::set_thread_name("framing");
      try {
        painted = paint_capture_framing(spec, width, height, scale, pointer);
      } catch (...) {
        panicked = true;
      }
    });
    painter.join();
  } catch (const std::system_error& e) {
    log::error(kNativeLog, "framing: no thread to paint on ({}), so the capture is written bare",
               e.what());
    return PaintedFraming{};
  }
  if (panicked || !painted) {
    log::error(kNativeLog, "framing: the painter panicked, so the capture is written bare");
    return PaintedFraming{};
  }
  log::debug(kNativeLog, "framing: painted {}x{} in {}", width, height,
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started));
  return std::move(*painted);
}

Placement layout_framing_or_bare(const json::Value& spec, std::uint32_t width, std::uint32_t height,
                                 double scale, double size_step) {
  std::optional<Placement> placement;
  try {
    std::thread painter([&] {
      base::set_thread_name("framing");
      try {
        std::unique_ptr<FramingWorkspace> workspace = default_framing_workspace();
        placement = compute_framing_placement(spec, width, height, scale, size_step, *workspace);
      } catch (...) {
      }
    });
    painter.join();
  } catch (const std::system_error&) {
  }
  if (!placement) {
    log::error(kNativeLog, "framing: the layout did not finish, so the picture is placed bare");
    return bare_placement(width, height);
  }
  return *placement;
}

}  // namespace orvane::framing
