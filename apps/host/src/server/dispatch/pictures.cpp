#include "server/dispatch/pictures.hpp"

#include "capture_shot/frames.hpp"
#include "capture_shot/source_preview.hpp"
#include "hub/hub.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "platform/window_icon/window_icon.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/sources.hpp"

namespace orvane::dispatch {

namespace {

constexpr std::string_view kPicturesLog = "orvane::server::client_message";

struct Encoded {
  std::string data_url;
  std::uint32_t width = 0, height = 0;
};

std::optional<Encoded> grab_encoded(hub::Hub& hub, const std::string& source_id, std::uint32_t side,
                                    std::uint8_t quality, std::string_view failure) {
  auto frame = capture_shot::grab_frame(hub, source_id, screen_capture::CaptureOptions{});
  if (!frame.ok()) {
    log::emit(log::Level::debug, kPicturesLog, std::string(failure) + frame.error_text());
    return std::nullopt;
  }
  auto image = capture_shot::source_preview_image(*frame, side, quality);
  if (!image) return std::nullopt;
  return Encoded{"data:image/jpeg;base64," + base::base64_encode(image->jpeg), image->width,
                 image->height};
}

// Runs the job on the runtime's blocking pool (the grab may block for seconds).
void run_job(hub::Hub& hub, std::function<void()> job) {
  hub.runtime()->blocking().submit("a client's picture", std::move(job), {});
}

bool queue_for_client(const Outbox& out, net::HostMessage m, const std::function<void()>& wake) {
  if (!out || !out->push(std::move(m))) return false;
  if (wake) wake();
  return true;
}

}  // namespace

std::optional<net::host::StillImage> still_image(hub::Hub& hub, const std::string& source_id) {
  auto e = grab_encoded(hub, source_id, kStillSide, kStillQuality, "still grab failed: ");
  if (!e) return std::nullopt;
  return net::host::StillImage{source_id, std::move(e->data_url), e->width, e->height};
}

std::optional<net::host::SourcePreview> source_preview_message(hub::Hub& hub,
                                                               const std::string& source_id,
                                                               platform::WindowIcons* icons,
                                                               capture_shot::IconCache& cache) {
  auto e =
      grab_encoded(hub, source_id, kPreviewSide, kPreviewQuality, "source preview grab failed: ");
  if (!e) return std::nullopt;
  net::host::SourcePreview p{source_id, std::move(e->data_url), e->width, e->height, std::nullopt};
  constexpr std::string_view kWindow = "window:";
  if (icons && source_id.size() > kWindow.size() && source_id.rfind(kWindow, 0) == 0) {
    p.icon = capture_shot::window_icon_data_url(*icons, source_id.substr(kWindow.size()), cache);
  }
  return p;
}

std::optional<net::host::SourcePreview> source_preview_message(hub::Hub& hub,
                                                               const std::string& source_id,
                                                               platform::WindowIcons* icons) {
  capture_shot::IconCache cache;
  return source_preview_message(hub, source_id, icons, cache);
}

void start_still(std::shared_ptr<hub::Hub> hub, std::string request_id,
                 std::optional<std::string> source_id, Outbox out, std::function<void()> wake) {
  auto& h = *hub;
  run_job(h, [hub, request_id = std::move(request_id), source_id = std::move(source_id),
              out = std::move(out), wake = std::move(wake)] {
    net::host::Still still{request_id, std::nullopt};
    if (source_id) still.image = still_image(*hub, *source_id);
    (void)queue_for_client(out, std::move(still), wake);
  });
}

void start_previews(std::shared_ptr<hub::Hub> hub, std::optional<std::string> client_id, Outbox out,
                    std::function<void()> wake, std::shared_ptr<std::atomic<bool>> in_flight) {
  auto& h = *hub;
  // Grabs and encodes every source: on the blocking pool.
  h.runtime()->blocking().submit(
      "source previews",
      [hub, client_id = std::move(client_id), out, wake, in_flight] {
        std::shared_ptr<platform::WindowIcons> icons;
        capture_shot::IconCache cache;
        for (const auto& source : sources_for_client(*hub, client_id)) {
          if (!icons && source.kind == net::host::MediaSourceKind::window) {
            icons = platform::x11_window_icons();
          }
          auto preview = source_preview_message(*hub, source.id, icons.get(), cache);
          if (preview && !queue_for_client(out, std::move(*preview), wake)) break;
        }
        in_flight->store(false);
      },
      [in_flight](Status st) {
        if (!st.ok()) in_flight->store(false);
      });
}

}  // namespace orvane::dispatch
