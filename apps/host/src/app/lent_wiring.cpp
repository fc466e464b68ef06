#include "app/lent_wiring.hpp"

#include "app/app_handle.hpp"
#include "commands/shared_objects.hpp"
#include "desk_cross/channel.hpp"
#include "hud/hud_shell.hpp"
#include "hud/hud_windows.hpp"
#include "lent_pointer/lent_pointer.hpp"
#include "lent_screen/lent_picture.hpp"
#include "lent_screen/lent_screen.hpp"
#include "lent_screen/native_viewer.hpp"
#include "native_surfaces/ink_surface.hpp"
#include "platform/shell/shell.hpp"
#include "surface/host.hpp"
#include "surface/layers.hpp"

namespace orvane::app {

void wire_lent_screens(const std::shared_ptr<AppHandle>& app) {
  commands::SharedState& state = *app->state;
  std::weak_ptr<surface::SurfaceHost> host = state.get(commands::shared::surface_host);
  std::weak_ptr<hud::HudWindows> windows = state.get(commands::shared::hud_windows);
  std::weak_ptr<hud::HudShell> hud = state.get(commands::shared::hud_shell);
  std::weak_ptr<platform::shell::Shell> shell = app->shell;

  // The borrower's pointer over a lent screen, on a native surface like the ink's.
  if (auto ink = state.get(commands::shared::ink_surface)) {
    lent_pointer::LentPointerServices s;
    s.surfaces = ink->services();
    s.display_bounds = [host](std::string_view source) -> std::optional<base::RealRect> {
      auto h = host.lock();
      return h ? h->display_bounds_of_source(source) : std::nullopt;
    };
    s.lift_layers = [host] {
      if (auto h = host.lock()) (void)h->layers().raise_covered_top();
    };
    lent_pointer::install_lent_pointer(lent_pointer::LentPointer::create(std::move(s)));
  }

  lent_screen::LentScreenWindows w;
  w.emit_to = [shell](const std::string& label, std::string_view event, const json::Value& p) {
    if (auto s = shell.lock()) s->emit_to(label, event, json::write(p));
  };
  w.post_window_work = [host](base::stall::JobName name, std::function<void()> job) {
    auto h = host.lock();
    return h && h->post_window_work(name, std::move(job)).ok();
  };
  w.run_on_main = [shell](base::stall::JobName name, std::function<void()> job) {
    auto s = shell.lock();
    return s && s->run_on_main(name, std::move(job));
  };
  w.build_window = [windows](const std::string& label, const std::string& page) {
    auto hw = windows.lock();
    return hw && hw->build_hud_window(label, page) != nullptr;
  };
  w.follow = [hud, windows](const std::string& label, const std::string& screen) {
    auto h = hud.lock();
    if (!h) return;
    // A changed claim refits the window over the display; an unchanged one is fitted here.
    if (!h->follow_source(label, hud::kClaimLentScreen, screen)) {
      if (auto hw = windows.lock()) hw->move_to_source(label, screen);
    }
  };
  w.close_window = [hud, shell](const std::string& label) {
    if (auto h = hud.lock()) h->release_follow(label, hud::kClaimLentScreen);
    auto s = shell.lock();
    if (!s) return;
    if (auto window = s->window(label)) (void)window->close();
  };
  w.drop_lent_pointer = [] { lent_pointer::drop_lent_pointer(); };

  // This web view has no WebRTC, so the program answers the borrower's offers itself: its
  // answer and candidates go to the borrower the way the page's would, through the desk, and
  // its picture is shown on a surface below the lent screen's transparent page.
  std::shared_ptr<lent_screen::LentPictures> pictures;
  if (auto ink = state.get(commands::shared::ink_surface)) {
    lent_screen::LentPictureServices p;
    p.surfaces = ink->services();
    p.display_bounds = [host](std::string_view source) -> std::optional<base::RealRect> {
      auto h = host.lock();
      return h ? h->display_bounds_of_source(source) : std::nullopt;
    };
    p.window_id = [shell](const std::string& label) -> std::optional<std::uint32_t> {
      auto s = shell.lock();
      auto window = s ? s->window(label) : nullptr;
      if (!window || window->native_id() == 0) return std::nullopt;
      return window->native_id();
    };
    pictures = lent_screen::LentPictures::create(std::move(p));
  }
  auto viewers =
      std::make_shared<lent_screen::NativeViewers>([pictures](const std::string& screen) {
        using desk_cross::desk_event::LentScreenSignal;
        namespace lent = desk_cross::desk_event::lent;
        lent_screen::ViewerSignals s;
        s.answer = [screen](std::string sdp, std::optional<std::uint32_t> epoch) {
          (void)desk_cross::queue_lent_screen_signal(
              LentScreenSignal{screen, lent::Answer{std::move(sdp), epoch}});
        };
        s.ice = [screen](std::string candidate, std::uint32_t mline,
                         std::optional<std::uint32_t> epoch) {
          (void)desk_cross::queue_lent_screen_signal(
              LentScreenSignal{screen, lent::Ice{std::move(candidate), mline, epoch}});
        };
        if (pictures) {
          s.scale_to = pictures->size_of(screen);
          s.frame = [pictures, screen](const lent_screen::ViewerFrame& f) {
            pictures->frame(screen, f);
          };
        }
        return s;
      });
  w.view_offer = [viewers](const std::string& screen, const lent_screen::Offer& offer) {
    viewers->offer(screen, offer);
  };
  w.view_ice = [viewers](const std::string& screen, const lent_screen::Ice& ice) {
    viewers->ice(screen, ice);
  };
  w.drop_viewer = [viewers, pictures](const std::string& screen) {
    viewers->drop(screen);
    if (pictures) pictures->drop(screen);
  };
  w.view_shown = [pictures](const std::string& screen, bool viewer) {
    if (pictures) pictures->set_viewer(screen, viewer);
  };
  w.view_pip_box = [pictures](const std::string& screen, std::optional<lent_screen::PipBox> box) {
    if (pictures) pictures->set_pip_box(screen, box);
  };
  // The page has no picture statistics of its own: it reads the frames this viewer decoded.
  w.viewer_frames = [viewers](const std::string& screen) {
    return viewers->frames_decoded(screen);
  };
  lent_screen::lent_screens().set_windows(std::move(w));
}

}  // namespace orvane::app
