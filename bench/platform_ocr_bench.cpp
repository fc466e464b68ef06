// Text recognition of a 1920 × 1080 screenshot-like picture: the library reading the pixels
// in process, against the tesseract command reading the same picture from a PNG file.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/testkit/temp_dir.hpp"
#include "platform/ocr/ocr.hpp"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A light page with 24 lines of dark text in two columns, like an editor and a panel.
cairo_surface_t* paint_screenshot() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.96);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 22);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
  for (int i = 0; i < 24; ++i) {
    const std::string left = "Line " + std::to_string(i + 1) + ": the quick brown fox jumps over";
    const std::string right = "Panel entry " + std::to_string(i + 1) + " shows lazy dogs";
    cairo_move_to(cr, 60, 60 + i * 40);
    cairo_show_text(cr, left.c_str());
    cairo_move_to(cr, 1100, 60 + i * 40);
    cairo_show_text(cr, right.c_str());
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

void BM_OcrLibraryBgra1080p(benchmark::State& state) {
  cairo_surface_t* s = paint_screenshot();
  const int stride = cairo_image_surface_get_stride(s);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kWidth) * kHeight * 4);
  const unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < kHeight; ++y) {
    std::copy_n(data + static_cast<std::size_t>(y) * stride, kWidth * 4,
                bgra.data() + static_cast<std::size_t>(y) * kWidth * 4);
  }
  cairo_surface_destroy(s);
  std::size_t lines = 0;
  for (auto _ : state) {
    auto read = orvane::platform::ocr::ocr_bgra(bgra.data(), kWidth, kHeight);
    if (!read.ok()) {
      state.SkipWithError(read.error_text().c_str());
      return;
    }
    lines = read->size();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_OcrLibraryBgra1080p)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OcrTesseractCommand1080p(benchmark::State& state) {
  orvane::testkit::TempDir dir("orvane-ocr-bench");
  const std::string png = (dir.path() / "screen.png").string();
  const std::string out = (dir.path() / "screen").string();
  cairo_surface_t* s = paint_screenshot();
  cairo_surface_write_to_png(s, png.c_str());
  cairo_surface_destroy(s);
  const std::string command = "tesseract '" + png + "' '" + out + "' -l eng >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the tesseract command failed");
      return;
    }
  }
}
BENCHMARK(BM_OcrTesseractCommand1080p)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
