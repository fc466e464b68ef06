// A full-display screenshot written to a PNG file, beside ImageMagick's
// `import -window root` writing the same display to a PNG file, in one run.
//
// Needs a display; run it under the test display:
//   scripts/with-display build/bench/orvane_bench_capture_shot
//
// Before the runs the root window is given a busy background (blocks of gradients and
// noise, like windows full of text) so that the encoders have real work. The screenshot
// runs report where their time goes as counters, in milliseconds per picture: `grab` (one
// frame of the display through the capture interface), `encode` (the PNG in memory) and
// `write` (the file written whole and flushed to disk); `bytes` is the file's size.
// BM_ScreenshotToPngFile is the program's own path (`screenshot_to_png`: RGB from the
// BGRA frame, Sub filter, libdeflate); BM_ScreenshotToPngFile_Before keeps the earlier
// setting for comparison (BGRA to RGBA copy, reported as `convert`, then libpng at zlib
// level 6 with adaptive filters, RGBA). The import run's time is the whole child process:
// connecting, reading the root window, encoding and writing. The files go to a temporary
// folder of the run's own, removed when the run ends. BM_OverlayBackdrop is the drawing
// overlay's backdrop (a frame reduced to 640 on its longer side, a quick PNG, its data URL)
// beside BM_ImportRootResizedToPng, `import -window root -resize 640x360 png:-`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "bench_import.hpp"
#include "capture_shot/frames.hpp"
#include "native_surfaces/ink_render.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/temp_dir.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs a display: run under scripts/with-display");
  return false;
}

// Paints the root window's background once per process.
void paint_root() {
  static const bool painted = [] {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return false;
    const int screen = DefaultScreen(dpy);
    const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
    Window root = RootWindow(dpy, screen);
    Pixmap pm = XCreatePixmap(dpy, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                              static_cast<unsigned>(DefaultDepth(dpy, screen)));
    std::vector<char> data(std::size_t(w) * h * 4);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        unsigned char* p = reinterpret_cast<unsigned char*>(&data[(std::size_t(y) * w + x) * 4]);
        const int block = (x / 240 + y / 180) % 3;
        if (block == 0) {  // gradient
          p[0] = static_cast<unsigned char>(x);
          p[1] = static_cast<unsigned char>(y);
          p[2] = static_cast<unsigned char>(x + y);
        } else if (block == 1) {  // "text": dark strokes on white lines
          const bool ink = (y % 18) < 12 && (rng() % 5) == 0;
          p[0] = p[1] = p[2] = ink ? 30 : 250;
        } else {  // flat panel
          p[0] = 200;
          p[1] = 120;
          p[2] = 40;
        }
        p[3] = 255;
      }
    }
    XImage* img = XCreateImage(
        dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)), ZPixmap,
        0, data.data(), static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    img->data = nullptr;
    XDestroyImage(img);
    XFreeGC(dpy, gc);
    XSetWindowBackgroundPixmap(dpy, root, pm);
    XClearWindow(dpy, root);
    XFreePixmap(dpy, pm);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return true;
  }();
  (void)painted;
}

// Removed with its files when the program ends.
fs::path out_dir() {
  static const testkit::TempDir dir("orvane-shot-bench");
  return dir.path();
}

// The earlier encoder setting: libpng, RGBA, zlib level 6, adaptive filters.
bool encode_png_before(const capture_shot::RgbaImage& picture, std::string& out) {
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    rows[y] = const_cast<png_bytep>(picture.pixels.data() + std::size_t(y) * picture.width * 4);
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::optional<std::string> first_display_id(benchmark::State& state,
                                            screen_capture::CaptureBackend& backend) {
  auto sources = backend.sources();
  if (sources.empty()) {
    state.SkipWithError("no display source");
    return std::nullopt;
  }
  return sources.front().id;
}

void BM_ScreenshotToPngFile(benchmark::State& state) {
  if (!have_display(state)) return;
  paint_root();
  auto backend = screen_capture::system_capture_backend();
  const auto id = first_display_id(state, *backend);
  if (!id) return;
  const fs::path file = out_dir() / "orvane.png";
  double grab = 0, encode = 0, write = 0, bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto frame = capture_shot::grab_frame(*backend, *id, {});
    const auto t1 = Clock::now();
    if (!frame.ok()) {
      state.SkipWithError(frame.error_text().c_str());
      return;
    }
    auto png = capture_shot::screenshot_to_png(*frame);
    const auto t2 = Clock::now();
    if (!png.ok() || !base::write_file_atomic(file, *png).ok()) {
      state.SkipWithError("encoding or writing failed");
      return;
    }
    const auto t3 = Clock::now();
    grab += ms(t1 - t0);
    encode += ms(t2 - t1);
    write += ms(t3 - t2);
    bytes += static_cast<double>(png->size());
  }
  using benchmark::Counter;
  state.counters["grab_ms"] = Counter(grab, Counter::kAvgIterations);
  state.counters["encode_ms"] = Counter(encode, Counter::kAvgIterations);
  state.counters["write_ms"] = Counter(write, Counter::kAvgIterations);
  state.counters["bytes"] = Counter(bytes, Counter::kAvgIterations);
}
BENCHMARK(BM_ScreenshotToPngFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ScreenshotToPngFile_Before(benchmark::State& state) {
  if (!have_display(state)) return;
  paint_root();
  auto backend = screen_capture::system_capture_backend();
  const auto id = first_display_id(state, *backend);
  if (!id) return;
  const fs::path file = out_dir() / "before.png";
  double grab = 0, convert = 0, encode = 0, write = 0, bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto frame = capture_shot::grab_frame(*backend, *id, {});
    const auto t1 = Clock::now();
    if (!frame.ok()) {
      state.SkipWithError(frame.error_text().c_str());
      return;
    }
    capture_shot::RgbaImage picture = capture_shot::bgra_to_rgba(*frame);
    const auto t2 = Clock::now();
    std::string png;
    const bool encoded = encode_png_before(picture, png);
    const auto t3 = Clock::now();
    if (!encoded || !base::write_file_atomic(file, png).ok()) {
      state.SkipWithError("encoding or writing failed");
      return;
    }
    const auto t4 = Clock::now();
    grab += ms(t1 - t0);
    convert += ms(t2 - t1);
    encode += ms(t3 - t2);
    write += ms(t4 - t3);
    bytes += static_cast<double>(png.size());
  }
  using benchmark::Counter;
  state.counters["grab_ms"] = Counter(grab, Counter::kAvgIterations);
  state.counters["convert_ms"] = Counter(convert, Counter::kAvgIterations);
  state.counters["encode_ms"] = Counter(encode, Counter::kAvgIterations);
  state.counters["write_ms"] = Counter(write, Counter::kAvgIterations);
  state.counters["bytes"] = Counter(bytes, Counter::kAvgIterations);
}
BENCHMARK(BM_ScreenshotToPngFile_Before)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

void BM_ImportWindowRootToPngFile(benchmark::State& state) {
  if (!have_display(state)) return;
  paint_root();
  const std::string file = (out_dir() / "import.png").string();
  double bytes = 0;
  for (auto _ : state) {
    if (!bench::import_root_to(state, file)) return;
    bytes += static_cast<double>(fs::file_size(file));
  }
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ImportWindowRootToPngFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The drawing overlay's backdrop: one frame of the display, turned to RGBA and reduced to a
// longer side of 640, a quick PNG, and its data URL, as the page receives it once a second.
void BM_OverlayBackdrop(benchmark::State& state) {
  if (!have_display(state)) return;
  paint_root();
  auto backend = screen_capture::system_capture_backend();
  const auto id = first_display_id(state, *backend);
  if (!id) return;
  double grab = 0, reduce = 0, encode = 0, bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto frame = capture_shot::grab_frame(*backend, *id, {});
    const auto t1 = Clock::now();
    if (!frame.ok() || frame->layout != screen_capture::ScreenFrame::Layout::Bgra) {
      state.SkipWithError("no BGRA frame");
      return;
    }
    auto picture =
        native_surfaces::reduce_backdrop_bgra(frame->data.data(), frame->width, frame->height);
    const auto t2 = Clock::now();
    auto png = capture_shot::encode_png(picture.rgba, picture.width, picture.height,
                                        capture_shot::EncodeEffort::fast);
    if (!png.ok()) {
      state.SkipWithError("encoding failed");
      return;
    }
    const std::string url = "data:image/png;base64," + base::base64_encode(*png);
    const auto t3 = Clock::now();
    grab += ms(t1 - t0);
    reduce += ms(t2 - t1);
    encode += ms(t3 - t2);
    bytes += static_cast<double>(url.size());
  }
  using benchmark::Counter;
  state.counters["grab_ms"] = Counter(grab, Counter::kAvgIterations);
  state.counters["reduce_ms"] = Counter(reduce, Counter::kAvgIterations);
  state.counters["encode_ms"] = Counter(encode, Counter::kAvgIterations);
  state.counters["bytes"] = Counter(bytes, Counter::kAvgIterations);
}
BENCHMARK(BM_OverlayBackdrop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// `import -window root -resize 640x360 png:-`: the same reduced picture from ImageMagick,
// read from its output.
void BM_ImportRootResizedToPng(benchmark::State& state) {
  if (!have_display(state)) return;
  paint_root();
  double bytes = 0;
  for (auto _ : state) {
    FILE* f = ::popen("import -window root -resize 640x360 png:- 2>/dev/null", "r");
    if (f == nullptr) {
      state.SkipWithError("ImageMagick's import could not be started");
      return;
    }
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) out.append(buf, n);
    if (::pclose(f) != 0 || out.empty()) {
      state.SkipWithError("import failed");
      return;
    }
    bytes += static_cast<double>(out.size());
  }
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ImportRootResizedToPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
