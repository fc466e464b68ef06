// The inside of Canvas2d: a Cairo image surface (premultiplied ARGB32 words, so B, G, R, A
// bytes in memory) with the context that draws on it, and the recording context while a picture
// is being recorded.
#pragma once

#include <cairo.h>

#include <array>
#include <unordered_map>

#include "orvane/canvas/canvas2d.hpp"
#include "path.hpp"

namespace orvane::canvas {

struct Image::Data {
  cairo_surface_t* surface = nullptr;  // ARGB32 image surface, never written after creation
  int32_t width = 0, height = 0;
  uint64_t id = next_image_id();  // unique for the process's life, never 0
  ~Data();
};

struct Canvas2d::Impl {
  int32_t width = 1, height = 1;
  ColorType type = ColorType::bgra8888;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  int cr_depth = 0;  // cairo saves made on cr since creation
  cairo_surface_t* rec_surface = nullptr;
  cairo_t* rec_cr = nullptr;
  int rec_depth = 0;
  // The recording holds nested groups (composite layers): it is played back on one thread,
  // because Cairo caches playback state on nested recordings.
  bool rec_nested = false;

  CanvasState state;
  std::vector<CanvasState> save_stack;
  detail::Path path;
  bool has_current_point = false;
  detail::Pt current_point;
  std::unordered_map<uint32_t, CanvasGradient> gradients;
  // Every pixel outside this box is transparent (x0, y0, x1, y1 in surface pixels; empty when
  // x1 <= x0): each drawing widens it by a bound of where it can reach, a clear that covers it
  // empties it. A new surface is transparent.
  std::array<int32_t, 4> drawn{0, 0, 0, 0};

  Impl(int32_t w, int32_t h, ColorType t);
  ~Impl();
  cairo_t* active() const { return rec_cr ? rec_cr : cr; }
  int& active_depth() { return rec_cr ? rec_depth : cr_depth; }
  void discard_recording();
  // Makes a context usable again should Cairo ever put it in an error state.
  void recover();
  // Widens `drawn` by the surface-pixel box (x0, y0)-(x1, y1), rounded out and kept to the
  // surface; a bound that is not a number widens it to the whole surface.
  void note_drawn(double x0, double y0, double x1, double y1);
  bool drawn_empty() const { return drawn[2] <= drawn[0] || drawn[3] <= drawn[1]; }
};

// Premultiplied BGRA pixels of the surface as Cairo keeps them, after flushing.
const uint8_t* surface_bytes(const Canvas2d::Impl& impl, int* stride);

}  // namespace orvane::canvas
