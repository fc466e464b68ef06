#include "server/dispatch/handshake.hpp"

#include <future>
#include <mutex>

#include "access/devices.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "server/http/routes.hpp"
#include "server/http/session_server.hpp"

namespace orvane::dispatch {

namespace {

constexpr std::string_view kHandshakeLog = "orvane::server::client_message";
// The label lines of the statements; the clients that check them use the same ones.
constexpr std::string_view kPeerAuthLabel = "orvane-peer-auth-v1\n";
constexpr std::string_view kDeskSealLabel = "orvane-desk-seal-v1\n";

std::string broker_text(const SessionState& s) {
  return s.broker ? "true" : "false";
}

std::optional<identity::Signature> decode_signature(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes || bytes->size() != identity::kSignatureBytes) return std::nullopt;
  identity::Signature sig{};
  std::copy(bytes->begin(), bytes->end(), sig.begin());
  return sig;
}

// One cloud fetch at a time for every vouch-request that misses the cache.
struct VouchFetches {
  std::mutex mu;
  std::shared_future<server::CloudHostsFetch> running;
  bool has_running = false;
};

server::CloudHostsFetch account_devices(hub::Hub& hub) {
  if (auto cached = server::cached_cloud_hosts()) {
    server::CloudHostsFetch out;
    out.hosts = std::move(*cached);
    return out;
  }
  auto& fetches = hub.area<VouchFetches>();
  std::shared_future<server::CloudHostsFetch> wait;
  {
    std::lock_guard lock(fetches.mu);
    if (!fetches.has_running ||
        fetches.running.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      auto self = hub.shared_from_this();
      fetches.running = std::async(std::launch::async, [self] {
                          auto got = server::fetch_cloud_hosts(*self);
                          if (got.hosts) server::cache_cloud_hosts(*got.hosts);
                          return got;
                        }).share();
      fetches.has_running = true;
    }
    wait = fetches.running;
  }
  return wait.get();
}

}  // namespace

std::string peer_auth_statement(std::string_view nonce, std::string_view client_id) {
  std::string out(kPeerAuthLabel);
  out += nonce;
  out += '\n';
  out += client_id;
  return out;
}

bool signed_challenge_matches(std::string_view public_key, std::string_view nonce,
                              std::string_view client_id, std::string_view signature) {
  auto key = server::decode_public_key(public_key);
  if (!key) return false;
  auto sig = decode_signature(signature);
  if (!sig) return false;
  return identity::verify_signature(*key, peer_auth_statement(nonce, client_id), *sig);
}

std::string desk_seal_statement(std::string_view nonce, std::string_view client_id,
                                std::string_view computer_key,
                                std::optional<std::string_view> host_key) {
  std::string out(kDeskSealLabel);
  out += nonce;
  out += '\n';
  out += client_id;
  out += '\n';
  out += computer_key;
  if (host_key) out += *host_key;
  return out;
}

std::optional<std::string> decode_lane_key(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return std::string(base::as_chars(*bytes));
}

std::string new_challenge_nonce() {
  return base::base64url_encode(base::random_bytes(32));
}

Replies handle_auth_challenge(SessionState& s) {
  auto& x = extras_of(s);
  x.live_nonce = new_challenge_nonce();
  Replies r;
  r.send_or_end(net::host::AuthChallenge{*x.live_nonce});
  return r;
}

Replies handle_verify_host(SessionState&, const net::ClientMessage::VerifyHost&) {
  // The peers of this build do not hand out their local description, so there is no
  // fingerprint to prove.
  log::emit(log::Level::warn, kHandshakeLog,
            "verify-host with no live peer; the client is left waiting");
  return {};
}

Replies handle_pair_request(SessionState& s, const net::ClientMessage::PairRequest& m) {
  auto& hub = *s.hub;
  Replies r;
  net::host::PairResult result;
  auto outcome = access::pair_with_code(hub, m.code, m.name, std::nullopt, /*computer=*/false);
  const access::PairedDevice* device =
      outcome ? std::get_if<access::PairedDevice>(&*outcome) : nullptr;
  if (outcome && !device) {
    const auto refusal = std::get<hub::PairRefusal>(*outcome);
    log::emit(log::Level::info, kHandshakeLog, "pairing refused",
              {{"reason", std::string(hub::wire_name(refusal))}, {"broker", broker_text(s)}});
    result.reason = static_cast<net::host::PairRefusal>(refusal);
  } else if (!device || !device->token) {
    log::emit(log::Level::error, kHandshakeLog,
              "channel pairing produced no token; refusing the grant");
    log::emit(log::Level::info, kHandshakeLog, "pairing refused",
              {{"reason", "invalid-code"}, {"broker", broker_text(s)}});
    result.reason = net::host::PairRefusal::invalid_code;
  } else {
    log::emit(log::Level::info, kHandshakeLog, "paired a device", {{"broker", broker_text(s)}});
    result.grant = net::host::PairGrant{device->client_id, *device->token, hub.host_id(),
                                        hub.machine_name(), hub.identity().public_key_base64()};
  }
  r.send_or_end(std::move(result));
  return r;
}

Replies handle_vouch_request(SessionState& s, const net::ClientMessage::VouchRequest& m) {
  auto& hub = *s.hub;
  net::host::VouchResult result;
  std::optional<net::host::VouchRefusal> refusal;
  if (!hub.cloud().cloud_credentials()) {
    refusal = net::host::VouchRefusal::no_account;
  } else {
    auto fetched = account_devices(hub);
    if (!fetched.hosts) {
      refusal = net::host::VouchRefusal::cloud_unreachable;
    } else {
      const server::CloudHost* found = nullptr;
      for (const auto& h : *fetched.hosts) {
        if (h.public_key == m.public_key) {
          found = &h;
          break;
        }
      }
      if (!found) {
        refusal = net::host::VouchRefusal::not_on_account;
      } else {
        auto paired = access::pair_computer_on_account(hub, found->name, m.public_key,
                                                       /*computer=*/false);
        if (!paired) {
          refusal = net::host::VouchRefusal::unusable_key;
        } else {
          log::emit(log::Level::info, kHandshakeLog, "vouched a device",
                    {{"broker", broker_text(s)}});
          result.grant = net::host::VouchGrant{paired->client_id, hub.host_id(),
                                               hub.machine_name(),
                                               hub.identity().public_key_base64()};
        }
      }
    }
  }
  if (refusal) {
    log::emit(log::Level::info, kHandshakeLog, "vouch refused",
              {{"reason", std::string(net::host::wire_name(*refusal))},
               {"broker", broker_text(s)}});
    result.reason = refusal;
  }
  Replies r;
  r.send_or_end(std::move(result));
  return r;
}

Replies handle_desk_seal(SessionState& s, const net::ClientMessage::DeskSeal& m) {
  if (!s.client_id) {
    log::emit(log::Level::debug, kHandshakeLog, "desk-seal before admission; ignoring");
    return {};
  }
  auto& hub = *s.hub;
  auto& x = extras_of(s);
  const std::string id = *s.client_id;
  if (x.seal->active()) {
    log::emit(log::Level::debug, kHandshakeLog, "desk-seal twice on one socket; ignoring");
    return {};
  }
  auto refuse = [&](std::string_view reason) {
    log::emit(log::Level::warn, kHandshakeLog,
              "roam: " + id + " could not open a sealed lane (" + std::string(reason) + ")");
    return Replies{};
  };
  if (!x.signed_nonce) return refuse("this socket did not authenticate by signature");
  std::optional<std::string> computer_key;
  if (access::is_paired_computer(hub, id)) {
    std::optional<store::DeviceRow> row;
    {
      auto db = hub.store();
      auto read = store::select_device(*db, id);
      if (read.ok()) row = *read;
    }
    if (row) computer_key = row->public_key;
  }
  if (!computer_key) return refuse("it is not a paired computer");
  auto lane_key = decode_lane_key(m.public_key);
  if (!lane_key) return refuse("its ephemeral key is not a key");
  LaneKey computer_ephemeral{};
  std::copy(lane_key->begin(), lane_key->end(), computer_ephemeral.begin());
  if (!desk_seal_signature_matches(*computer_key, m.signature, *x.signed_nonce, id,
                                   computer_ephemeral, std::nullopt)) {
    return refuse("it did not sign its half");
  }
  const auto own = new_ephemeral_keypair();
  const std::string host_key(reinterpret_cast<const char*>(own.public_key.data()),
                             own.public_key.size());
  auto signature = hub.identity().key.sign(
      desk_seal_statement(*x.signed_nonce, id, *lane_key, std::string_view(host_key)));
  if (!signature.ok()) return refuse("its statement could not be signed");
  auto keys =
      derive_lane_keys(own.secret, LaneSide::host, computer_ephemeral, *x.signed_nonce, id);
  if (!keys) return refuse("the key agreement contributed nothing");
  Replies r;
  r.deliver(net::host::DeskSeal{
      base::base64_encode(host_key),
      base::base64_encode(std::string_view(reinterpret_cast<const char*>(signature->data()),
                                           signature->size()))});
  // The answer itself goes out unsealed; the lane is sealed once it is out.
  r.after = [seal = x.seal, lane = s.lane, carrier = s.transfer_carrier, keys = *keys, id] {
    seal->install(keys);
    // The session's messages and its transfers' frames share the lane's numbering.
    auto frames = lane_frames(seal);
    {
      std::lock_guard lock(lane->mu);
      lane->frames = frames;
    }
    if (carrier) carrier->set_seal(frames);
    log::emit(log::Level::debug, kHandshakeLog, "roam: the sealed lane is up for " + id);
  };
  return r;
}

}  // namespace orvane::dispatch
