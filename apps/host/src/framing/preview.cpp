#include "framing/preview.hpp"

#include <algorithm>
#include <cmath>

#include "framing/compose.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/plugin_api/sample.hpp"
#include "orvane/recording/framing_pointer.hpp"

namespace orvane::framing {
namespace {

double fit(double w, double h, double fw, double fh) {
  const double s = std::min(w / fw, h / fh);
  return std::isnan(s) ? w / fw : s;
}

double clamp_scale(double s) {
  if (std::isnan(s)) return 0.0025;
  return std::clamp(s, 0.0025, 4.0);
}

std::uint32_t round_side(double v) {
  const double r = std::round(v);  // halves away from zero
  if (!(r > 0)) return 1;
  if (r >= 4294967295.0) return 4294967295u;
  return std::max<std::uint32_t>(std::uint32_t(r), 1);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

}  // namespace

std::optional<FrameMoment> paint_preview_pointer(const FramingTree& tree,
                                                 const FramingLayout& layout,
                                                 std::optional<double> time,
                                                 FramingWorkspace& workspace) {
  const recording::FramingRect picture{layout.picture_x, layout.picture_y, layout.picture_width,
                                       layout.picture_height};
  auto sample =
      recording::preview_pointer_value(pointer_history_span(tree, workspace), picture, time);
  if (!sample) return std::nullopt;
  return FrameMoment{sample->time, sample->pointer.value_or(json::Value())};
}

double sample_preview_scale(const FramingTree& tree, std::uint32_t box_width,
                            std::uint32_t box_height, FramingWorkspace& workspace) {
  const double W = std::max<std::uint32_t>(box_width, 1);
  const double H = std::max<std::uint32_t>(box_height, 1);
  const auto first = framed_size(tree, kSampleWidth, kSampleHeight, 1, workspace);
  const double s = clamp_scale(fit(W, H, first.first, first.second));
  const auto second = framed_size(tree, kSampleWidth, kSampleHeight, s, workspace);
  const double k = std::min(fit(W, H, second.first, second.second), 1.0);
  return clamp_scale(s * k);
}

Result<std::vector<std::uint8_t>> render_sample_framing_preview(
    const SamplePreviewJob& job, FramingWorkspace& workspace,
    const std::optional<PluginFolders>& plugin_folders, const FramingPictureLoader& loader) {
  const FramingTree tree = read_framing_tree(job.spec);
  const double s = sample_preview_scale(tree, job.box_width, job.box_height, workspace);
  const std::uint32_t pw = round_side(kSampleWidth * s);
  const std::uint32_t ph = round_side(kSampleHeight * s);

  PaintedFraming painted;
  if (!tree.is_bare()) {
    const FramingLayout layout = lay_out_framing(tree, pw, ph, s, 1, workspace);
    // Nothing past the size bound is painted: such a preview is refused.
    bool fits = framed_size_allowed(layout.width, layout.height);
    for (const FramingLevel& level : layout.levels)
      fits = fits && framed_size_allowed(level.width, level.height);
    if (!fits)
      return fail(ErrorKind::invalid_input,
                  "the framed preview would be larger than the largest picture the program makes");
    const std::optional<FrameMoment> moment =
        paint_preview_pointer(tree, layout, job.time, workspace);
    const FramingPictures pictures = loader ? loader(tree, layout, workspace) : FramingPictures{};
    painted = paint_laid_out_framing(job.spec, tree, layout, moment, plugin_folders, workspace,
                                     pictures, true, nullptr);
  }

  auto sample = canvas::Canvas2d::new_raster_canvas_rgba(std::int32_t(pw), std::int32_t(ph));
  plugin_api::paint_sample_picture(sample, 0, 0, pw, ph);
  LayeredDrawing drawing;
  if (!tree.picture().effects.empty()) {
    auto pointer = canvas::Canvas2d::new_raster_canvas_rgba(std::int32_t(pw), std::int32_t(ph));
    plugin_api::paint_sample_pointer(pointer, 0, 0, pw, ph);
    drawing.second = pixels::RgbaPicture{pointer.read_rgba(), pw, ph};
  }
  std::optional<EffectTime> time;
  if (job.time) time = EffectTime{*job.time, 1.0 / 60.0};
  Picture out = compose_framing(painted, sample.read_rgba(), pw, ph, &drawing, time);

  std::vector<std::uint8_t> bytes;
  bytes.reserve(8 + out.pixels.size());
  put_u32(bytes, out.width);
  put_u32(bytes, out.height);
  bytes.insert(bytes.end(), out.pixels.begin(), out.pixels.end());
  return bytes;
}

}  // namespace orvane::framing
