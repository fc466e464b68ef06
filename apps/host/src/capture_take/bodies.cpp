#include "capture_take/bodies.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_take/colour_sampling.hpp"
#include "capture_editor/preview.hpp"
#include "captures/ids.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"

namespace orvane::capture_take {

namespace {

using commands::Args;

// The preview of a still capture as the editor has it now: the record of an open canvas,
// else the capture's edit record, drawn with the page's submission at the page's width.
// Answers the picture's bytes (empty when a newer ask of the lane took over).
void still_preview(Args a, commands::Finish done) {
  const std::string& id = a.get<std::string>("captureId");
  auto submission = capture_edit::read_preview_submission(a.get<json::Value>("submission"));
  if (!submission.ok()) {
    return done(fail(ErrorKind::invalid_input,
                     "invalid args `submission` for command `still_preview`: " +
                         submission.error_text()));
  }
  const auto& store = a.shared<captures::CaptureStore>("store");
  std::optional<capture_edit::EditRecord> record;
  if (auto canvas = capture_edit::canvas_entry(a.app(), id)) {
    record = capture_edit::canvas_edit_record(*canvas);
  } else if (auto parsed = captures::CaptureId::parse(id); parsed.ok()) {
    record = captures::read_edit_record_typed(store, *parsed);
  }
  if (!record) return done(fail("capture " + id + " is not editable"));

  capture_edit::PreviewRequest request;
  request.submission = std::move(submission).value();
  request.lane = a.get<std::string>("lane");
  request.max_width = std::max<std::uint32_t>(1, a.get<std::uint32_t>("width"));
  request.max_height = std::max<std::uint32_t>(1, a.get<std::uint32_t>("height"));
  auto picture = capture_edit::render_edit_preview(store, id, *record, request);
  if (!picture.ok()) return done(picture.error());
  done(commands::bytes_answer(*picture));
}

// A colour picked anywhere on the screen: "#rrggbb", or null when the user cancelled or
// the sampler could not run.
void sample_screen_color(Args a, commands::Finish done) {
  auto hub = a.app().get(commands::shared::hub);
  if (!hub) return done(json::Value(nullptr));
  const bool started = hub->area<ColourSampling>().start([done](std::optional<std::string> colour) {
    done(colour ? json::Value(*colour) : json::Value(nullptr));
  });
  if (!started) done(json::Value(nullptr));
}

}  // namespace

void install_capture_take_commands(commands::Bodies& b) {
  b.async("still_preview", &still_preview);
  b.async("sample_screen_color", &sample_screen_color);
}

}  // namespace orvane::capture_take
