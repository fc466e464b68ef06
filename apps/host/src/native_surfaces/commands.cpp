#include "native_surfaces/commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "commands/record_reader.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "native_surfaces/ink_surface.hpp"
#include "native_surfaces/pointer_config.hpp"
#include "runtime/answer.hpp"

namespace orvane::native_surfaces {
namespace {

using commands::Answer;
using commands::Args;

// The page's transform from scene units to the overlay's logical pixels: six numbers in
// the order of a web canvas transform.
Result<draw::Transform> read_viewport(const json::Value& v) {
  if (!v.is_array() || v.size() != 6) {
    return fail(ErrorKind::invalid_input, "the viewport must be six numbers");
  }
  draw::Transform t{};
  for (std::size_t i = 0; i < 6; ++i) {
    if (!v[i].is_number())
      return fail(ErrorKind::invalid_input, "the viewport must be six numbers");
    t[i] = v[i].get<double>();
  }
  return t;
}

}  // namespace

void install_native_surface_commands(commands::Bodies& b) {
  b.record<capture_edit::InkScene>("InkScene");
  b.sync("overlay_native_ink", [](const Args& a) -> Answer {
    auto ink = a.app().get(commands::shared::ink_surface);
    return json::Value(ink != nullptr && ink->active(a.get<std::string>("source")));
  });
  b.async("overlay_ink", [](Args a, commands::Finish done) {
    auto view = read_viewport(a.get<json::Value>("viewport"));
    if (!view.ok()) {
      done(view.error());
      return;
    }
    auto ink = a.app().get(commands::shared::ink_surface);
    if (!ink) {
      done(json::Value(false));
      return;
    }
    const std::string source = a.get<std::string>("source");
    auto handover =
        ink->present_scene(source, a.get<std::optional<capture_edit::InkScene>>("scene"), *view);
    // A page answered false paints the scene itself: the window must not show it as well.
    auto finish = [ink, source, ticket = handover.ticket, done](bool shown) {
      if (!shown) ink->withdraw(source, ticket);
      done(json::Value(shown));
    };
    if (!a.runtime()) {
      finish(handover.answer->answer().value_or(false));
      return;
    }
    // The frame reaches the screen on the event loop; no thread waits for it meanwhile.
    runtime::answer_within<bool>(a.runtime(), "overlay_ink", std::move(handover.answer),
                                 kInkHandoverWait, false, std::move(finish));
  });
  b.sync("plugins_set_values", [](const Args& a) -> Answer {
    Status st = apply_plugin_values(a.shared<hub::Hub>("hub"), a.get<std::string>("values"));
    if (!st.ok()) return st.error();
    return json::Value(nullptr);
  });
  b.sync("plugins_set_disabled", [](const Args& a) -> Answer {
    Status st = apply_disabled_plugins(a.shared<hub::Hub>("hub"), a.get<std::string>("ids"));
    if (!st.ok()) return st.error();
    return json::Value(nullptr);
  });
}

}  // namespace orvane::native_surfaces
