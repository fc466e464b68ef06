// Where transfers meet the rest of the program.
#include "transfers/side.hpp"

#include "access/gates.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "drawings/pictures.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "mcp/transfer_targets.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "platform/folders/folders.hpp"
#include "platform/trash/trash.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "server/session/transfers.hpp"
#include "transfers/book.hpp"
#include "transfers/desk_transfer.hpp"
#include "transfers/plugin_folder.hpp"
#include "transfers/plugin_library.hpp"

namespace orvane::transfers {

namespace {

using commands::Answer;
using commands::Args;

std::shared_ptr<Engine> engine_of(session::TransferEngine& e) {
  auto* engine = dynamic_cast<Engine*>(&e);
  return engine ? engine->shared_from_this() : nullptr;
}

// A session's engine asks the hub which consumers its client may use; a roam link's asks
// what the desk lets a paired peer use.
std::shared_ptr<Engine> make_engine(hub::Hub& hub,
                                    std::shared_ptr<session::TransferCarrier> carrier,
                                    std::shared_ptr<base::Queue<session::TransferEvent>> events,
                                    bool desk = false) {
  std::weak_ptr<hub::Hub> weak = hub.weak_from_this();
  ConsumerGate gate = [weak, desk](const std::string& peer, const std::string& consumer) {
    auto h = weak.lock();
    if (!h) return false;
    return desk ? desk_consumer_allowed(*h, peer, consumer)
                : access::transfer_consumer_allowed(*h, peer, consumer);
  };
  Engine::StandingFor standing = [weak](const std::string& peer) {
    std::vector<std::pair<net::Offer, std::shared_ptr<hub::BlobSource>>> out;
    auto h = weak.lock();
    if (!h) return out;
    for (const auto& e : h->area<hub::StandingOffers>().list()) {
      if (!access::transfer_consumer_allowed(*h, peer, e.offer.consumer)) continue;
      net::Offer o;
      o.id = e.offer.id;
      o.consumer = e.offer.consumer;
      o.name = e.offer.name;
      o.size = e.offer.size;
      o.blobs = e.offer.blobs;
      o.meta = e.offer.meta;
      o.preview = e.offer.preview;
      out.emplace_back(std::move(o), e.source);
    }
    return out;
  };
  auto engine = Engine::create(std::move(carrier), std::move(gate), std::move(events),
                               hub.runtime(), std::move(standing));
  engine->set_preview_hook([weak](const std::string& peer, const net::Offer& offer,
                                  const net::Preview& preview) -> std::unique_ptr<FetchSink> {
    auto h = weak.lock();
    if (!h) return nullptr;
    return take_offer_preview(*h, peer, offer, preview);
  });
  register_transfer_engine(hub, engine);
  return engine;
}

std::optional<net::Offer> offer_of(const session::IncomingOffer& incoming) {
  auto offer = net::read_offer(incoming.offer);
  if (!offer.ok()) return std::nullopt;
  return std::move(offer).value();
}

const session::TransferSide& side() {
  static const session::TransferSide s = [] {
    session::TransferSide t;
    t.make_engine = [](hub::Hub& hub, std::shared_ptr<session::TransferCarrier> carrier,
                       std::shared_ptr<base::Queue<session::TransferEvent>> events)
        -> std::shared_ptr<session::TransferEngine> {
      return make_engine(hub, std::move(carrier), std::move(events));
    };
    t.make_desk_engine = [](hub::Hub& hub, std::shared_ptr<session::TransferCarrier> carrier,
                            std::shared_ptr<base::Queue<session::TransferEvent>> events)
        -> std::shared_ptr<session::TransferEngine> {
      return make_engine(hub, std::move(carrier), std::move(events), true);
    };
    t.receive_offer = [](hub::Hub& hub, session::TransferEngine& engine,
                         const std::string& client_id, const session::IncomingOffer& incoming) {
      auto offer = offer_of(incoming);
      if (!offer) return;
      receive_transfer_offer(hub, engine_of(engine), client_id, std::move(*offer));
    };
    // A crossed-in peer's clipboard becomes a promise on this machine's clipboard.
    t.take_clipboard_offer = [](hub::Hub& hub, const std::string& client_id,
                                const session::IncomingOffer& incoming) {
      auto offer = offer_of(incoming);
      if (!offer) return;
      take_clipboard_offer(hub, client_id, offer->blobs);
    };
    t.withdraw_offer = [](hub::Hub& hub, const std::string& client_id, const std::string& key) {
      withdraw_incoming_offer(hub, client_id, key);
    };
    t.note_plugin_offer = [](hub::Hub& hub, const std::string& client_id,
                             const session::IncomingOffer& incoming) {
      auto offer = offer_of(incoming);
      if (!offer) return;
      note_peer_plugin_offer(hub, client_id, std::move(*offer));
    };
    t.drop_plugin_offer = [](hub::Hub& hub, const std::string& client_id, const std::string& key) {
      drop_peer_plugin_offer(hub, client_id, key);
    };
    t.note_progress = [](hub::Hub& hub, const session::TransferProgress& p) {
      note_transfer_progress(hub, p.record);
    };
    t.peer_left = [](hub::Hub& hub, const std::string& client_id) {
      transfer_peer_left(hub, client_id);
    };
    t.fetch_drawing_picture = [](hub::Hub& hub, session::TransferEngine& engine,
                                 const std::string& hash, std::uint64_t size) {
      auto e = engine_of(engine);
      if (!e) return;
      drawings::fetch_drawing_pictures(hub.shared_from_this(), e, hash, size);
    };
    t.send_transfer = [](hub::Hub& hub, const std::string& peer, const std::filesystem::path& path,
                         const std::string& consumer) -> Result<std::string> {
      return transfers::send_transfer(hub, peer, path, consumer, std::nullopt);
    };
    return t;
  }();
  return s;
}

Direction direction_of(const Args& a) {
  return a.get<commands::Variant>("direction").name == "out" ? Direction::out : Direction::in;
}

hub::Hub& hub_of(const Args& a) {
  return a.shared<hub::Hub>("hub");
}

Answer nothing_or(Status s) {
  if (!s.ok()) return s.error();
  return json::Value();
}

// The plugins folder: the Hub's, else "plugins" in the data folder of this user.
Result<std::filesystem::path> plugins_folder_of(const Args& a) {
  if (auto hub = a.app().get(commands::shared::hub)) {
    if (auto dir = hub->plugins_dir()) return *dir;
  }
  ORVANE_ASSIGN(platform::Folders folders, platform::user_folders());
  return folders.data / "plugins";
}

// The plugins folder, made when missing.
Result<std::filesystem::path> made_plugins_folder(const Args& a) {
  ORVANE_ASSIGN(std::filesystem::path plugins, plugins_folder_of(a));
  ORVANE_TRY(base::ensure_dir(plugins));
  return plugins;
}

// A file offered to one peer. A device's consumer depends on whether the device is a paired
// computer ("desk-files") or not ("files"); a computer of the desk always takes "desk-files".
void send_file_body(commands::Bodies& b, std::string_view name, std::string_view id_key,
                    std::optional<std::string> fixed_consumer) {
  b.async(name, [id_key = std::string(id_key), fixed_consumer](Args a, commands::Finish done) {
    auto hub = a.shared_ptr<hub::Hub>("hub");
    const std::string peer = a.get<std::string>(id_key);
    const std::string path = a.get<std::string>("path");
    // The offer hashes the whole file first: that runs on the blocking pool.
    hub->runtime()->blocking().submit(
        "offer a file",
        [hub, peer, path, fixed_consumer, done] {
          const std::string consumer =
              fixed_consumer ? *fixed_consumer : mcp::send_consumer(*hub, peer);
          auto key = send_transfer(*hub, peer, path, consumer, std::nullopt);
          if (!key.ok()) return done(key.error());
          done(json::Value(*key));
        },
        [done](Status st) {
          if (!st.ok()) done(st.error());
        });
  });
}

}  // namespace

Result<std::shared_ptr<runtime::Timer>> open_blob_store(const std::shared_ptr<hub::Hub>& hub,
                                                        const std::filesystem::path& data_dir) {
  if (auto held = blob_store_of(*hub)) return std::shared_ptr<runtime::Timer>();
  std::weak_ptr<hub::Hub> weak = hub;
  ORVANE_ASSIGN(
      auto store,
      BlobStore::open(data_dir, [weak](const std::function<void(store::Connection&)>& step) {
        auto h = weak.lock();
        if (!h) return;
        auto guard = h->store();
        step(*guard);
      }));
  const auto retention = hub->settings().blob_retention();
  store->set_retention(retention.cap_bytes, retention.grace_days);
  hub->set_blob_store(store);
  return std::make_shared<runtime::Timer>(start_blob_sweep(hub->runtime(), store));
}

void install_transfers(const std::shared_ptr<hub::Hub>& hub) {
  std::weak_ptr<hub::Hub> weak = hub;
  session::slots::transfer_side.fill([] { return &side(); });
  drawings::slots::engines_for_consumer.fill([weak](std::string_view consumer) {
    std::vector<std::shared_ptr<hub::TransferEngine>> out;
    auto h = weak.lock();
    if (!h) return out;
    for (auto& e : live_transfer_engines(*h)) {
      const std::string peer = e->peer_id();
      if (peer.empty() || !access::transfer_consumer_allowed(*h, peer, consumer)) continue;
      out.push_back(e);
    }
    return out;
  });
  mcp::slots::transfer_links.fill([](hub::Hub& h) {
    std::vector<std::string> peers;
    for (auto& e : live_transfer_engines(h)) {
      if (auto p = e->peer_id(); !p.empty()) peers.push_back(std::move(p));
    }
    return peers;
  });
  mcp::slots::transfer_offers.fill([](hub::Hub& h) { return transfer_offers(h); });
  mcp::slots::send_transfer.fill([](hub::Hub& h, const std::string& target, const std::string& path,
                                    const std::string& consumer,
                                    const std::optional<json::Value>& meta) {
    return send_transfer(h, target, path, consumer, meta);
  });
}

void install_transfer_bodies(commands::Bodies& b, RevealPath reveal) {
  b.sync("list_transfer_offers",
         [](const Args& a) -> Answer { return transfer_offers(hub_of(a)); });
  b.sync("list_transfers", [](const Args& a) -> Answer { return list_transfers(hub_of(a)); });
  b.sync("accept_transfer_offer", [](const Args& a) -> Answer {
    return nothing_or(accept_transfer_offer(hub_of(a), a.get<std::string>("key")));
  });
  b.sync("dismiss_transfer_offer", [](const Args& a) -> Answer {
    dismiss_transfer_offer(hub_of(a), a.get<std::string>("key"));
    return json::Value();
  });
  b.sync("release_transfer_offer", [](const Args& a) -> Answer {
    return nothing_or(release_transfer_record(hub_of(a), a.get<std::string>("key")));
  });
  b.sync("cancel_transfer", [](const Args& a) -> Answer {
    cancel_transfer(hub_of(a), a.get<std::string>("peer"), a.get<std::string>("offerId"),
                    direction_of(a));
    return json::Value();
  });
  // The plugins folder, and the plugins of the connected machines: installed only when the
  // operator asks.
  b.sync("plugins_from_peers",
         [](const Args& a) -> Answer { return plugins_from_peers(hub_of(a)); });
  b.sync("plugins_install_from_peer", [](const Args& a) -> Answer {
    auto key = install_plugin_from_peer(hub_of(a), a.get<std::string>("peer"),
                                        a.get<std::string>("offerId"));
    if (!key.ok()) return key.error();
    return json::Value(*key);
  });
  b.sync("plugins_list", [](const Args& a) -> Answer {
    auto hub = a.app().get(commands::shared::hub);
    if (!hub) return json::Value::array();
    return plugins_list(*hub);
  });
  b.sync("plugins_files", [](const Args& a) -> Answer {
    auto hub = a.app().get(commands::shared::hub);
    if (!hub) return fail(ErrorKind::unavailable, "no plugin directory");
    return plugins_files(*hub, a.get<std::string>("id"));
  });
  b.sync("plugins_remove", [](const Args& a) -> Answer {
    static const std::shared_ptr<platform::Trash> trash = platform::gio_trash();
    return nothing_or(plugins_remove(hub_of(a), a.get<std::string>("id"), *trash));
  });
  b.sync("plugins_root", [](const Args& a) -> Answer {
    ORVANE_ASSIGN(std::filesystem::path plugins, made_plugins_folder(a));
    return json::Value(base::utf8_lossy(plugins.string()));
  });
  b.sync("plugins_stamp", [](const Args& a) -> Answer {
    // Peers hear of changes through the library's publication; polls within its delay
    // share one.
    hub_of(a).schedule_plugin_library_sync();
    auto plugins = plugins_folder_of(a);
    if (!plugins.ok()) return json::Value("");
    return json::Value(plugins_stamp(*plugins));
  });
  // Off the event loop: `reveal` waits to learn whether a file manager showed the folder.
  b.async("plugins_reveal", [reveal](Args a, commands::Finish done) {
    done([&]() -> Answer {
      ORVANE_ASSIGN(std::filesystem::path plugins, plugins_folder_of(a));
      ORVANE_ASSIGN(std::filesystem::path dir, plugin_dir(plugins, a.get<std::string>("id")));
      if (!reveal) return fail(ErrorKind::unavailable, "no file manager to show it in");
      ORVANE_TRY(reveal(dir));
      return json::Value();
    }());
  });
  b.async("plugins_reveal_root", [reveal](Args a, commands::Finish done) {
    done([&]() -> Answer {
      ORVANE_ASSIGN(std::filesystem::path plugins, made_plugins_folder(a));
      if (!reveal) return fail(ErrorKind::unavailable, "no file manager to show it in");
      ORVANE_TRY(reveal(plugins));
      return json::Value();
    }());
  });
  b.sync("plugins_read_text", [](const Args& a) -> Answer {
    ORVANE_ASSIGN(std::filesystem::path plugins, plugins_folder_of(a));
    ORVANE_ASSIGN(std::string text, plugin_file_path(plugins, a.get<std::string>("id"),
                                                     a.get<std::string>("file"), kTextFileLimit));
    if (!base::utf8_valid(text)) return fail(ErrorKind::invalid_input, "not valid UTF-8");
    return json::Value(std::move(text));
  });
  b.sync("plugins_read_bytes", [](const Args& a) -> Answer {
    ORVANE_ASSIGN(std::filesystem::path plugins, plugins_folder_of(a));
    ORVANE_ASSIGN(std::string bytes, plugin_file_path(plugins, a.get<std::string>("id"),
                                                      a.get<std::string>("file"), kAssetFileLimit));
    return commands::bytes_answer(bytes);
  });
  send_file_body(b, "send_file_to_device", "clientId", std::nullopt);
  send_file_body(b, "send_file_to_machine", "hostId", "desk-files");
}

}  // namespace orvane::transfers
