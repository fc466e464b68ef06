#include "hud/hud_drag.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/shared_objects.hpp"
#include "commands/shared_state.hpp"
#include "hud/hud_shell.hpp"
#include "orvane/base/log.hpp"
#include "platform/shell/shell.hpp"
#include "surface/host.hpp"
#include "surface/layers.hpp"

namespace orvane::hud {

namespace {

constexpr std::string_view kHudDragLog = "orvane::hud_shell";

std::int32_t drag_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// `app` is the program's shared state, which lives as long as the program.
void begin_hud_drag(commands::SharedState* app, const std::string& label,
                    std::vector<std::filesystem::path> paths, const OwnDrag& own) {
  auto host = app->get(commands::shared::surface_host);
  if (!host) return;
  auto window = host->shell().window(label);
  if (!window) return;
  hud_native_drag_active() = true;
  (void)window->set_click_through(true);
  std::vector<platform::shell::FileDropPlace> places;
  const auto at = window->outer_position();
  const auto scale = window->scale_factor();
  if (at.ok() && scale.ok()) {
    const double s = *scale;
    const double wx = at->x, wy = at->y;
    for (const auto& t : own.targets) {
      platform::shell::FileDropPlace p;
      p.x = drag_round(wx + std::round(t.x * s));
      p.y = drag_round(wy + std::round(t.y * s));
      p.width = static_cast<std::uint32_t>(std::max(0, drag_round(t.width * s)));
      p.height = static_cast<std::uint32_t>(std::max(0, drag_round(t.height * s)));
      p.accepts = [t, own, wx, wy, s](std::int32_t x, std::int32_t y) {
        return own_target_accepts(t, own, x, y, wx, wy, s);
      };
      places.push_back(std::move(p));
    }
  }
  Status started = window->start_file_drag(
      std::move(paths), std::move(places), [app, label](platform::shell::FileDragEnd end) {
        auto* a = app;
        restore_hud_pointer_takers(*a, label);
        const char* result = end.kind == platform::shell::FileDragEnd::Kind::own     ? "own"
                             : end.kind == platform::shell::FileDragEnd::Kind::dropped ? "dropped"
                                                                                      : "cancel";
        const json::Value target =
            end.place ? json::Value(static_cast<std::uint64_t>(*end.place)) : json::Value(nullptr);
        log::emit(log::Level::debug, kHudDragLog,
                  std::string("hud-shell: drag ended (") + result + ", target " +
                      (end.place ? std::to_string(*end.place) : std::string("none")) + ")");
        if (auto host = a->get(commands::shared::surface_host)) {
          host->shell().emit_to(label, "hud:drag-result",
                                json::write(json::Value{{"result", result}, {"target", target}}));
        }
      });
  if (!started.ok()) {
    restore_hud_pointer_takers(*app, label);
    log::emit(log::Level::warn, kHudDragLog,
              "hud-shell: native drag failed to start: " + started.error().text());
  }
}

}  // namespace

Status read_json(json::Reader& r, OwnTarget& out) {
  return r.read_record("struct OwnTarget",
                       {json::required("x", out.x), json::required("y", out.y),
                        json::required("width", out.width), json::required("height", out.height),
                        json::required("takes", out.takes), json::defaulted("minTravel", out.minTravel)});
}

Status read_json(json::Reader& r, OwnDrag& out) {
  return r.read_record("struct Own", {json::required("targets", out.targets),
                                      json::required("originX", out.originX),
                                      json::required("originY", out.originY)});
}

Status read_json(json::Reader& r, DragPreview& out) {
  return r.read_record("struct DragPreview",
                       {json::optional("dataUrl", out.dataUrl), json::optional("path", out.path),
                        json::optional("scale", out.scale)});
}

bool own_target_accepts(const OwnTarget& target, const OwnDrag& drag, double px, double py,
                        double window_x, double window_y, double scale) {
  if (!target.takes) return false;
  const double s = std::max(scale, 0.01);
  const double travel =
      std::hypot((px - window_x) / s - drag.originX, (py - window_y) / s - drag.originY);
  return travel >= target.minTravel;
}

std::atomic<bool>& hud_native_drag_active() {
  static std::atomic<bool> active{false};
  return active;
}

Status start_native_file_drag(commands::SharedState& app, const std::string& label,
                              const std::vector<std::string>& paths, const OwnDrag& own) {
  std::vector<std::filesystem::path> files;
  for (const auto& p : paths) {
    std::error_code ec;
    if (p.empty() || !std::filesystem::exists(p, ec)) {
      return fail("drag paths must be existing files");
    }
    files.emplace_back(p);
  }
  auto host = app.get(commands::shared::surface_host);
  if (!host) return fail("the HUD windows are not running");
  const bool posted = host->shell().run_on_main(
      "the HUD's drag", [app = &app, label, files = std::move(files), own]() mutable {
        begin_hud_drag(app, label, std::move(files), own);
      });
  if (!posted) return fail("the main loop is not running");
  return {};
}

Status read_json(json::Reader& r, PanelPart& out) {
  return r.read_record("struct PanelPart",
                       {json::required("x", out.x), json::required("y", out.y),
                        json::required("width", out.width), json::required("height", out.height)});
}

void apply_hud_panels(commands::SharedState& app, const std::string& label,
                      std::vector<PanelPart> parts) {
  auto host = app.get(commands::shared::surface_host);
  if (!host) return;
  std::vector<platform::shell::WindowPart> shown;
  for (const PanelPart& p : parts) shown.push_back({p.x, p.y, p.width, p.height});
  std::weak_ptr<surface::SurfaceHost> weak = host;
  (void)host->shell().run_on_main("a HUD window's panels", [weak, label, shown = std::move(shown)] {
    auto h = weak.lock();
    if (!h) return;
    auto w = h->shell().window(label);
    if (!w) return;
    (void)w->set_pointer_parts(shown);
    if (!shown.empty()) h->layers().restack();
  });
}

void restore_hud_pointer_takers(commands::SharedState& app, const std::string& label) {
  if (!hud_native_drag_active().exchange(false)) return;
  auto host = app.get(commands::shared::surface_host);
  if (!host) return;
  // The panels take the pointer through their parts; the rest of the window lets it through.
  if (auto w = host->shell().window(label)) (void)w->set_click_through(true);
  host->layers().restack();
}

void apply_hud_ignore(commands::SharedState& app, const std::string& label, bool ignore) {
  if (auto hud = app.get(commands::shared::hud_shell)) hud->set_pointer_taker(label, !ignore);
}

}  // namespace orvane::hud
