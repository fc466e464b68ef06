// Operations on 8-bit four-channel frames that run outside the canvas on every composed or
// exported frame. A frame is four bytes per pixel, rows packed at width × 4 unless a stride is
// given, RGBA unless an operation says otherwise; the alpha byte is always the fourth byte of a
// pixel. Nothing here allocates except where a new frame is the result.
//
// Operations on two frames work on the pixels both hold (the shorter decides); trailing partial
// pixels are ignored. Positions outside a frame never write outside its buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::pixels {

// x and y may lie outside the frame where an operation accepts that; sizes are unsigned.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  bool operator==(const Rect&) const = default;
};

// ---- blend ----

// Premultiplied source-over in place. Runs of four fully transparent source pixels are skipped.
void blend_premultiplied_over(std::span<uint8_t> dst, std::span<const uint8_t> src);
// The same per pixel on 32-bit words with the alpha rounded like the colour channels.
void blend_premultiplied_over_packed(std::span<uint8_t> dst, std::span<const uint8_t> src);
// Straight-alpha source-over in place; runs of opaque source pixels are copied as blocks.
void blend_over(std::span<uint8_t> dst, std::span<const uint8_t> src);
// Straight-alpha source-over with each source alpha scaled by the mask's alpha (a mask shorter
// than the source counts as opaque where it ends).
void blend_over_masked(std::span<uint8_t> dst, std::span<const uint8_t> src,
                       std::span<const uint8_t> mask);
// out = layer over backdrop, all premultiplied 32-bit pixels (alpha in the fourth byte).
void composite_premultiplied_over(std::span<uint32_t> out, std::span<const uint32_t> layer,
                                  std::span<const uint32_t> backdrop);
// Straight RGBA rows of `width` pixels into premultiplied 0xAARRGGBB words (bytes B, G, R, A in
// memory) in rows starting every `dst_stride` bytes. Answers the number of rows converted; a
// destination row that cannot hold width × 4 bytes is not written.
size_t rgba_to_premultiplied_argb(std::span<const uint8_t> src, uint32_t width,
                                  std::span<uint8_t> dst, size_t dst_stride);

// Straight RGBA of a pixel rendered over opaque black and over opaque white: how much of the
// white shows through gives the alpha, the black rendering the colour.
std::array<std::uint8_t, 4> recover_straight_pixel(const std::uint8_t* black,
                                                   const std::uint8_t* white);
// The same over whole frames of equal size: straight RGBA.
std::vector<std::uint8_t> alpha_from_black_and_white(std::span<const std::uint8_t> black,
                                                     std::span<const std::uint8_t> white);

// ---- mask ----

bool has_visible_pixels(std::span<const uint8_t> frame);
void set_alpha_opaque(std::span<uint8_t> frame);
// Alpha 0 outside the rectangle, over the frame's complete rows; nothing when the rectangle is
// as large as the frame.
void clear_alpha_outside(std::span<uint8_t> frame, uint32_t width, uint32_t height, Rect rect);
// Alpha 0 outside quarter circles of radius min(min(w, h) / 2, radius) in the rectangle's corners.
void round_alpha_corners(std::span<uint8_t> frame, uint32_t width, Rect rect, uint32_t radius);

// How a webcam frame is shaped: "rectangle", "rounded" or "circle", an optional aspect to crop
// to and an optional corner radius as a fraction of the shorter side.
struct CameraMask {
  std::string shape = "rectangle";
  std::optional<float> aspect;
  std::optional<float> radius_ratio;
};
// Crops (by alpha) and shapes a width × height RGBA frame in place.
void apply_camera_mask(const CameraMask& mask, uint32_t width, uint32_t height,
                       std::span<uint8_t> frame);

// ---- frame ----

// A new packed w × h frame cut from a frame of `frame_width` pixels per row; an error when the
// rectangle does not lie inside the frame.
base::Result<std::vector<uint8_t>> crop_rgba(std::span<const uint8_t> frame, uint32_t frame_width,
                                             Rect rect);
// Copies `pixels` pixels from BGRA to RGBA (or back: the swap is its own inverse), stopping
// where either buffer ends. `src` and `dst` may be the same; otherwise they must not overlap.
void swap_red_blue(std::span<const uint8_t> src, std::span<uint8_t> dst, size_t pixels);
// The rectangle moved and shrunk to lie inside a width × height frame (both at least 1),
// keeping at least one pixel each way.
Rect clamp_into(Rect rect, uint32_t width, uint32_t height);
// A new packed frame cut from a width × height frame at `rect` clamped into it (clamp_into),
// optionally with red and blue swapped (a BGRA frame cut into RGBA). Rows the frame's bytes
// do not reach stay zero.
std::vector<uint8_t> crop_clamped(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                  Rect rect, bool swap_rb);
// Copies `src_rows` rows of `src_width` pixels into the destination at (x, y), clipped.
void blit_rgba_rows(std::span<uint8_t> dst, uint32_t width, uint32_t height, int32_t x, int32_t y,
                    uint32_t src_width, uint32_t src_rows, std::span<const uint8_t> src);
// The buffer becomes an opaque black width × height frame with the rectangle painted grey
// (a negative position is raised to 0 without shrinking the rectangle).
void fill_opaque_black(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, Rect rect,
                       uint8_t grey);
// An opaque black frame with the source rows (rect.w pixels each) copied into the rectangle.
void place_rows_on_black(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, Rect rect,
                         std::span<const uint8_t> src);

// ---- compare ----

// The rectangle that holds every pixel in which the two frames differ: the whole frame when `b`
// is absent or of another length, (0, 0, 0, 0) when they are equal.
Rect changed_rect(std::span<const uint8_t> a, std::optional<std::span<const uint8_t>> b,
                  uint32_t width, uint32_t height);

}  // namespace orvane::pixels
