#include "capture_editor/bodies.hpp"

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_editor/drafts.hpp"
#include "capture_editor/framing_preview.hpp"
#include "capture_editor/opening.hpp"
#include "capture_editor/records/records.hpp"
#include "capture_editor/text_pass.hpp"
#include "capture_shot/capture_begin.hpp"
#include "captures/store.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::capture_edit {

namespace {

using commands::Answer;
using commands::Args;

Answer null_or(Status st) {
  if (!st.ok()) return st.error();
  return json::Value();
}

const captures::CaptureStore& store_of(const Args& a) {
  return a.shared<captures::CaptureStore>("store");
}
const std::string& id_of(const Args& a) {
  return a.get<std::string>("captureId");
}

// The list argument `key` when every element reads as `T`; else the text of the first
// element that does not, refusing the whole list.
template <class T>
Result<json::Value> readable_list(const Args& a, const char* key) {
  json::Value list = json::Value::array();
  for (const auto& v : a.get<std::vector<json::Value>>(key)) {
    if (auto read = json::decode_value<T>(v); !read.ok()) {
      return fail(ErrorKind::invalid_input, "invalid args `" + std::string(key) +
                                                "` for command `" +
                                                std::string(a.command().name) +
                                                "`: " + read.error_text());
    }
    list.push_back(v);
  }
  return list;
}

}  // namespace

void install_capture_editor_commands(commands::Bodies& b) {
  b.sync("canvas_new", [](const Args& a) { return null_or(new_canvas_capture(a.app())); });
  b.sync("capture_edit_save_draft", [](const Args& a) {
    return null_or(
        save_edit_draft(a.app(), store_of(a), id_of(a), a.get<json::Value>("submission")));
  });
  b.sync("capture_edit_discard_draft", [](const Args& a) -> Answer {
    discard_edit_draft(a.app(), store_of(a), id_of(a));
    return json::Value();
  });
  b.sync("captures_set_title", [](const Args& a) {
    return null_or(
        set_capture_title_command(a.app(), store_of(a), id_of(a), a.get<std::string>("title")));
  });
  b.async("capture_edit_open", [](Args a, commands::Finish done) {
    const auto& store = store_of(a);
    auto hub = a.app().get(commands::shared::hub);
    if (auto canvas = canvas_entry(a.app(), id_of(a)))
      return done(open_canvas_edit(store, *canvas, hub.get()));
    auto opening = open_still_edit(store, id_of(a), hub.get());
    if (!opening.ok()) return done(opening.error());
    done(std::move(*opening));
  });
  b.async("capture_ocr", [](Args a, commands::Finish done) {
    auto pass = read_capture_text(store_of(a), id_of(a));
    if (!pass.ok()) return done(pass.error());
    done(to_json(*pass));
  });
  b.sync("overlay_scene_response", [](const Args& a) -> Answer {
    // The nonce is the one the request sent to that overlay only; nobody waiting, nothing
    // happens. A list with an entry that cannot be read is refused whole, and the scene is
    // not handed over.
    ORVANE_ASSIGN(json::Value annotations, readable_list<LogicalAnnotation>(a, "annotations"));
    ORVANE_ASSIGN(json::Value mosaics, readable_list<draw::LogicalMosaic>(a, "mosaics"));
    json::Value scene = json::Value::object();
    scene["annotations"] = std::move(annotations);
    scene["mosaics"] = std::move(mosaics);
    scene["next"] = a.get<std::uint32_t>("next");
    scene["doc"] = a.get<std::optional<json::Value>>("doc").value_or(json::Value());
    scene["inkScene"] = a.get<std::optional<json::Value>>("inkScene").value_or(json::Value());
    (void)a.shared<capture_shot::SceneRequests>("requests")
        .answer(a.get<std::string>("nonce"), std::move(scene));
    return json::Value();
  });
  b.async("framing_preview", [](Args a, commands::Finish done) {
    auto request = framing_preview_request(
        a.get<json::Value>("framing"), a.get<std::uint32_t>("width"),
        a.get<std::uint32_t>("height"), a.get<double>("scale"), a.get<std::string>("pass"),
        a.get<std::optional<json::Value>>("moment"), a.get<std::string>("lane"));
    if (!request.ok()) return done(request.error());
    auto bytes = render_framing_preview(*request);
    if (!bytes.ok()) return done(bytes.error());
    done(commands::bytes_answer(*bytes));
  });
  b.async("plugin_preview", [](Args a, commands::Finish done) {
    auto request =
        plugin_preview_request(a.get<json::Value>("framing"), a.get<std::uint32_t>("width"),
                               a.get<std::uint32_t>("height"), a.get<std::optional<double>>("t"),
                               a.get<std::string>("lane"));
    auto bytes = render_plugin_preview(request);
    if (!bytes.ok()) return done(bytes.error());
    done(commands::bytes_answer(*bytes));
  });
  b.async("plugin_preview_notes", [](Args a, commands::Finish done) {
    auto notes = plugin_preview_notes(a.get<json::Value>("framing"));
    if (!notes.ok()) return done(notes.error());
    done(std::move(*notes));
  });
}

}  // namespace orvane::capture_edit
