// The inside of Canvas2d: a Cairo image surface (premultiplied ARGB32 words, so B, G, R, A
// bytes in memory) with the context that draws on it, and the recording context while a picture
// is being recorded.
#pragma once

#include <cairo.h>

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

  Impl(int32_t w, int32_t h, ColorType t);
  ~Impl();
  cairo_t* active() const { return rec_cr ? rec_cr : cr; }
  int& active_depth() { return rec_cr ? rec_depth : cr_depth; }
  void discard_recording();
  // Makes a context usable again should Cairo ever put it in an error state.
  void recover();
};

// Premultiplied BGRA pixels of the surface as Cairo keeps them, after flushing.
const uint8_t* surface_bytes(const Canvas2d::Impl& impl, int* stride);

}  // namespace orvane::canvas
