// Overlay render files written byte by byte for tests: a header and frame records whose
// bands are one grey value (premultiplied, alpha the same value) or one colour.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace orvane::video_export::fixtures {

class OverlayFixture {
 public:
  OverlayFixture(std::uint32_t w, std::uint32_t h, std::uint32_t fps) : w_(w), h_(h), fps_(fps) {}

  // Appends one frame record: a w × h band at (x, y) of `value`, its mosaic list and view,
  // and its pointer block.
  void band(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t value,
            std::string_view mosaics = "", std::array<double, 3> view = {1, 0, 0},
            std::string_view pointer = "") {
    coloured_band(x, y, w, h, {value, value, value, value}, mosaics, view, pointer);
  }

  // The same with a band of one premultiplied RGBA colour.
  void coloured_band(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                     std::array<std::uint8_t, 4> rgba, std::string_view mosaics = "",
                     std::array<double, 3> view = {1, 0, 0}, std::string_view pointer = "") {
    put(static_cast<std::uint32_t>(x));
    put(static_cast<std::uint32_t>(y));
    put(w);
    put(h);
    put(static_cast<std::uint32_t>(mosaics.size()));
    if (!mosaics.empty()) {
      records_ += mosaics;
      for (double v : view) {
        char b[8];
        std::memcpy(b, &v, 8);
        records_.append(b, 8);
      }
    }
    put(static_cast<std::uint32_t>(pointer.size()));
    records_ += pointer;
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i)
      records_.append(reinterpret_cast<const char*>(rgba.data()), 4);
    ++frames_;
  }

  // Writes the file; `cut` bytes are left off its end.
  void write(const std::filesystem::path& path, std::size_t cut = 0) const {
    std::string out = "ORSOVL3";
    for (std::uint32_t v : {w_, h_, fps_, frames_, 0u}) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    out += records_;
    out.resize(out.size() - std::min(cut, records_.size()));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
  }

 private:
  void put(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) records_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::uint32_t w_, h_, fps_, frames_ = 0;
  std::string records_;
};

}  // namespace orvane::video_export::fixtures
