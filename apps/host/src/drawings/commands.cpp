#include "drawings/commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "drawings/oplog.hpp"
#include "drawings/requests.hpp"
#include "drawings/store.hpp"
#include "hub/hub.hpp"

namespace orvane::drawings {

namespace {

using commands::Answer;
using commands::Args;

Answer nothing() {
  return json::Value(nullptr);
}

Answer of_status(const Status& s) {
  if (!s.ok()) return s.error();
  return nothing();
}

std::shared_ptr<DrawingStore> store_of(const Args& a) {
  return a.app().get(commands::shared::drawing_store);
}

Error no_store() {
  return fail(ErrorKind::unavailable, "drawings are not available");
}

json::Value ops_array(const std::vector<json::Value>& ops) {
  json::Value out = json::Value::array();
  for (const auto& op : ops) out.push_back(op);
  return out;
}

}  // namespace

void install_drawing_commands(commands::Bodies& b) {
  b.sync("list_drawings", [](const Args& a) -> Answer {
    auto store = store_of(a);
    if (!store) return json::Value::array();
    auto source = store->resolve_drawing_source(a.get<std::optional<std::string>>("source"));
    if (!source.ok()) return json::Value::array();
    return store->list_drawing_entries(*source);
  });
  b.sync("read_drawing", [](const Args& a) -> Answer {
    auto store = store_of(a);
    if (!store) return no_store();
    ORVANE_ASSIGN(std::string source,
                  store->resolve_drawing_source(a.get<std::optional<std::string>>("source")));
    return store->read_drawing_document(source, a.get<std::string>("id"));
  });
  b.async("save_drawing", [](Args a, commands::Finish done) {
    auto store = store_of(a);
    if (!store) return done(no_store());
    done(store->save_current_drawing(a.get<std::string>("name"),
                                     a.get<std::optional<std::string>>("source"),
                                     a.get<std::optional<json::Value>>("doc")));
  });
  b.async("load_drawing", [](Args a, commands::Finish done) {
    auto store = store_of(a);
    if (!store) return done(no_store());
    done(of_status(store->load_saved_drawing(a.get<std::string>("id"))));
  });
  b.sync("delete_drawing", [](const Args& a) -> Answer {
    auto store = store_of(a);
    if (!store) return no_store();
    return of_status(store->delete_saved_drawing(a.get<std::string>("id")));
  });
  b.sync("discard_autosave", [](const Args& a) -> Answer {
    auto store = store_of(a);
    if (!store) return no_store();
    ORVANE_ASSIGN(std::string source, store->resolve_drawing_source(std::nullopt));
    return of_status(store->discard_autosave(source));
  });
  b.sync("reveal_drawings_folder", [](const Args& a) -> Answer {
    auto store = store_of(a);
    if (!store) return no_store();
    return of_status(store->reveal_drawings_folder());
  });
  b.sync("stash_previous_drawing", [](const Args& a) -> Answer {
    auto store = store_of(a);
    auto doc = a.get<std::optional<json::Value>>("doc");
    if (!store || !doc) return nothing();
    auto source = store->resolve_drawing_source(a.get<std::optional<std::string>>("source"));
    if (source.ok()) store->keep_previous_scene(*source, std::move(*doc));
    return nothing();
  });
  b.sync("overlay_document_response", [](const Args& a) -> Answer {
    // The answering source is the calling window's, not what the page names.
    a.shared<OverlayDocumentRequests>("requests")
        .deliver_overlay_document(a.window(), a.get<std::string>("nonce"),
                                  a.get<json::Value>("doc"));
    return nothing();
  });
  b.sync("overlay_draw_sync", [](const Args& a) -> Answer {
    auto since = a.shared<hub::Hub>("hub").area<DrawOpLogs>().drawing_ops_since(
        a.get<std::string>("source"), a.get<std::optional<std::uint64_t>>("epoch"),
        a.get<std::uint64_t>("have"));
    json::Value out = json::Value::object();
    out["epoch"] = since.epoch;
    out["base"] = since.base;
    out["ops"] = ops_array(since.ops);
    return out;
  });
  b.sync("draw_emit_ops", [](const Args& a) -> Answer {
    auto mark = a.shared<hub::Hub>("hub").area<DrawOpLogs>().emit_draw_ops(
        a.get<std::string>("source"), a.get<json::Value>("ops"));
    if (!mark) return nothing();
    json::Value out = json::Value::object();
    out["epoch"] = mark->epoch;
    out["base"] = mark->count;
    return out;
  });
}

}  // namespace orvane::drawings
