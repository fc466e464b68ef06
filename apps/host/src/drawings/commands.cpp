#include "drawings/commands.hpp"

#include <nlohmann/json.hpp>

#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "drawings/oplog.hpp"
#include "drawings/requests.hpp"
#include "drawings/store.hpp"
#include "hub/backends.hpp"
#include "hub/hub.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"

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

constexpr std::string_view kStoredPictureLog = "orvane::hub::drawing_images";
constexpr std::size_t kMostPictureBytes = 64u << 20;

// The path as text; what cannot be shown becomes U+FFFD.
std::string path_text(const std::filesystem::path& p) {
  return base::utf8_lossy(p.string());
}

}  // namespace

Result<std::string> claim_picture_blob(hub::Hub& hub, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMostPictureBytes) {
    return fail(ErrorKind::invalid_input, "not a picture this host takes into a drawing");
  }
  const std::shared_ptr<hub::BlobStoreLink> store = hub.blob_store();
  if (!store || !store->folder()) return fail(ErrorKind::unavailable, "the blob store is not open");
  std::string hash = base::sha256_hex(bytes);
  if (store->stored_blob(hash)) return hash;
  ORVANE_ASSIGN(auto sink, store->fetch_blob(hash, bytes.size(), 0));
  Status wrote = sink->write(0, bytes);
  Status finished = sink->finish(wrote.ok());
  ORVANE_TRY(wrote);
  ORVANE_TRY(finished);
  if (!store->stored_blob(hash)) return fail("the picture was not stored");
  return hash;
}

json::Value drawing_picture_list(hub::Hub& hub) {
  json::Value out = json::Value::array();
  const std::shared_ptr<hub::BlobStoreLink> store = hub.blob_store();
  const auto folder = store ? store->folder() : std::nullopt;
  if (!folder) return out;
  for (const PictureRef& ref : hub.area<DrawOpLogs>().live_picture_refs()) {
    const std::filesystem::path path = *folder / ref.hash;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) continue;
    json::Value item = json::Value::object();
    item["hash"] = ref.hash;
    item["path"] = path_text(path);
    out.push_back(std::move(item));
  }
  return out;
}

void install_drawing_commands(commands::Bodies& b) {
  b.sync("drawing_pictures",
         [](const Args& a) -> Answer { return drawing_picture_list(a.shared<hub::Hub>("hub")); });
  b.async("store_drawing_picture", [](Args a, commands::Finish done) {
    auto& hub = a.shared<hub::Hub>("hub");
    const auto store = hub.blob_store();
    if (!store || !store->folder()) return done(nothing());
    const auto bytes = a.get<std::vector<std::uint8_t>>("bytes");
    auto claimed = claim_picture_blob(
        hub, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!claimed.ok()) {
      log::warn(kStoredPictureLog, "drawing: the operator's picture was not stored: {}",
                claimed.error_text());
      return done(nothing());
    }
    json::Value out = json::Value::object();
    out["hash"] = *claimed;
    out["path"] = path_text(*store->folder() / *claimed);
    done(out);
  });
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
    load_saved_drawing(store, a.get<std::string>("id"), a.runtime(),
                       [done](const Status& st) { done(of_status(st)); });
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
