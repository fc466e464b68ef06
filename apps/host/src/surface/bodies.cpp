#include "surface/bodies.hpp"

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "commands/record_reader.hpp"
#include "commands/shared_objects.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "surface/attach_hint.hpp"
#include "surface/camera_preview.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/host.hpp"
#include "surface/layers.hpp"
#include "surface/neighbours.hpp"

namespace orvane::surface {

namespace {

using commands::Answer;
using commands::Args;

std::shared_ptr<SurfaceHost> host_of(const Args& a) {
  return a.app().get(commands::shared::surface_host);
}

Answer null() {
  return json::Value(nullptr);
}

// Runs `job` with the host on the main thread (where the page calls arrive).
template <class F>
void on_main(const Args& a, base::stall::JobName name, F job) {
  auto host = host_of(a);
  if (!host) return;
  if (host->shell().on_main_thread()) {
    job(*host);
  } else {
    (void)host->shell().run_on_main(name, [host, job] { job(*host); });
  }
}

// After a drawing page's report changed something the controls HUD shows.
// The controls HUD reads the notes of the source it follows (the viewed one, else the
// display it sits on): it is refreshed on every change and pushes only what changed.
void refresh_controls_hud_for(const Args& a, const std::string& /*source*/) {
  if (!host_of(a)) return;
  auto panels_of = slots::hud_panels.get();
  if (auto panels = panels_of ? panels_of() : nullptr) panels->refresh_controls_hud();
}

// The windows whose pages type text while host drawing runs: the drawing overlays and the
// controls HUD (the drawing's name).
bool takes_typed_text(const std::string& label) {
  return label.starts_with("overlay:") || label == "controls-hud";
}

// A source's overlay page says whether its drawing has shapes.
void note_capture_drawing(const Args& a, const std::string& source, bool present) {
  auto& hub = a.shared<hub::Hub>("hub");
  const bool changed = hub.area<SourceDrawingNotes>().set_source_has_drawing(source, present);
  if (!changed) {
    hub.effects().push_capture_hud();
    return;
  }
  auto host = host_of(a);
  if (!present && hub.area<HostDrawing>().state() == HostDrawState::off && host) {
    host->refresh_overlay_sources();
  }
  hub.effects().push_capture_hud();
  auto panels_of = slots::hud_panels.get();
  if (auto panels = panels_of ? panels_of() : nullptr) panels->refresh_controls_hud();
  emit_drawing_changed(hub);
}

}  // namespace

void install_surface_commands(commands::Bodies& b) {
  b.sync("captures_report_drawing", [](const Args& a) -> Answer {
    note_capture_drawing(a, a.get<std::string>("source"), a.get<bool>("present"));
    return null();
  });
  b.sync("report_draw_availability", [](const Args& a) -> Answer {
    const auto source = a.get<std::string>("source");
    if (a.shared<hub::Hub>("hub").area<SourceDrawingNotes>().set_source_availability(
            source, a.get<bool>("canUndo"), a.get<bool>("canRedo"), a.get<bool>("isEmpty"))) {
      refresh_controls_hud_for(a, source);
    }
    return null();
  });
  b.sync("report_draw_orphans", [](const Args& a) -> Answer {
    const auto source = a.get<std::string>("source");
    if (a.shared<hub::Hub>("hub").area<SourceDrawingNotes>().set_source_orphans(
            source, a.get<std::uint32_t>("count"), a.get<bool>("shown"),
            a.get<std::uint32_t>("covered"))) {
      refresh_controls_hud_for(a, source);
    }
    return null();
  });
  b.sync("report_next_counter", [](const Args& a) -> Answer {
    const auto source = a.get<std::string>("source");
    if (a.shared<hub::Hub>("hub").area<SourceDrawingNotes>().set_source_next_counter(
            source, a.get<std::uint32_t>("n"))) {
      refresh_controls_hud_for(a, source);
    }
    return null();
  });
  b.sync("report_selection_style", [](const Args& a) -> Answer {
    const auto source = a.get<std::string>("source");
    if (a.shared<hub::Hub>("hub").area<SourceDrawingNotes>().set_source_selection_style(
            source, a.get<std::optional<json::Value>>("style"))) {
      refresh_controls_hud_for(a, source);
    }
    return null();
  });

  b.record<AttachHintPayload>("AttachHintPayload");

  b.sync("surface_mounted", [](const Args& a) -> Answer {
    on_main(a, "a surface's mounting",
            [label = a.window()](SurfaceHost& h) { h.surfaces().mark_surface_mounted(label); });
    return null();
  });
  b.sync("surface_ready", [](const Args& a) -> Answer {
    const auto generation = a.get<std::uint64_t>("generation");
    on_main(a, "a surface's readiness", [label = a.window(), generation](SurfaceHost& h) {
      h.surfaces().mark_surface_ready(label, generation);
    });
    return null();
  });
  b.sync("surface_failed", [](const Args& a) -> Answer {
    const auto reason = load_failure_of(a.get<commands::Variant>("reason").name);
    if (reason) {
      on_main(a, "a surface's failure", [label = a.window(), r = *reason](SurfaceHost& h) {
        h.surfaces().mark_surface_failed(label, r);
      });
    }
    return null();
  });

  // Host drawing on and off. None of these fails: without the surface host nothing runs.
  b.sync("set_host_drawing", [](const Args& a) -> Answer {
    const bool on = a.get<bool>("on");
    if (auto host = host_of(a)) on ? host->begin_host_drawing() : host->end_host_drawing();
    return null();
  });
  b.sync("toggle_host_drawing", [](const Args& a) -> Answer {
    if (auto host = host_of(a)) host->toggle_host_drawing_pen();
    return null();
  });
  b.sync("close_host_drawing", [](const Args& a) -> Answer {
    if (auto host = host_of(a)) host->close_host_drawing();
    return null();
  });
  b.sync("discard_host_drawing", [](const Args& a) -> Answer {
    if (auto host = host_of(a)) host->discard_host_drawing();
    return null();
  });
  b.sync("set_draw_pointer", [](const Args& a) -> Answer {
    const auto pointer = a.get<std::string>("pointer");
    if (auto host = host_of(a)) host->set_draw_pointer(pointer);
    return null();
  });
  // The switch is stored and announced ("cursor-grid:changed"); the overlays follow it.
  b.sync("set_cursor_grid", [](const Args& a) -> Answer {
    Status stored = a.shared<hub::Hub>("hub").settings().set_cursor_grid(a.get<bool>("on"));
    if (!stored.ok()) return stored.error();
    if (auto host = host_of(a)) {
      host->note_cursor_grid_changed();
      host->refresh_overlay_sources();
    }
    return null();
  });
  b.sync("set_draw_tool", [](const Args& a) -> Answer {
    if (auto host = host_of(a)) host->apply_draw_tool(a.get<std::string>("tool"));
    return null();
  });
  b.sync("draw_control", [](const Args& a) -> Answer {
    if (auto host = host_of(a)) host->forward_draw_control(a.get<json::Value>("payload"));
    return null();
  });
  // The monitors are asked of the X server: the body runs on the runtime's blocking pool.
  b.async("hud_displays", [](Args a, commands::Finish done) {
    auto host = host_of(a);
    done(host ? host->list_hud_displays() : json::Value::array());
  });
  b.sync("draw_tool", [](const Args& a) -> Answer {
    return a.shared<hub::Hub>("hub").area<HostDrawing>().tool();
  });
  b.sync("host_is_drawing", [](const Args& a) -> Answer {
    return a.shared<hub::Hub>("hub").area<HostDrawing>().state() != HostDrawState::off;
  });
  b.sync("set_overlay_text_editing", [](const Args& a) -> Answer {
    auto& d = a.shared<hub::Hub>("hub").area<HostDrawing>();
    const bool on = a.get<bool>("on");
    const auto before = d.state();
    d.set_text_editing(on);
    if (d.state() != before) {
      if (auto host = host_of(a)) host->sync_host_drawing();
    }
    // The window where the text is typed takes the keyboard while the caret is in it and
    // hands it back after; only the drawing overlays and the controls HUD type text here.
    if (takes_typed_text(a.window())) {
      on_main(a, "the typed text's keyboard", [label = a.window(), on](SurfaceHost& h) {
        if (auto w = h.shell().window(label)) {
          if (Status st = w->set_keyboard_focus(on); !st.ok()) {
            log::emit(log::Level::debug, "orvane::overlay",
                      label + (on ? " did not take the keyboard: " : " did not hand the keyboard back: ") +
                          st.error_text());
          } else {
            // Taking or handing back the keyboard moves the window between the window
            // manager's layers (a focused window as large as its display is put over every
            // other one, the controls HUD among them, whose clicks it would then take). The
            // order is put back once the manager has had the change.
            h.layers().restack();
          }
        }
      });
    }
    return null();
  });

  b.sync("overlay_pointer_state", [](const Args& a) -> Answer {
    auto host = host_of(a);
    if (!host) return json::Value{{"pointer", ""}, {"style", nullptr}};
    return host->overlay_pointer_payload();
  });
  b.sync("overlay_record_outline", [](const Args& a) -> Answer {
    auto host = host_of(a);
    auto frame = host ? host->record_frame() : std::nullopt;
    return frame ? *frame : json::Value(nullptr);
  });
  b.sync("overlay_scroll_guide", [](const Args& a) -> Answer {
    auto host = host_of(a);
    auto guide = host ? host->scroll_guide_payload() : std::nullopt;
    return guide ? *guide : json::Value(nullptr);
  });
  b.sync("clear_all_ink", [](const Args& a) -> Answer {
    if (auto host = host_of(a)) host->clear_all_host_ink();
    return null();
  });
  b.sync("set_attach_hint", [](const Args& a) -> Answer {
    if (auto host = host_of(a)) {
      host->store_attach_hint(a.get<std::string>("source"),
                              a.get<std::optional<AttachHintPayload>>("hint"));
    }
    return null();
  });
  b.sync("overlay_attach_hint", [](const Args& a) -> Answer {
    auto host = host_of(a);
    auto hint = host ? host->attach_hint_of(a.get<std::string>("source")) : std::nullopt;
    return hint ? to_json(*hint) : json::Value(nullptr);
  });
  b.async("attach_targets", [](commands::Args a, commands::Finish done) {
    auto host = host_of(a);
    if (!host) return done(null());
    done(host->pull_attach_targets(a.get<std::string>("source")));
  });
  b.sync("get_camera_preview", [](const Args& a) -> Answer {
    return a.shared<hub::Hub>("hub").area<CameraPreview>().preview_answer(
        CameraPreview::Clock::now());
  });
}

}  // namespace orvane::surface
