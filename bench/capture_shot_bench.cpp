// A full-display screenshot written to a PNG file, beside ImageMagick's
// `import -window root` writing the same display to a PNG file, in one run, on two desktops.
//
// Needs a display; run it under the test display:
//   scripts/with-display build/bench/orvane_bench_capture_shot
//
// The desktops (each benchmark's argument): 0, a desktop in use: the root window given a busy
// background (blocks of gradients and noise) and, over it, an xterm full of text and a
// photograph-like picture (a fractal plasma in ImageMagick's viewer), ended when the run ends;
// 1, a plain background: X's own root pattern and no window. The screenshot's time over
// import's of the same desktop is its x_import (meant to be at most 0.1), its file's size over
// libpng's default file of the same frame (RGBA, zlib level 6, adaptive filters: what
// BM_ScreenshotToPngFile_Before writes) its x_libpng (meant to be at most 1.0), both sizes
// reported (`bytes`, `libpng_bytes`), and its last file is checked to hold the frame's pixels
// exactly and to pass pngcheck. The screenshot runs report where their time goes as
// counters, in milliseconds per picture: `grab` (one frame of the display through the capture
// interface), `encode` (the PNG in memory) and `write` (the file written whole and flushed to
// disk). BM_ScreenshotToPngFile is the program's own path (`screenshot_to_png`: RGBA from the
// BGRA frame, each row's filter chosen, zlib in bands on every usable core);
// BM_ScreenshotToPngFile_Before is libpng's default (a BGRA to RGBA copy, reported as
// `convert`, then libpng). The import run's time is the whole child process: connecting,
// reading the root window, encoding and writing. The files go to a temporary folder of the
// run's own, removed when the run ends. BM_OverlayBackdrop is the drawing overlay's backdrop
// (a frame reduced to 640 on its longer side, a quick PNG, its data URL) beside
// BM_ImportRootResizedToPng, `import -window root -resize 640x360 png:-`, on the busy desktop.
// BM_ScrotToPngFile is scrot writing the same display to a PNG file; the screenshot's
// processor time (every thread of this process: grab, encode and write) over scrot's (its
// user and system time) for the same desktop is its x_scrot_cpu (meant to be at most 0.8),
// both reported in milliseconds per picture (`cpu_ms`).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_import.hpp"
#include "capture_shot/frames.hpp"
#include "native_surfaces/ink_render.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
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

// Paints the root window's busy background, or (`busy` false) gives it back X's own pattern.
void paint_root(bool busy) {
  [busy] {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return;
    const int screen = DefaultScreen(dpy);
    if (!busy) {
      XSetWindowBackgroundPixmap(dpy, RootWindow(dpy, screen), None);
      XClearWindow(dpy, RootWindow(dpy, screen));
      XSync(dpy, False);
      XCloseDisplay(dpy);
      return;
    }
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
  }();
}

// Removed with its files when the program ends.
fs::path out_dir() {
  static const testkit::TempDir dir("orvane-shot-bench");
  return dir.path();
}

// The windows a desktop in use shows over the painted background: an xterm full of text
// on the left and, on the right, a photograph-like picture (ImageMagick's fractal plasma)
// in ImageMagick's viewer. Each runs in a process group of its own, ended when the program
// ends.
class Desktop {
 public:
  Desktop() {
    const std::string plasma = (out_dir() / "plasma.png").string();
    if (std::system(("convert -seed 7 -size 900x760 plasma:fractal '" + plasma + "'").c_str()) != 0)
      return;
    start({"xterm", "-geometry", "132x64+0+0", "-e", "sh", "-c",
           "ls -l --time-style=long-iso /usr/bin /usr/lib | head -n 2000; exec sleep 100000"});
    start({"display", "-geometry", "+990+60", plasma});
    // Both windows mapped and painted.
    for (int i = 0; i < 100 && !shown(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~Desktop() {
    for (pid_t pid : children_) {
      ::kill(-pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

 private:
  void start(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ) == 0)
      children_.push_back(pid);
    posix_spawnattr_destroy(&attr);
  }
  // Whether the root has two mapped top-level windows of the children's size or more.
  bool shown() {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return false;
    Window root = DefaultRootWindow(dpy), parent = 0, *kids = nullptr;
    unsigned n = 0;
    int big = 0;
    if (XQueryTree(dpy, root, &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable && a.width > 600 &&
            a.height > 600)
          ++big;
      }
      XFree(kids);
    }
    XCloseDisplay(dpy);
    return big >= 2;
  }
  std::vector<pid_t> children_;
};

enum Scene { kBusyDesktop = 0, kPlainBackground = 1 };

// The benchmark's desktop: the busy background with the windows over it, or the plain one.
void show_scene(int scene) {
  static int shown = -1;
  static std::optional<Desktop> desktop;
  if (scene == shown) return;
  desktop.reset();
  paint_root(scene == kBusyDesktop);
  if (scene == kBusyDesktop) desktop.emplace();
  // The root repainted and the windows gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shown = scene;
}

// libpng's default file: RGBA, zlib level 6, adaptive filters.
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

// The time of one `import` of each desktop in this run, for the screenshot's ratio to it.
double& import_ms(int scene) {
  static double v[2] = {0, 0};
  return v[scene];
}

void BM_ImportWindowRootToPngFile(benchmark::State& state) {
  if (!have_display(state)) return;
  const int scene = static_cast<int>(state.range(0));
  show_scene(scene);
  const std::string file = (out_dir() / "import.png").string();
  double bytes = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    if (!bench::import_root_to(state, file)) return;
    bytes += static_cast<double>(fs::file_size(file));
  }
  import_ms(scene) = ms(Clock::now() - start) / static_cast<double>(state.iterations());
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ImportWindowRootToPngFile)
    ->Arg(kBusyDesktop)
    ->Arg(kPlainBackground)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// User and system time, in milliseconds, of this process (`who` RUSAGE_SELF) or of its
// children waited for (RUSAGE_CHILDREN).
double cpu_ms_of(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto t = [](const timeval& v) { return double(v.tv_sec) * 1e3 + double(v.tv_usec) / 1e3; };
  return t(u.ru_utime) + t(u.ru_stime);
}

// The processor time of one scrot of each desktop in this run, for the screenshot's ratio.
double& scrot_cpu_ms(int scene) {
  static double v[2] = {0, 0};
  return v[scene];
}

void BM_ScrotToPngFile(benchmark::State& state) {
  if (!have_display(state)) return;
  const int scene = static_cast<int>(state.range(0));
  show_scene(scene);
  const std::string file = (out_dir() / "scrot.png").string();
  double bytes = 0;
  const double cpu_before = cpu_ms_of(RUSAGE_CHILDREN);
  for (auto _ : state) {
    if (!bench::run_peer(state, {"scrot", "--overwrite", file}, "scrot is not installed",
                         "scrot failed"))
      return;
    bytes += static_cast<double>(fs::file_size(file));
  }
  scrot_cpu_ms(scene) =
      (cpu_ms_of(RUSAGE_CHILDREN) - cpu_before) / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = scrot_cpu_ms(scene);
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScrotToPngFile)
    ->Arg(kBusyDesktop)
    ->Arg(kPlainBackground)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

void BM_ScreenshotToPngFile(benchmark::State& state) {
  if (!have_display(state)) return;
  const int scene = static_cast<int>(state.range(0));
  show_scene(scene);
  auto backend = screen_capture::system_capture_backend();
  const auto id = first_display_id(state, *backend);
  if (!id) return;
  const fs::path file = out_dir() / "orvane.png";
  double grab = 0, encode = 0, write = 0, bytes = 0;
  const double cpu_before = cpu_ms_of(RUSAGE_SELF);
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
  const double cpu =
      (cpu_ms_of(RUSAGE_SELF) - cpu_before) / static_cast<double>(state.iterations());
  using benchmark::Counter;
  state.counters["grab_ms"] = Counter(grab, Counter::kAvgIterations);
  state.counters["encode_ms"] = Counter(encode, Counter::kAvgIterations);
  state.counters["write_ms"] = Counter(write, Counter::kAvgIterations);
  state.counters["bytes"] = Counter(bytes, Counter::kAvgIterations);
  state.counters["cpu_ms"] = cpu;
  // The processor time of a screenshot over scrot's of the same desktop in this run.
  if (scrot_cpu_ms(scene) > 0) state.counters["x_scrot_cpu"] = cpu / scrot_cpu_ms(scene);
  // The time of a screenshot over import's of the same desktop in this run.
  if (import_ms(scene) > 0)
    state.counters["x_import"] =
        (grab + encode + write) / double(state.iterations()) / import_ms(scene);
  // The last file holds exactly the pixels of a frame grabbed like it (the desktop stands
  // still), and pngcheck finds nothing wrong with it.
  auto frame = capture_shot::grab_frame(*backend, *id, {});
  auto stored = base::read_file(file);
  if (!frame.ok() || !stored.ok()) return;
  auto decoded = pixels::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(stored->data()), stored->size()),
      std::size_t(1) << 30);
  capture_shot::RgbaImage expected = capture_shot::bgra_to_rgba(*frame);
  // The size of libpng's default file of the same frame.
  std::string theirs;
  if (encode_png_before(expected, theirs) && !theirs.empty()) {
    state.counters["libpng_bytes"] = static_cast<double>(theirs.size());
    state.counters["x_libpng"] = static_cast<double>(stored->size()) / double(theirs.size());
  }
  if (!decoded || decoded->width != expected.width || decoded->height != expected.height ||
      decoded->pixels != expected.pixels)
    state.SkipWithError("the PNG's pixels differ from the frame's");
  else if (std::system(("pngcheck -q '" + file.string() + "' >/dev/null").c_str()) != 0)
    state.SkipWithError("pngcheck finds fault with the PNG");
}
BENCHMARK(BM_ScreenshotToPngFile)
    ->Arg(kBusyDesktop)
    ->Arg(kPlainBackground)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

void BM_ScreenshotToPngFile_Before(benchmark::State& state) {
  if (!have_display(state)) return;
  show_scene(static_cast<int>(state.range(0)));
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
    ->Arg(kBusyDesktop)
    ->Arg(kPlainBackground)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The drawing overlay's backdrop: one frame of the display, turned to RGBA and reduced to a
// longer side of 640, a quick PNG, and its data URL, as the page receives it once a second.
void BM_OverlayBackdrop(benchmark::State& state) {
  if (!have_display(state)) return;
  show_scene(kBusyDesktop);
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
  show_scene(kBusyDesktop);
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
