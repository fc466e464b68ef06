// The layer pass: lays one sheet onto another at a pixel offset into a new sheet, blending
// in integer byte arithmetic that gives the bytes of the CPU compositing.
#pragma once

#include <orvane/base/result.hpp>
#include <orvane/gpu/sheet.hpp>

#include <cstdint>

namespace orvane::gpu {

enum class LayBlend : std::int32_t {
  straight = 0,        // straight-alpha source-over, with the optional cut-out
  premultiplied = 1,   // premultiplied source-over
  marks = 2,           // premultiplied colour, straight-style alpha
  under = 3,           // premultiplied source-over adding the colour of transparent texels
  straightened = 4,    // the layer converted from premultiplied to straight alpha
  premultiplying = 5,  // the layer converted from straight to premultiplied alpha
};

// A new sheet of `below`'s size: `below` with `layer` laid at (x, y) by `blend`; `cut`
// (mode 0 only) multiplies the layer's alpha where it covers it. Inputs are only read.
// Errors: "nothing is laid into a <format> texture", "the layer pass did not compile: ...",
// "a layer could not be laid: ...".
base::Result<Sheet> lay_onto_sheet(const GpuContext& gpu, const Sheet& below, const Sheet& layer,
                                   std::int64_t x, std::int64_t y, LayBlend blend,
                                   const Sheet* cut = nullptr);
// Mode 4 of a sheet onto itself: its straight-alpha version.
base::Result<Sheet> straighten_sheet(const GpuContext& gpu, const Sheet& sheet);

}  // namespace orvane::gpu
