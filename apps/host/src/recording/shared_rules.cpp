#include "recording/shared_rules.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace orvane::recording {

namespace {

// round(f × n) clamped to [0, n]; not a number counts as 0.
std::uint32_t scaled(double f, std::uint32_t n) {
  const double v = std::round(f * n);
  if (!(v > 0)) return 0;
  return v >= n ? n : static_cast<std::uint32_t>(v);
}

std::uint32_t even_at_least_2(std::uint32_t v) {
  v &= ~1u;
  return v < 3 ? 2 : v;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> cropped_frame_size(
    const std::optional<captures::NormRect>& crop, std::uint32_t w, std::uint32_t h) {
  if (!crop || w < 2 || h < 2) return {w, h};
  std::uint32_t left = scaled(crop->x, w), top = scaled(crop->y, h);
  std::uint32_t cw = scaled(crop->width, w);
  const std::uint32_t ch = scaled(crop->height, h);
  if (cw < 3) cw = 2;
  left = std::min(left, w - 2);
  top = std::min(top, h - 2);
  const std::uint32_t width = even_at_least_2(std::min(w - left, cw));
  const std::uint32_t height = even_at_least_2(std::min(h - top, ch >= 3 ? ch : 2u));
  return {width, height};
}

capture_edit::ExportedArtifact artifact_of_export(const ExportFacts& f) {
  capture_edit::ExportedArtifact a;
  if (f.framed_size) {
    a.width = std::max<std::uint32_t>(f.framed_size->first, 1);
    a.height = std::max<std::uint32_t>(f.framed_size->second, 1);
  } else {
    std::tie(a.width, a.height) = cropped_frame_size(f.crop, f.width, f.height);
  }
  a.start_secs = f.trim_start ? std::max(*f.trim_start, 0.0) : 0.0;
  return a;
}

std::string panic_message(std::exception_ptr crash) {
  if (!crash) return "a panic carrying no message";
  try {
    std::rethrow_exception(crash);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? std::string(s) : "a panic carrying no message";
  } catch (std::string_view s) {
    return std::string(s);
  } catch (...) {
  }
  return "a panic carrying no message";
}

}  // namespace orvane::recording
