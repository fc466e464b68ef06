#include "overlay_render/overlay_paint.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/pixels/pixels.hpp"

namespace orvane::overlay_render {

namespace slots {
wiring::Slot<TrackPainterFactory> track_painter{"overlay_render.track_painter"};
}

namespace {

constexpr std::string_view kPaintLog = "overlay-render";
constexpr std::string_view kBundleLog = "orvane::overlay_render::bundle";
constexpr std::size_t kWriteBuffer = 1 << 20;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void put_f64(std::vector<std::uint8_t>& out, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
}

Error errno_error(std::string_view what) {
  return fail(std::string(what) + ": " + std::strerror(errno));
}

json::Value number_or_null(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The overlay canvas of the frame loop.
struct FrameCanvas {
  canvas::Canvas2d canvas;
  std::vector<std::uint8_t> readback;
  bool needs_clear = true;
  // Where the frame painted last may hold anything but transparent pixels (x, y, w, h).
  std::array<std::int32_t, 4> drawn{};
  std::vector<std::uint8_t> changed;  // the pixels of the part that may have changed
};

// The layer is drawn straight from its canvas, and only the part where it drew: a snapshot
// would copy the whole frame first, and the rest of the layer is transparent.
void composite_overlay_layer(FrameCanvas& f, const canvas::Canvas2d& layer, double ox, double oy) {
  if (f.needs_clear) {
    f.needs_clear = false;
    f.canvas.clear_drawn();
  }
  const auto [x, y, w, h] = layer.drawn_bounds();
  if (w == 0 || h == 0) return;
  // Off whole pixels the layer is resampled, and drawn whole.
  if (ox != std::floor(ox) || oy != std::floor(oy)) {
    f.canvas.draw_canvas(layer, ox, oy);
    return;
  }
  f.canvas.draw_canvas(layer, x, y, w, h, ox + x, oy + y, w, h);
}

// The smallest box holding both boxes (x, y, w, h); an empty one holds nothing.
std::array<std::int32_t, 4> box_union(const std::array<std::int32_t, 4>& a,
                                      const std::array<std::int32_t, 4>& b) {
  if (a[2] <= 0 || a[3] <= 0) return b;
  if (b[2] <= 0 || b[3] <= 0) return a;
  const std::int32_t x0 = std::min(a[0], b[0]), y0 = std::min(a[1], b[1]);
  const std::int32_t x1 = std::max(a[0] + a[2], b[0] + b[2]);
  const std::int32_t y1 = std::max(a[1] + a[3], b[1] + b[3]);
  return {x0, y0, x1 - x0, y1 - y0};
}

Status paint_overlay_frame(TrackPainter& painter, std::uint32_t i, FrameCanvas& f,
                           OverlayFileWriter& writer) {
  const TrackPainter::Setup& s = painter.setup();
  const double t = s.start_secs + static_cast<double>(i) / (s.fps == 0 ? 1 : s.fps);
  f.needs_clear = true;
  ORVANE_ASSIGN(PaintedLayers layers,
                painter.paint_layers(i, t, [&](const canvas::Canvas2d& layer) {
                  composite_overlay_layer(f, layer, s.ox, s.oy);
                }));
  std::string pointer;
  if (s.pointer_body && s.has_mouse_track) pointer = render_overlay_tracks(s, i, t, layers.pointer);
  std::string mosaics;
  if (layers.mosaics.is_array() && !layers.mosaics.empty()) mosaics = json::write(layers.mosaics);
  const std::array<double, 3> ink{layers.view[0], layers.view[1] + s.ox, layers.view[2] + s.oy};
  // The picture of the frame before stands: it is neither painted, read back nor compared.
  if (layers.as_before) return writer.write_frame_as_before(mosaics, ink, pointer);
  if (f.needs_clear) {
    f.canvas.clear_drawn();
    f.needs_clear = false;
  }
  // Outside what this frame and the frame before drew both are transparent: only that part
  // is read back and compared with the frame before.
  const std::array<std::int32_t, 4> drawn = f.canvas.drawn_bounds();
  const std::array<std::int32_t, 4> part = box_union(f.drawn, drawn);
  f.drawn = drawn;
  if (writer.has_previous()) {
    const pixels::Rect box{part[0], part[1], static_cast<std::uint32_t>(std::max(part[2], 0)),
                           static_cast<std::uint32_t>(std::max(part[3], 0))};
    f.changed.resize(static_cast<std::size_t>(box.w) * box.h * 4);
    if (box.w != 0 && box.h != 0 &&
        !f.canvas.read_rgba_premul_rect_into(part[0], part[1], part[2], part[3], f.changed)) {
      return fail("the overlay surface would not read back");
    }
    return writer.write_overlay_frame_within(box, f.changed, mosaics, ink, pointer);
  }
  if (!f.canvas.read_rgba_premul_into(f.readback)) {
    return fail("the overlay surface would not read back");
  }
  return writer.write_overlay_frame(f.readback, mosaics, ink, pointer);
}

std::string one_decimal(double v) {
  return fmt::format("{:.1f}", v);
}

// One lock per overlay file: renders of one file wait for each other.
std::shared_ptr<std::mutex> render_lock_of(const fs::path& path) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(path, ec);
  if (ec) key = fs::absolute(path, ec);
  std::lock_guard lock(mu);
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks[key.string()];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

fs::path with_last_extension(const fs::path& path, std::string_view ext) {
  fs::path out = path;
  if (path.has_extension()) {
    out.replace_extension(std::string(ext));
  } else {
    out += "." + std::string(ext);
  }
  return out;
}

}  // namespace

OverlayFileWriter::OverlayFileWriter(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t frames, std::uint32_t redactions)
    : file_(file), width_(width), height_(height), frames_(frames), redactions_(redactions) {
  buffer_.reserve(kWriteBuffer);
}

OverlayFileWriter::~OverlayFileWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

Status OverlayFileWriter::append(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kWriteBuffer) ORVANE_TRY(flush());
  if (bytes.size() >= kWriteBuffer) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return errno_error("writing the overlay");
    }
    return {};
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

Status OverlayFileWriter::flush() {
  if (!buffer_.empty()) {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      return errno_error("writing the overlay");
    }
    buffer_.clear();
  }
  if (std::fflush(file_) != 0) return errno_error("writing the overlay");
  return {};
}

Status OverlayFileWriter::write_record(const pixels::Rect& r, std::span<const std::uint8_t> picture,
                                       std::string_view mosaics,
                                       const std::array<double, 3>& ink_space,
                                       std::string_view pointer, const pixels::Rect& held) {
  std::vector<std::uint8_t> head;
  put_u32(head, static_cast<std::uint32_t>(r.x));
  put_u32(head, static_cast<std::uint32_t>(r.y));
  put_u32(head, r.w);
  put_u32(head, r.h);
  put_u32(head, static_cast<std::uint32_t>(mosaics.size()));
  if (!mosaics.empty()) {
    head.insert(head.end(), mosaics.begin(), mosaics.end());
    for (double v : ink_space) put_f64(head, v);
  }
  put_u32(head, static_cast<std::uint32_t>(pointer.size()));
  head.insert(head.end(), pointer.begin(), pointer.end());
  ORVANE_TRY(append(head));
  frames_ += 1;
  if (!mosaics.empty()) redactions_ += count_frame_mosaics(mosaics);
  if (r.w != 0 && r.h != 0) {
    // `picture` holds the part `held` of the frame (the whole frame when it is empty).
    const bool whole = held.w == 0;
    const std::size_t stride = static_cast<std::size_t>(whole ? width_ : held.w) * 4;
    const std::size_t x = static_cast<std::size_t>(r.x - (whole ? 0 : held.x));
    const std::uint32_t y = static_cast<std::uint32_t>(r.y - (whole ? 0 : held.y));
    for (std::uint32_t row = y; row < y + r.h; ++row) {
      ORVANE_TRY(append(picture.subspan(row * stride + x * 4, static_cast<std::size_t>(r.w) * 4)));
    }
  }
  return {};
}

Status OverlayFileWriter::write_overlay_frame(std::vector<std::uint8_t>& current,
                                              std::string_view mosaics,
                                              const std::array<double, 3>& ink_space,
                                              std::string_view pointer) {
  if (!skip_) {
    std::optional<std::span<const std::uint8_t>> before;
    if (previous_) before = std::span<const std::uint8_t>(*previous_);
    const pixels::Rect r = pixels::changed_rect(current, before, width_, height_);
    ORVANE_TRY(write_record(r, current, mosaics, ink_space, pointer, pixels::Rect{}));
  }
  skip_ = false;
  if (!previous_) {
    previous_ = current;
  } else {
    std::swap(*previous_, current);
  }
  return {};
}

Status OverlayFileWriter::write_overlay_frame_within(const pixels::Rect& box,
                                                     std::span<const std::uint8_t> pixels,
                                                     std::string_view mosaics,
                                                     const std::array<double, 3>& ink_space,
                                                     std::string_view pointer) {
  if (!previous_) return fail("no frame before this one to compare with");
  const std::size_t row = static_cast<std::size_t>(box.w) * 4;
  if (box.w != 0 && box.h != 0 &&
      (pixels.size() != row * box.h || box.x < 0 || box.y < 0 ||
       static_cast<std::uint64_t>(box.x) + box.w > width_ ||
       static_cast<std::uint64_t>(box.y) + box.h > height_)) {
    return fail("the changed part of the overlay frame leaves the frame");
  }
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  auto at = [&](std::uint32_t r) {
    return previous_->data() + (static_cast<std::size_t>(box.y) + r) * stride +
           static_cast<std::size_t>(box.x) * 4;
  };
  pixels::Rect changed;
  if (box.w != 0 && box.h != 0) {
    before_.resize(row * box.h);
    for (std::uint32_t r = 0; r < box.h; ++r) std::memcpy(before_.data() + r * row, at(r), row);
    changed = pixels::changed_rect(pixels, std::span<const std::uint8_t>(before_), box.w, box.h);
    if (changed.w != 0) changed.x += box.x, changed.y += box.y;
  }
  if (!skip_) ORVANE_TRY(write_record(changed, pixels, mosaics, ink_space, pointer, box));
  skip_ = false;
  for (std::uint32_t r = 0; r < box.h && box.w != 0; ++r) std::memcpy(at(r), pixels.data() + r * row, row);
  return {};
}

Status OverlayFileWriter::write_frame_as_before(std::string_view mosaics,
                                                const std::array<double, 3>& ink_space,
                                                std::string_view pointer) {
  if (!previous_) return fail("no frame before this one to show again");
  if (!skip_) ORVANE_TRY(write_record(pixels::Rect{}, *previous_, mosaics, ink_space, pointer, pixels::Rect{}));
  skip_ = false;
  return {};
}

Status OverlayFileWriter::finish() {
  ORVANE_TRY(flush());
  std::vector<std::uint8_t> counts;
  put_u32(counts, frames_);
  put_u32(counts, redactions_);
  if (std::fseek(file_, 19, SEEK_SET) != 0 ||
      std::fwrite(counts.data(), 1, counts.size(), file_) != counts.size()) {
    return errno_error("writing the overlay's counts");
  }
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0) return errno_error("closing the overlay");
  return {};
}

std::string render_overlay_tracks(const TrackPainter::Setup& s, std::uint32_t i, double t,
                                  const std::optional<PointerReport>& pointer) {
  const double fps = s.fps == 0 ? 1 : s.fps;
  const double window_start = i > 0 ? s.start_secs + static_cast<double>(i - 1) / fps : t - 10.0;
  const std::size_t start = pointer_index_at(s.pointer_history, window_start);
  json::Value events = json::Value::array();
  for (auto& e :
       pointer_event_records(s.pointer_history, start, t,
                             i > 0 ? std::optional<double>(window_start) : std::nullopt)) {
    events.push_back(std::move(e));
  }
  json::Value out = json::Value::object();
  out["events"] = std::move(events);
  if (pointer && pointer->x >= -1000 && pointer->y >= -1000) {
    json::Value body = json::Value::object();
    body["kind"] = pointer->kind;
    body["at"] =
        json::Value::array({number_or_null(pointer->x + s.ox), number_or_null(pointer->y + s.oy)});
    body["unit"] = number_or_null(pointer->unit);
    body["alpha"] = number_or_null(pointer->alpha);
    body["t"] = number_or_null(pointer->t);
    body["project"] = json::Value::array(
        {number_or_null(pointer->project[0]), number_or_null(pointer->project[1]),
         number_or_null(pointer->project[2] + s.ox), number_or_null(pointer->project[3] + s.oy)});
    body["clip"] = json::Value::array(
        {number_or_null(s.ox), number_or_null(s.oy), s.picture_width, s.picture_height});
    out["body"] = std::move(body);
  }
  return json::write(out);
}

Result<PaintedFile> paint_overlay_file(std::string_view bundle_text, const fs::path& path,
                                       std::optional<ResumePoint> resume,
                                       const std::shared_ptr<std::atomic<bool>>& superseded,
                                       const TrackPainterFactory& factory) {
  const auto t0 = std::chrono::steady_clock::now();
  auto bundle = json::parse(bundle_text);
  if (!bundle.ok()) return bundle.error().context("reading the bundle");
  if (!bundle->is_object()) {
    return fail(ErrorKind::invalid_input, "reading the bundle: the bundle is not an object");
  }
  if (!factory) return fail(ErrorKind::unavailable, "no track painter in this build");
  ORVANE_ASSIGN(std::unique_ptr<TrackPainter> painter, factory(*bundle));
  const TrackPainter::Setup& s = painter->setup();
  PaintedFile out;
  out.pointer_pass = s.pointer_pass;

  std::FILE* file = nullptr;
  std::unique_ptr<OverlayFileWriter> writer;
  if (resume) {
    file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return errno_error("opening " + path.string() + " to resume");
    if (std::fseek(file, 0, SEEK_END) != 0) {
      std::fclose(file);
      return errno_error("opening " + path.string() + " to resume");
    }
    if (std::ftell(file) < static_cast<long>(kOverlayHeaderSize)) {
      std::fclose(file);
      return fail(path.string() + " is too short to resume");
    }
    writer = std::make_unique<OverlayFileWriter>(file, s.width, s.height, resume->frames,
                                                 resume->redactions);
  } else {
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return errno_error("creating " + path.string());
    writer = std::make_unique<OverlayFileWriter>(file, s.width, s.height, 0, 0);
    std::vector<std::uint8_t> header(kOverlayMagic.begin(), kOverlayMagic.end());
    put_u32(header, s.width);
    put_u32(header, s.height);
    put_u32(header, s.fps);
    put_u32(header, 0);
    put_u32(header, 0);
    ORVANE_TRY(writer->append(header));
  }

  FrameCanvas frame{canvas::Canvas2d::new_raster_canvas_rgba(static_cast<std::int32_t>(s.width),
                                                             static_cast<std::int32_t>(s.height)),
                    std::vector<std::uint8_t>(static_cast<std::size_t>(s.width) * s.height * 4, 0),
                    true};
  const std::uint32_t start = resume ? resume->frames : 0;
  const std::uint32_t todo = start > s.total_frames ? 0 : s.total_frames - start;
  log::info(kPaintLog, "native: painting {} frame(s) at {}x{}{}, ready in {}ms", todo, s.width,
            s.height, start > 0 ? fmt::format(", resuming at {}", start) : std::string(),
            static_cast<std::uint64_t>(ms_since(t0)));

  const auto t1 = std::chrono::steady_clock::now();
  if (start > 0 && start < s.total_frames) {
    writer->skip_next();
    ORVANE_TRY(paint_overlay_frame(*painter, start - 1, frame, *writer));
  }
  for (std::uint32_t i = start; i < s.total_frames; ++i) {
    if (superseded && superseded->load()) {
      ORVANE_TRY(writer->flush());
      return fail("a later edit superseded this render");
    }
    ORVANE_TRY(paint_overlay_frame(*painter, i, frame, *writer));
    if (i != 0 && i % 200 == 0) {
      const double secs = std::max(ms_since(t1), 1.0) / 1000.0;
      log::info(kPaintLog, "native: painted {}/{} — {} fps", i, s.total_frames,
                one_decimal((i - start) / secs));
    }
  }
  out.frames = writer->frames();
  out.redactions = writer->redactions();
  ORVANE_TRY(writer->finish());
  const double ms = std::max(std::floor(ms_since(t1)), 1.0);
  out.ms = static_cast<std::uint64_t>(ms);
  const double made = out.frames > start ? out.frames - start : 0;
  log::info(kPaintLog, "native: {} frame(s), {} redaction(s), {}s — {} fps", out.frames,
            out.redactions, one_decimal(ms / 1000.0), one_decimal(made * 1000.0 / ms));
  return out;
}

fs::path overlay_bundle_path(const fs::path& path) {
  return with_last_extension(path, "bundle.json");
}
fs::path overlay_part_path(const fs::path& path) {
  return with_last_extension(path, "part");
}

Result<std::optional<OverlayRenderOutput>> run_overlay_render(
    std::string_view bundle_text, const fs::path& path,
    const std::shared_ptr<std::atomic<bool>>& superseded, const TrackPainterFactory& factory) {
  const auto file_lock = render_lock_of(path);
  std::lock_guard render(*file_lock);
  const fs::path bundle_path = overlay_bundle_path(path);
  const fs::path part_path = overlay_part_path(path);
  std::error_code ec;

  std::optional<ResumePoint> resume;
  if (fs::is_regular_file(part_path, ec)) {
    if (auto earlier = base::read_file(bundle_path); earlier.ok()) {
      if (*earlier != bundle_text) {
        log::info(kBundleLog, "overlay: the unfinished render is of something else — repainting");
      } else if (auto scanned = scan_unfinished_overlay(path); !scanned.ok()) {
        log::warn(kBundleLog, "overlay: the unfinished render cannot be read ({}) — repainting",
                  scanned.error().text());
      } else if (scanned->frames > 0) {
        fs::resize_file(path, scanned->length, ec);
        if (ec) {
          log::warn(kBundleLog,
                    "overlay: the unfinished render cannot be cut back ({}) — repainting",
                    ec.message());
        } else {
          resume = *scanned;
          log::emit(log::Level::info, kBundleLog,
                    "overlay: resuming the render that was interrupted",
                    {{"frames", std::to_string(scanned->frames)},
                     {"redactions", std::to_string(scanned->redactions)}});
        }
      }
    }
  }
  ORVANE_TRY(base::write_file_atomically(bundle_path, bundle_text));
  const char* keep_env = std::getenv("ORVANE_OVERLAY_BUNDLE");
  const bool keep = keep_env != nullptr && std::string_view(keep_env) == "keep";
  (void)base::write_file_atomically(part_path, "");

  const auto started = std::chrono::steady_clock::now();
  auto painted = paint_overlay_file(bundle_text, path, resume, superseded, factory);
  const bool cancelled = superseded && superseded->load();
  if (!keep && !cancelled) fs::remove(bundle_path, ec);
  if (!painted.ok()) {
    if (!cancelled) {
      fs::remove(path, ec);
      fs::remove(part_path, ec);
    }
    return painted.error();
  }
  fs::remove(part_path, ec);
  ORVANE_ASSIGN(OverlayCounts counts, verify_overlay_file(path));
  if (painted->frames != counts.frames) {
    log::emit(
        log::Level::warn, kBundleLog, "the overlay painter miscounted its own frames",
        {{"said", std::to_string(painted->frames)}, {"wrote", std::to_string(counts.frames)}});
  }
  log::emit(log::Level::info, kBundleLog, "the overlay is painted",
            {{"frames", std::to_string(counts.frames)},
             {"redactions", std::to_string(counts.redactions)},
             {"secs", fmt::format("{}", static_cast<float>(ms_since(started) / 1000.0))}});
  if (counts.frames == 0) {
    fs::remove(path, ec);
    return std::optional<OverlayRenderOutput>();
  }
  return std::optional<OverlayRenderOutput>(
      OverlayRenderOutput{path, std::move(painted->pointer_pass), counts.redactions});
}

}  // namespace orvane::overlay_render
