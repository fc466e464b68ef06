#include "platform/shell/linux/paint_shape.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/base/log.hpp"
#include "platform/shell/shell_log.hpp"

namespace orvane::platform::shell {

PixelsView pixels_of(cairo_surface_t* surface) {
  PixelsView v;
  if (surface == nullptr || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return v;
  cairo_surface_flush(surface);
  v.data = cairo_image_surface_get_data(surface);
  v.width = cairo_image_surface_get_width(surface);
  v.height = cairo_image_surface_get_height(surface);
  v.stride = cairo_image_surface_get_stride(surface);
  v.format = cairo_image_surface_get_format(surface);
  cairo_surface_get_device_scale(surface, &v.scale_x, &v.scale_y);
  return v;
}

bool same_pixels(const PixelsView& a, const PixelsView& b) {
  if (a.data == nullptr || b.data == nullptr) return a.data == b.data;
  if (a.width != b.width || a.height != b.height || a.stride != b.stride ||
      a.format != b.format) {
    return false;
  }
  return std::memcmp(a.data, b.data,
                     static_cast<std::size_t>(a.stride) * static_cast<std::size_t>(a.height)) == 0;
}

namespace {

std::int64_t area_of(const cairo_region_t* region) {
  std::int64_t area = 0;
  for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    area += std::int64_t{r.width} * r.height;
  }
  return area;
}

}  // namespace

bool painted_away_from_parts(const cairo_region_t* painted,
                             const std::vector<cairo_rectangle_int_t>& parts, int margin) {
  if (painted == nullptr || parts.empty()) return false;
  const std::int64_t whole = area_of(painted);
  if (whole == 0) return false;
  cairo_region_t* away = cairo_region_copy(painted);
  for (const auto& p : parts) {
    const cairo_rectangle_int_t grown{p.x - margin, p.y - margin, p.width + 2 * margin,
                                      p.height + 2 * margin};
    cairo_region_subtract_rectangle(away, &grown);
  }
  const bool is_away = area_of(away) * 2 > whole;
  cairo_region_destroy(away);
  return is_away;
}

bool paint_readable(const PixelsView& pixels) {
  return pixels.data != nullptr && pixels.width > 0 && pixels.height > 0 &&
         (pixels.format == CAIRO_FORMAT_ARGB32 || pixels.format == CAIRO_FORMAT_RGB24) &&
         pixels.scale_x == 1.0 && pixels.scale_y == 1.0;
}

cairo_region_t* region_of_paint(const PixelsView& pixels) {
  if (!paint_readable(pixels)) return nullptr;
  const cairo_rectangle_int_t whole{0, 0, pixels.width, pixels.height};
  if (pixels.format == CAIRO_FORMAT_RGB24) return cairo_region_create_rectangle(&whole);

  // Each row's runs of painted pixels; a row whose runs are those of the row above only
  // makes that band of rectangles one row taller.
  std::vector<cairo_rectangle_int_t> done;
  std::vector<cairo_rectangle_int_t> band;  // the open rectangles, one row of runs
  std::vector<cairo_rectangle_int_t> row;
  for (int y = 0; y < pixels.height; ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(
        pixels.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.stride));
    row.clear();
    int x = 0;
    while (x < pixels.width) {
      while (x < pixels.width && (line[x] >> 24) < 0x80) ++x;
      const int start = x;
      while (x < pixels.width && (line[x] >> 24) >= 0x80) ++x;
      if (x > start) row.push_back({start, y, x - start, 1});
    }
    const bool same_runs =
        row.size() == band.size() &&
        std::equal(row.begin(), row.end(), band.begin(), [](const auto& a, const auto& b) {
          return a.x == b.x && a.width == b.width;
        });
    if (same_runs) {
      for (auto& r : band) ++r.height;
    } else {
      done.insert(done.end(), band.begin(), band.end());
      band.swap(row);
    }
  }
  done.insert(done.end(), band.begin(), band.end());
  return cairo_region_create_rectangles(done.data(), static_cast<int>(done.size()));
}

KeptPaint keep_paint(cairo_surface_t* whole, const PixelsView& pixels) {
  if (!paint_readable(pixels) || pixels.format != CAIRO_FORMAT_ARGB32) {
    return {whole != nullptr ? cairo_surface_reference(whole) : nullptr, 0, 0};
  }
  const auto line = [&](int y) {
    return reinterpret_cast<const std::uint32_t*>(
        pixels.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.stride));
  };
  int top = pixels.height, bottom = -1, left = pixels.width, right = -1;
  for (int y = 0; y < pixels.height; ++y) {
    const std::uint32_t* row = line(y);
    int first = 0;
    while (first < pixels.width && row[first] == 0) ++first;
    if (first == pixels.width) continue;
    int last = pixels.width - 1;
    while (row[last] == 0) --last;
    top = std::min(top, y);
    bottom = y;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (bottom < 0) {
    // One clear pixel: drawn with SOURCE it clears the window as the clear snapshot did.
    cairo_surface_t* clear = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    return {clear, 0, 0};
  }
  const int w = right - left + 1, h = bottom - top + 1;
  cairo_surface_t* part = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(part) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(part);
    return {whole != nullptr ? cairo_surface_reference(whole) : nullptr, 0, 0};
  }
  cairo_surface_flush(part);
  unsigned char* out = cairo_image_surface_get_data(part);
  const int out_stride = cairo_image_surface_get_stride(part);
  for (int y = 0; y < h; ++y) {
    std::memcpy(out + static_cast<std::size_t>(y) * static_cast<std::size_t>(out_stride),
                line(top + y) + left, static_cast<std::size_t>(w) * 4);
  }
  cairo_surface_mark_dirty(part);
  return {part, left, top};
}

std::optional<std::chrono::milliseconds> next_paint_look(int quiet) {
  constexpr int kQuietReadings = 3;
  if (quiet < 0) quiet = 0;
  if (quiet >= kQuietReadings) return std::nullopt;
  return std::chrono::milliseconds(200) * (1 << quiet);
}

// ---- the worker ----

namespace {

// The calling thread yields to the others: woken by a post, it does not take the core from
// the thread that posted (the main loop, which would then answer its window manager late),
// and it gets less of a core while others want one.
void run_in_background() {
  const sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
}

}  // namespace

SerialWorker::SerialWorker(std::string name, WorkerPriority priority) : name_(std::move(name)) {
  try {
    thread_ = base::OwnedThread(name_, [this, priority](const base::CancelToken& stop) {
      if (priority == WorkerPriority::background) run_in_background();
      while (auto job = jobs_.pop()) {
        if (stop.cancelled()) break;
        base::run_contained(*job);
      }
    });
  } catch (const std::system_error& e) {
    failed_ = true;
    jobs_.close();
    log::warn(kTarget, "the thread \"{}\" could not be started ({}): its jobs run on the "
                    "main thread", name_, e.what());
  }
}

SerialWorker::~SerialWorker() {
  // The jobs still queued are dropped: the thread ends after the one it runs.
  thread_.token().cancel();
  jobs_.close();
  thread_.stop();
}

bool SerialWorker::post(std::function<void()> job) {
  if (failed_) return false;
  return jobs_.push(std::move(job));
}

}  // namespace orvane::platform::shell
