#include "capture_take/bodies.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_editor/play.hpp"
#include "capture_editor/preview.hpp"
#include "capture_editor/save.hpp"
#include "capture_editor/transcribe.hpp"
#include "capture_play/preview/preview.hpp"
#include "capture_take/clipboard.hpp"
#include "capture_take/code_capture.hpp"
#include "capture_take/colour_sampling.hpp"
#include "capture_take/crop_surface.hpp"
#include "capture_take/crop_text.hpp"
#include "capture_take/finish.hpp"
#include "capture_take/hud_state.hpp"
#include "capture_take/library.hpp"
#include "capture_take/naming_commands.hpp"
#include "capture_take/pictures_read.hpp"
#include "capture_take/quick.hpp"
#include "capture_take/session.hpp"
#include "capture_take/submission.hpp"
#include "capture_take/text_boxes.hpp"
#include "captures/ids.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "framing/still_painter.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "local_input/commands.hpp"
#include "mcp/poll.hpp"
#include "mcp/watch.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/recording/scene_replay.hpp"
#include "orvane/recording/track_readers.hpp"
#include "overlay_render/overlay_paint.hpp"
#include "platform/shell/shell.hpp"
#include "platform/window_icon/window_icon.hpp"
#include "player_media/player_media.hpp"
#include "recording_text/recording_text.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "scroll_shot/scroll_shot.hpp"
#include "server/session/transfers.hpp"

namespace orvane::capture_take {

namespace {

using commands::Answer;
using commands::Args;

Answer null_or(const Status& st) {
  if (!st.ok()) return st.error();
  return json::Value();
}

const captures::CaptureStore& store_of(const Args& a) {
  return a.shared<captures::CaptureStore>("store");
}
const std::vector<std::string>& ids_of(const Args& a) {
  return a.get<std::vector<std::string>>("captureIds");
}

// The system clipboard, none without a display.
platform::SystemClipboard* clipboard_of(const Args& a) {
  auto li = a.app().get(commands::shared::local_input);
  return li ? li->clipboard.get() : nullptr;
}

// Re-sends the captures HUD its state (nothing until the HUD's side is wired).
void push_hud() {
  hub::Effects{}.push_capture_hud();
}

// The running command's argument `key` turned down by its reader for `cause`.
Error invalid_arg(const Args& a, std::string_view key, const std::string& cause) {
  return fail(ErrorKind::invalid_input, "invalid args `" + std::string(key) + "` for command `" +
                                            std::string(a.command().name) + "`: " + cause);
}

// The submission argument of the editor's commands, read by its record rules.
Result<capture_edit::EditSubmission> submission_of(const Args& a) {
  auto submission = read_edit_submission(a.get<json::Value>("submission"));
  if (!submission.ok()) return invalid_arg(a, "submission", submission.error_text());
  return submission;
}

// The optional framing argument of the capture commands; none when the page sent none.
Result<std::optional<capture_edit::FramingSubmission>> framing_of(const Args& a) {
  const auto& framing = a.get<std::optional<json::Value>>("framing");
  if (!framing) return std::optional<capture_edit::FramingSubmission>();
  auto read = read_framing_submission(*framing);
  if (!read.ok()) return invalid_arg(a, "framing", read.error_text());
  return std::optional<capture_edit::FramingSubmission>(std::move(read).value());
}

// The player's mosaic rectangles: [x, y, width, height] in frame pixels, whole numbers.
Result<std::vector<recording_text::Rect>> mosaic_rects(const Args& a) {
  std::vector<recording_text::Rect> out;
  for (const auto& v : a.get<std::vector<json::Value>>("mosaics")) {
    bool good = v.is_array() && v.size() == 4;
    recording_text::Rect r{};
    for (std::size_t i = 0; good && i < 4; ++i) {
      good = v[i].is_number_integer();
      if (good) r[i] = v[i].get<std::int64_t>();
    }
    if (!good) {
      return invalid_arg(
          a, "mosaics",
          "invalid value: " + json::write(v) + ", expected [x, y, width, height] in whole pixels");
    }
    out.push_back(r);
  }
  return out;
}

// The boxes of every place the recording's drawn mosaics covered, in pixels of the video the
// player plays (and its text is read from): what "Read text" leaves out.
json::Value play_mosaic_boxes(const json::Value& doc) {
  json::Value out = json::Value::array();
  auto playback =
      recording::read_scene_track(recording::find_member(recording::find_member(&doc, "trackData"), "scene"));
  if (!playback) return out;
  auto number = [&](const char* key, double fallback) {
    const json::Value& v = json::member_or_null(doc, key);
    return v.is_number() ? v.get<double>() : fallback;
  };
  recording::FrameView view;
  view.source_width = number("width", 0);
  view.source_height = number("height", 0);
  view.pixel_scale = number("scale", 1);
  if (const json::Value& p = json::member_or_null(doc, "pointsScale"); p.is_number())
    view.points_scale = p.get<double>();
  const json::Value& source = json::member_or_null(doc, "sourceId");
  view.window_source = source.is_string() && source.get_ref<const std::string&>().rfind("window:", 0) == 0;
  view.frame_width = view.source_width;
  view.frame_height = view.source_height;
  // A capture's own video holds only its crop of the source.
  const json::Value& crop = json::member_or_null(doc, "crop");
  const json::Value& whole = json::member_or_null(doc, "videoWhole");
  if (whole.is_boolean() && !whole.get<bool>() && crop.is_object()) {
    recording::CropRect c{crop.value("x", 0.0), crop.value("y", 0.0), crop.value("width", 1.0),
                          crop.value("height", 1.0)};
    if (c.width > 0 && c.height > 0) {
      view.crop = c;
      view.frame_width = view.source_width * c.width;
      view.frame_height = view.source_height * c.height;
    }
  }
  for (const auto& box : recording::scene_mosaic_boxes(*playback, view))
    out.push_back(json::Value::array({box[0], box[1], box[2], box[3]}));
  return out;
}

// Saves the editor's work: an open canvas becomes a capture of its own, any other capture
// is rebuilt from what it was made from. The HUD is told either way.
void capture_edit_save(Args a, commands::Finish done) {
  auto submission = submission_of(a);
  if (!submission.ok()) return done(submission.error());
  const std::string& id = a.get<std::string>("captureId");
  const auto& store = store_of(a);
  Status saved;
  if (auto canvas = capture_edit::canvas_entry(a.app(), id)) {
    saved = capture_edit::reencode_edited_capture(
        store, id, capture_edit::canvas_edit_record(*canvas), *submission, &*canvas);
  } else {
    saved = capture_edit::save_still_edit(store, id, *submission);
  }
  if (saved.ok()) capture_edit::forget_canvas_entry(a.app(), id);
  push_hud();
  done(null_or(saved));
}

// The hearings in progress. The program leaves without waiting for them; anything else
// that ends (a test) waits for the hearing in hand, which its own time limit bounds.
base::JobThreads& hearings() {
  static base::JobThreads jobs;
  return jobs;
}

// Hears what was said in a recording and keeps it as its transcript track. The hearing can
// take minutes, so it runs on a thread of its own rather than holding a runtime worker.
void capture_play_transcribe(Args a, commands::Finish done) {
  const captures::CaptureStore store = store_of(a);
  std::string id = a.get<std::string>("captureId");
  try {
    hearings().start("orvane-transcribe-job", [store, id = std::move(id), done] {
      auto record = capture_edit::transcribe_recording(store, id);
      if (!record.ok()) return done(record.error());
      done(std::move(record).value());
    });
  } catch (const std::exception& e) {
    done(fail(std::string("transcription task failed: ") + e.what()));
  }
}

// Removes a capture's interface elements for good: a recording's track, a still's reading.
void capture_delete_elements(Args a, commands::Finish done) {
  const std::string& id = a.get<std::string>("captureId");
  const auto& store = store_of(a);
  auto record = captures::get_capture(store, id);
  if (record.ok() && record->media_type == captures::MediaType::video) {
    return done(null_or(capture_edit::forget_ui_track(store, id)));
  }
  done(null_or(capture_edit::delete_ui_elements(store, id)));
}

// Where a picture of width × height sits inside its framing, laid out on a painter thread;
// a clip's framed size is kept even.
void framing_placement(Args a, commands::Finish done) {
  const std::uint32_t width = std::max<std::uint32_t>(1, a.get<std::uint32_t>("width"));
  const std::uint32_t height = std::max<std::uint32_t>(1, a.get<std::uint32_t>("height"));
  const framing::Placement placed =
      framing::layout_framing_or_bare(a.get<json::Value>("spec"), width, height,
                                      a.get<double>("scale"), a.get<bool>("clip") ? 2 : 1);
  json::Value placement = json::Value::object();
  placement["width"] = placed.width;
  placement["height"] = placed.height;
  placement["x"] = placed.x;
  placement["y"] = placed.y;
  done(std::move(placement));
}

// The crop page's commit: the chosen display's frame becomes a capture.
void captures_finish_capture(Args a, commands::Finish done) {
  FinishRequest request;
  request.source = a.get<std::string>("source");
  if (const auto& region = a.get<std::optional<json::Value>>("region")) {
    auto read = json::decode_value<capture_edit::Region>(*region);
    if (!read.ok()) return done(invalid_arg(a, "region", read.error_text()));
    request.region = *read;
  }
  request.area = a.get<std::optional<std::string>>("area");
  auto framing = framing_of(a);
  if (!framing.ok()) return done(framing.error());
  request.framing = std::move(framing).value();
  if (const auto& scroll = a.get<std::optional<scroll_shot::ScrollRequest>>("scroll")) {
    request.scroll = std::make_shared<const scroll_shot::ScrollRequest>(*scroll);
  }
  if (const auto& then = a.get<std::optional<commands::Variant>>("then")) {
    request.then = static_cast<ThenAction>(then->index);
  }
  request.copy = a.get<std::optional<bool>>("copy").value_or(true);
  if (a.runtime()) request.refresh_pool = a.runtime()->blocking_pool();
  auto finished =
      finish_capture_command(a.app(), a.shared<hud::PendingCapture>("pending"), request);
  if (!finished.ok()) return done(finished.error());
  done(json::Value());
}

// The crop page's typeset code sheet becomes a code capture, opened for editing.
void captures_take_code(Args a, commands::Finish done) {
  CodeSheet sheet;
  sheet.source = a.get<std::string>("source");
  sheet.scale = a.get<double>("scale");
  auto code = json::decode_value<capture_edit::CodeSource>(a.get<json::Value>("code"));
  if (!code.ok()) return done(invalid_arg(a, "code", code.error_text()));
  sheet.code = std::move(code).value();
  auto framing = framing_of(a);
  if (!framing.ok()) return done(framing.error());
  sheet.framing = std::move(framing).value();
  auto taken = take_code_capture(a.app(), a.shared<hud::PendingCapture>("pending"),
                                 std::move(sheet), a.get<std::string>("sheet"));
  if (!taken.ok()) return done(taken.error());
  done(json::Value());
}

void upload(Args a, commands::Finish done, UploadKind kind) {
  auto& hub = a.shared<hub::Hub>("hub");
  done(upload_captures(store_of(a), clipboard_of(a), hub.cloud().cloud_credentials(), ids_of(a),
                       kind));
}

// The preview of a still capture as the editor has it now: the record of an open canvas,
// else the capture's edit record, drawn with the page's submission at the page's width.
// Answers the picture's bytes (empty when a newer ask of the lane took over).
void still_preview(Args a, commands::Finish done) {
  const std::string& id = a.get<std::string>("captureId");
  auto submission = capture_edit::read_preview_submission(a.get<json::Value>("submission"));
  if (!submission.ok()) return done(invalid_arg(a, "submission", submission.error_text()));
  if (auto checked = submission_of(a); !checked.ok()) return done(checked.error());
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
  b.async("draw_read_handwriting", [](Args a, commands::Finish done) {
    auto text = read_handwriting(a.get<std::string>("png"));
    done(text ? json::Value(*text) : json::Value(nullptr));
  });
  b.async("get_window_icons", [](Args a, commands::Finish done) {
    auto icons = platform::x11_window_icons();
    done(window_icons_of(icons.get(), a.get<std::vector<std::string>>("sourceIds")));
  });

  // naming and capture reading
  b.sync("get_capture_naming", [](const Args& a) -> Answer {
    return capture_naming_record(a.shared<hub::Hub>("hub").settings().capture_naming());
  });
  b.sync("get_insight_state", [](const Args& a) -> Answer {
    return insight_record(a.shared<hub::Hub>("hub").settings().capture_reading_enabled());
  });
  b.sync("preview_capture_naming", [](const Args& a) -> Answer {
    return preview_capture_naming(a.get<std::string>("template"),
                                  a.get<std::optional<std::string>>("windowTitle"),
                                  a.shared<hub::Hub>("hub").settings().capture_reading_enabled());
  });

  // clipboard and library
  b.sync("write_clipboard", [](const Args& a) {
    return null_or(write_clipboard_text(clipboard_of(a), a.get<std::string>("text")));
  });
  b.sync("captures_copy", [](const Args& a) {
    return copy_captures(store_of(a), clipboard_of(a), ids_of(a), push_hud);
  });
  b.sync("captures_copy_capture", [](const Args& a) -> Answer {
    auto record = captures::get_capture(store_of(a), a.get<std::string>("captureId"));
    if (!record.ok()) return record.error();
    return null_or(copy_records_to_clipboard(clipboard_of(a), {*record}));
  });
  b.sync("captures_save_capture", [](const Args& a) -> Answer {
    auto path = save_capture_to_downloads(store_of(a), a.get<std::string>("captureId"));
    if (!path.ok()) return path.error();
    return json::Value(path->string());
  });
  b.sync("captures_download_capture", [](const Args& a) -> Answer {
    auto path = save_capture_to_downloads(store_of(a), a.get<std::string>("captureId"));
    if (!path.ok()) return path.error();
    if (auto shell = crop_shell(a.app())) {
      if (auto shown = shell->reveal(*path); !shown.ok()) return shown.error();
    }
    return json::Value(path->string());
  });
  b.async("captures_upload_capture", [](Args a, commands::Finish done) {
    auto& hub = a.shared<hub::Hub>("hub");
    done(upload_capture(store_of(a), clipboard_of(a), hub.cloud().cloud_credentials(),
                        a.get<std::string>("captureId")));
  });
  b.async("send_capture_to_device", [](Args a, commands::Finish done) {
    auto hub = a.shared_ptr<hub::Hub>("hub");
    auto path = ready_capture_path(store_of(a), a.get<std::string>("captureId"));
    if (!path.ok()) return done(path.error());
    // The offer reads the paired computers and hashes the whole file: on the blocking pool.
    hub->runtime()->blocking().submit(
        "offer a capture",
        [hub, client = a.get<std::string>("clientId"), path = *path, done] {
          auto sent = send_capture_file(*hub, client, path);
          if (!sent.ok()) return done(sent.error());
          done(json::Value(*sent));
        },
        [done](Status st) {
          if (!st.ok()) done(st.error());
        });
  });
  b.sync("captures_send", [](const Args& a) {
    return send_captures(store_of(a), a.shared<mcp::WatchRegistry>("watch"),
                         a.shared<mcp::PollRegistry>("poll"), ids_of(a), push_hud);
  });
  b.sync("captures_delete",
         [](const Args& a) { return delete_captures(store_of(a), ids_of(a), push_hud); });
  b.sync("captures_archive",
         [](const Args& a) { return archive_captures(store_of(a), ids_of(a), push_hud); });
  b.async("captures_upload",
          [](Args a, commands::Finish done) { upload(std::move(a), done, UploadKind::plain); });
  b.async("captures_upload_link",
          [](Args a, commands::Finish done) { upload(std::move(a), done, UploadKind::encrypted); });

  // The library's listing is a read of its store: the blocking pool answers it, not the
  // thread that delivers page calls.
  b.async("captures_get_state",
          [](Args a, commands::Finish done) { done(captures_state(a.app())); });

  // capture sessions
  b.sync("captures_begin_capture", [](const Args& a) -> Answer {
    const auto& mode = a.get<std::optional<commands::Variant>>("mode");
    begin_capture(a.app(),
                  mode ? static_cast<hud::CaptureMode>(mode->index) : hud::CaptureMode::quick);
    return json::Value();
  });
  b.async("captures_finish_capture", &captures_finish_capture);
  b.async("captures_take_code", &captures_take_code);
  b.async("captures_code_node_text", [](Args a, commands::Finish done) {
    std::shared_ptr<const SessionSystem> system;
    if (auto hub = a.app().get(commands::shared::hub))
      system = hub->area<CaptureSessions>().system();
    done(code_node_texts(system ? system->node_text : nullptr,
                         a.get<std::vector<std::string>>("ids")));
  });
  b.async("captures_crop_read_text", [](Args a, commands::Finish done) {
    start_crop_text_reading(a.app(), a.get<std::string>("source"));
    done(json::Value());
  });
  b.async("capture_keychord",
          [](Args a, commands::Finish done) { done(null_or(capture_keychord(a.app()))); });
  b.async("capture_last_area",
          [](Args a, commands::Finish done) { done(null_or(capture_last_area(a.app()))); });
  b.async("capture_record_chord",
          [](Args a, commands::Finish done) { done(null_or(start_or_stop_recording(a.app()))); });
  b.sync("captures_leave_for", [](const Args& a) -> Answer {
    leave_capture_for(a.app(), a.shared<hud::PendingCapture>("pending"),
                      a.get<commands::Variant>("next").index == 1);
    return json::Value();
  });

  // still editor and player
  b.async("capture_edit_save", &capture_edit_save);
  b.async("capture_delete_elements", &capture_delete_elements);
  b.async("framing_placement", &framing_placement);
  b.async("capture_play_open", [](Args a, commands::Finish done) {
    auto doc = capture_edit::load_recording_document(store_of(a), a.get<std::string>("captureId"));
    if (!doc.ok()) return done(doc.error());
    if (!*doc) return done(json::Value(nullptr));
    (**doc)["mosaics"] = play_mosaic_boxes(**doc);
    done(std::move(**doc));
  });
  // The addresses the player's media elements play from, under the calling page's token.
  b.async("capture_play_media", [](Args a, commands::Finish done) {
    auto hub = a.shared_ptr<hub::Hub>("hub");
    auto runtime = hub->runtime();
    runtime->blocking().submit(
        "player media addresses",
        [runtime, store = store_of(a), window = a.window(), id = a.get<std::string>("captureId"),
         done] {
          done(player_media::open_player_media(player_media::media_route(), runtime, store, window,
                                               id));
        },
        [done](Status st) {
          if (!st.ok()) done(st.error());
        });
  });
  b.async("capture_play_transcribe", &capture_play_transcribe);
  b.async("capture_play_read_text", [](Args a, commands::Finish done) {
    auto mosaics = mosaic_rects(a);
    if (!mosaics.ok()) return done(mosaics.error());
    done(recording_text::sample_recording_text(store_of(a), a.get<std::string>("captureId"),
                                               *mosaics));
  });
  b.async("clip_preview", [](Args a, commands::Finish done) {
    auto edit = capture_edit::read_playback_edit(a.get<json::Value>("edit"));
    if (!edit.ok()) return done(invalid_arg(a, "edit", edit.error_text()));
    capture_play::PreviewRequest request;
    request.edit = std::move(edit).value();
    // While the user chooses an area the whole recorded frame shows, unzoomed.
    if (a.get<bool>("choosing")) {
      request.edit.crop.reset();
      request.edit.framing.reset();
      request.edit.channels["zoom"].on = false;
    }
    request.capture = a.get<std::string>("captureId");
    request.at = a.get<double>("at");
    request.width = std::max<std::uint32_t>(1, a.get<std::uint32_t>("width"));
    request.height = std::max<std::uint32_t>(1, a.get<std::uint32_t>("height"));
    request.fresh = a.get<bool>("fresh");
    request.lane = a.get<std::string>("lane");
    request.opener = [store = store_of(a), id = request.capture, edit = request.edit,
                      width = request.width, painter = overlay_render::slots::track_painter.get()] {
      return capture_play::open_recording_for_preview(store, id, edit, width, painter);
    };
    capture_play::submit_preview_request(std::move(request), [done](Result<std::string> answer) {
      if (!answer.ok()) return done(answer.error());
      done(commands::bytes_answer(*answer));
    });
  });
  b.async("capture_play_save", [](Args a, commands::Finish done) {
    auto edit = capture_edit::read_playback_edit(a.get<json::Value>("edit"));
    if (!edit.ok()) return done(invalid_arg(a, "edit", edit.error_text()));
    done(null_or(capture_edit::save_playback(store_of(a), a.get<std::string>("captureId"),
                                             std::move(edit).value())));
  });
  b.sync("capture_play_save_draft", [](const Args& a) -> Answer {
    auto edit = capture_edit::read_playback_edit(a.get<json::Value>("edit"));
    if (!edit.ok()) return invalid_arg(a, "edit", edit.error_text());
    return null_or(capture_edit::save_play_draft(store_of(a), a.get<std::string>("captureId"),
                                                 std::move(edit).value()));
  });
}

}  // namespace orvane::capture_take
