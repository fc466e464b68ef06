#include "app/framing_painters.hpp"

#include <string>
#include <vector>

#include "capture_editor/framing_preview.hpp"
#include "capture_editor/preview.hpp"
#include "framing/compose.hpp"
#include "framing/live_preview.hpp"
#include "framing/still_painter.hpp"
#include "framing_pictures/library.hpp"
#include "orvane/base/log.hpp"
#include "platform/desktop_picture/desktop_picture.hpp"

namespace orvane::app {
namespace {

constexpr std::string_view kLog = "orvane::framing::native";

std::string bytes_text(std::vector<std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

capture_shot::FramingLayout framing_layout_of(
    std::shared_ptr<const framing::PaintedFraming> painted, std::uint32_t width,
    std::uint32_t height) {
  capture_shot::FramingLayout layout;
  layout.has_placement = true;
  layout.artifact_width = width;
  layout.artifact_height = height;
  if (!painted || !painted->placement) return layout;
  layout.x = painted->x;
  layout.y = painted->y;
  layout.artifact_width = painted->width;
  layout.artifact_height = painted->height;
  layout.nodes = painted->levels.size() + painted->picture_effects.size();
  for (const framing::PaintedLevel& level : painted->levels) {
    capture_shot::FramingLayerWork work;
    work.items = (level.back ? 1 : 0) + (level.front ? 1 : 0) + (level.mask ? 1 : 0);
    work.extra_passes[0] = level.level_effects.size();
    for (const auto& slot : level.drawing_slots) work.extra_passes[1] += slot.effects.size();
    layout.layers.push_back(work);
  }
  layout.detail = std::move(painted);
  return layout;
}

bool is_editor_preview_lane(std::string_view lane) {
  static constexpr std::string_view kStillLanes[] = {"", "quick", "finish", "scroll-finish",
                                                     "placement"};
  for (std::string_view still : kStillLanes) {
    if (lane == still) return false;
  }
  return true;
}

void install_framing_painters() {
  // A ground showing the desktop reads the library's copy of the desktop picture.
  framing::set_desktop_picture_reader(
      [desktop = platform::system_desktop_picture()](const std::filesystem::path& folder)
          -> Result<std::optional<std::filesystem::path>> {
        auto copy = framing::read_desktop_picture(folder, *desktop);
        if (!copy.ok()) return copy.error();
        if (!*copy) return std::optional<std::filesystem::path>();
        return std::optional<std::filesystem::path>((*copy)->path);
      });

  capture_shot::slots::framing_composer.fill(
      [](const capture_shot::FramingLayout& layout, capture_shot::RgbaImage picture,
         const capture_shot::RgbaImage* drawing) -> capture_shot::RgbaImage {
        const auto painted = std::static_pointer_cast<const framing::PaintedFraming>(layout.detail);
        const bool placed = painted && painted->placement;
        if (!placed && drawing == nullptr) return picture;
        // The drawing goes in with the framing's effects, which run over the picture (and
        // take the drawing where they say) also when there is no drawing. A framing that
        // leaves the picture bare still lays the drawing on it: the marks never go missing.
        framing::LayeredDrawing layered;
        if (drawing && drawing->width == picture.width && drawing->height == picture.height) {
          layered.second = *drawing;
        }
        static const framing::PaintedFraming kBare;
        framing::Picture framed =
            framing::compose_framing(placed ? *painted : kBare, std::move(picture.pixels),
                                     picture.width, picture.height, &layered, std::nullopt);
        return capture_shot::RgbaImage{std::move(framed.pixels), framed.width, framed.height};
      });

  capture_edit::slots::framing_painter.fill(
      [](const json::Value& spec, const std::optional<std::array<double, 2>>& pointer,
         std::uint32_t width, std::uint32_t height, double scale,
         std::string_view lane) -> Result<std::optional<capture_shot::FramingLayout>> {
        framing::StillPointer still;
        if (pointer) still = std::pair{(*pointer)[0], (*pointer)[1]};
        if (is_editor_preview_lane(lane)) {
          framing::EditFramingAnswer answer = framing::request_edit_framing(
              framing::EditFramingJob{still, std::string(lane), spec, width, height, scale});
          switch (answer.kind) {
            case framing::EditFramingAnswer::Kind::superseded:
              return std::optional<capture_shot::FramingLayout>();
            case framing::EditFramingAnswer::Kind::failed:
              return fail(answer.error);
            case framing::EditFramingAnswer::Kind::painted:
              break;
          }
          return std::optional(framing_layout_of(std::move(answer.painted), width, height));
        }
        auto painted = std::make_shared<const framing::PaintedFraming>(
            framing::paint_framed_capture(spec, width, height, scale, still));
        if (painted->placement && !framing::framed_size_allowed(painted->width, painted->height)) {
          log::warn(kLog, "framing: the framed capture would be {}x{}, so it is written bare",
                    painted->width, painted->height);
          painted = std::make_shared<const framing::PaintedFraming>();
        }
        return std::optional(framing_layout_of(std::move(painted), width, height));
      });

  capture_edit::slots::framing_previewer.fill(
      [](const capture_edit::FramingPreviewRequest& r) -> Result<std::string> {
        framing::FramingPreviewJob job;
        if (r.moment) job.moment = framing::PreviewMomentIn{r.moment->t, r.moment->pointer};
        job.lane = r.lane;
        job.spec = r.framing;
        job.width = r.width;
        job.height = r.height;
        job.scale = r.scale;
        job.pass = r.front ? framing::PreviewPass::front : framing::PreviewPass::back;
        ORVANE_ASSIGN(auto bytes, framing::request_framing_preview(std::move(job)));
        return bytes_text(std::move(bytes));
      });
  capture_edit::slots::plugin_previewer.fill(
      [](const capture_edit::PluginPreviewRequest& r) -> Result<std::string> {
        framing::PluginPreviewJob job{r.t, r.lane, r.framing, r.width, r.height};
        ORVANE_ASSIGN(auto bytes, framing::request_plugin_preview(std::move(job)));
        return bytes_text(std::move(bytes));
      });
  capture_edit::slots::preview_notes.fill([](const json::Value& framing) -> Result<json::Value> {
    ORVANE_ASSIGN(auto notes, framing::request_preview_notes(framing));
    return plugin_api::write_plugin_notes(notes);
  });
}

}  // namespace orvane::app
