#include "surface/bodies.hpp"

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "commands/record_reader.hpp"
#include "surface/attach_hint.hpp"
#include "surface/camera_preview.hpp"
#include "surface/host.hpp"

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
void on_main(const Args& a, F job) {
  auto host = host_of(a);
  if (!host) return;
  if (host->shell().on_main_thread()) {
    job(*host);
  } else {
    (void)host->shell().run_on_main([host, job] { job(*host); });
  }
}

}  // namespace

void install_surface_commands(commands::Bodies& b) {
  b.record<AttachHintPayload>("AttachHintPayload");

  b.sync("surface_mounted", [](const Args& a) -> Answer {
    on_main(a, [label = a.window()](SurfaceHost& h) { h.surfaces().mark_surface_mounted(label); });
    return null();
  });
  b.sync("surface_ready", [](const Args& a) -> Answer {
    const auto generation = a.get<std::uint64_t>("generation");
    on_main(a, [label = a.window(), generation](SurfaceHost& h) {
      h.surfaces().mark_surface_ready(label, generation);
    });
    return null();
  });
  b.sync("surface_failed", [](const Args& a) -> Answer {
    const auto reason = load_failure_of(a.get<commands::Variant>("reason").name);
    if (reason) {
      on_main(a, [label = a.window(), r = *reason](SurfaceHost& h) {
        h.surfaces().mark_surface_failed(label, r);
      });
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
  b.sync("hud_displays", [](const Args& a) -> Answer {
    auto host = host_of(a);
    return host ? host->list_hud_displays() : json::Value::array();
  });
  b.sync("draw_tool", [](const Args& a) -> Answer {
    return a.shared<hub::Hub>("hub").area<HostDrawing>().tool();
  });
  b.sync("host_is_drawing", [](const Args& a) -> Answer {
    return a.shared<hub::Hub>("hub").area<HostDrawing>().state() != HostDrawState::off;
  });
  b.sync("set_overlay_text_editing", [](const Args& a) -> Answer {
    auto& d = a.shared<hub::Hub>("hub").area<HostDrawing>();
    const auto before = d.state();
    d.set_text_editing(a.get<bool>("on"));
    if (d.state() != before) {
      if (auto host = host_of(a)) host->sync_host_drawing();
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
