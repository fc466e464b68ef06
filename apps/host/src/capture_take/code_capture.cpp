#include "capture_take/code_capture.hpp"

#include <nlohmann/json.hpp>

#include "capture_editor/finish.hpp"
#include "capture_shot/frames.hpp"
#include "capture_take/crop_surface.hpp"
#include "capture_take/finish.hpp"
#include "capture_take/quick.hpp"
#include "capture_take/session.hpp"
#include "captures/save.hpp"
#include "commands/shared_objects.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/framing/tree.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::capture_take {

namespace {
constexpr std::string_view kPngDataUrl = "data:image/png;base64,";
}  // namespace

Result<std::string> decode_code_sheet(std::string_view sheet) {
  if (sheet.size() < kPngDataUrl.size() || sheet.substr(0, kPngDataUrl.size()) != kPngDataUrl) {
    return fail("the code sheet did not arrive as a PNG data URL");
  }
  auto bytes = base::base64_decode(sheet.substr(kPngDataUrl.size()));
  if (!bytes) return fail("the code sheet did not arrive as a PNG data URL");
  return std::string(bytes->begin(), bytes->end());
}

Result<std::string> store_code_capture(const captures::CaptureStore& store, const CodeSheet& sheet,
                                       const std::string& png) {
  const auto picture = pixels::decode_png(
      std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  if (!picture) return fail("the rendered code sheet is not a readable PNG");
  const std::uint32_t w = picture->width, h = picture->height;

  // The framing goes around the sheet; the pointer is not drawn on a typeset picture. A
  // framing that cannot be laid out, or one that changes nothing, leaves the sheet bare.
  std::string stored = png;
  std::uint32_t aw = w, ah = h;
  std::int64_t px = 0, py = 0;
  bool framed = false;
  if (sheet.framing) {
    const capture_edit::FramingSubmission painting{
        framing::normalize_framing_spec(sheet.framing->spec), std::nullopt};
    auto laid = submitted_framing(painting, w, h, sheet.scale);
    if (laid && !capture_shot::framing_is_noop(laid->layout, w, h)) {
      auto encoded = capture_shot::encode_framed_png(picture->pixels, w, h, &laid->layout);
      if (!encoded.ok()) return fail("encoding the framed code sheet: " + encoded.error_text());
      stored = std::move(encoded).value();
      if (laid->layout.artifact_width > 0 && laid->layout.artifact_height > 0) {
        aw = laid->layout.artifact_width;
        ah = laid->layout.artifact_height;
        if (laid->layout.has_placement) px = laid->layout.x, py = laid->layout.y;
      }
      framed = true;
    }
  }
  log::info("orvane::commands::capture_take", "code capture: {}x{} of {} in {}", w, h,
            sheet.code.lang, sheet.source);

  captures::FinishedCapture finished;
  finished.png = std::move(stored);
  finished.capture_time = std::chrono::system_clock::now();
  finished.sidecar.frame = {aw, ah, sheet.scale, std::nullopt};
  finished.sidecar.context.captured_at = capture_edit::rfc3339_time(finished.capture_time);
  if (sheet.context) {
    finished.sidecar.context.app = sheet.context->app;
    finished.sidecar.context.window_title = sheet.context->windowTitle;
    if (sheet.context->documentUrl) {
      finished.sidecar.context.url = capture_edit::http_url_host(*sheet.context->documentUrl);
    }
  }
  finished.sidecar.code = sheet.code;
  // The framing as the page sent it, placed where the sheet lies in the picture.
  std::optional<capture_edit::Framing> kept;
  if (sheet.framing) {
    kept = capture_edit::Framing{sheet.framing->spec, capture_edit::Placement{aw, ah, px, py}};
  }
  if (framed) finished.sidecar.framing = kept;
  finished.sidecar.base_png = finished.png;
  captures::EditingSources sources;
  sources.scale = sheet.scale;
  sources.width = w;
  sources.height = h;
  sources.frame_png = png;  // the bare sheet, which a later edit typesets again
  sources.source_id = sheet.source;
  sources.code = capture_edit::to_json(sheet.code);
  if (kept) sources.framing = capture_edit::to_json(*kept);
  finished.sources = std::move(sources);
  auto saved = captures::save_new_capture(store, finished, std::nullopt);
  if (!saved.ok()) return saved.error();
  return saved->id;
}

Result<std::optional<std::string>> take_code_capture(commands::SharedState& app,
                                                     hud::PendingCapture& pending, CodeSheet sheet,
                                                     std::string_view data_url) {
  sheet.context = pending.capture_for_code();
  auto frames = pending.take();
  if (!frames) {
    leave_capture_mode(app, true);
    return std::optional<std::string>();
  }
  discard_capture_frames(std::move(*frames));
  leave_capture_mode(app, true);
  auto store = app.get(commands::shared::capture_store);
  if (!store) return fail("the capture library is not open");
  auto png = decode_code_sheet(data_url);
  if (!png.ok()) return png.error();
  auto id = store_code_capture(*store, sheet, *png);
  if (!id.ok()) return id.error();
  hub::Effects{}.push_capture_hud();
  if (auto edited = run_then_action(app, *store, *id, ThenAction::edit, std::nullopt);
      !edited.ok()) {
    return edited.error();
  }
  return std::optional<std::string>(*id);
}

Status capture_keychord(commands::SharedState& app) {
  auto pending = app.get(commands::shared::pending_capture);
  if (pending && pending->crop_is_active()) {
    auto hub = app.get(commands::shared::hub);
    std::optional<std::string> source;
    if (hub) {
      if (auto system = hub->area<CaptureSessions>().system()) {
        source = display_under_pointer(*system);
      }
    }
    if (auto shell = crop_shell(app)) signal_crop_window(*shell, *pending, source, "crop:act");
    return {};
  }
  return finish_capture_hud_push(app, std::nullopt);
}

}  // namespace orvane::capture_take
