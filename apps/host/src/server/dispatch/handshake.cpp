#include "server/dispatch/handshake.hpp"

#include "desk_seal/desk_seal.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <mutex>

#include "access/devices.hpp"
#include "access/tokens.hpp"
#include "cloud/account.hpp"
#include "cloud/lists.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "identity/identity.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "server/http/routes.hpp"
#include "server/http/session_server.hpp"

namespace orvane::dispatch {

namespace {

constexpr std::string_view kHandshakeLog = "orvane::server::client_message";

std::string broker_text(const SessionState& s) {
  return s.broker ? "true" : "false";
}

// The vouch-requests waiting for the cloud, per client address, and when the last fetch
// failed.
struct VouchWaits {
  std::mutex mu;
  std::map<std::string, int> waiting;
  std::optional<std::chrono::steady_clock::time_point> failed_at;
};

// One waiting vouch-request of an address; gives its place back when dropped.
class VouchPlace {
 public:
  VouchPlace(VouchWaits& waits, std::string address)
      : waits_(waits), address_(std::move(address)) {}
  ~VouchPlace() {
    std::lock_guard lock(waits_.mu);
    if (--waits_.waiting[address_] <= 0) waits_.waiting.erase(address_);
  }
  VouchPlace(const VouchPlace&) = delete;
  VouchPlace& operator=(const VouchPlace&) = delete;

 private:
  VouchWaits& waits_;
  std::string address_;
};

// The account's devices as listed (or why not), handed from the listing job to the
// session's task.
struct DevicesFetch {
  std::optional<std::vector<cloud::CloudDevice>> devices;
  std::string reason;
};
struct FetchHandOver {
  explicit FetchHandOver(const boost::asio::any_io_executor& ex)
      : wake(ex, std::chrono::steady_clock::time_point::max()) {}
  std::mutex mu;
  std::optional<DevicesFetch> got;
  boost::asio::steady_timer wake;
};

// The one listing that concurrent misses share, on a thread of its own: whoever misses
// while it runs waits for its outcome instead of starting another.
struct SharedDevicesFetch {
  std::mutex mu;
  bool running = false;
  std::vector<std::function<void(const DevicesFetch&)>> waiters;
  base::OwnedThread worker;
};
SharedDevicesFetch& shared_devices_fetch() {
  static SharedDevicesFetch* fetch = new SharedDevicesFetch();  // lives to the process's end
  return *fetch;
}
void join_devices_fetch(std::shared_ptr<hub::Hub> hub,
                        std::function<void(const DevicesFetch&)> done) {
  auto& shared = shared_devices_fetch();
  std::lock_guard lock(shared.mu);
  shared.waiters.push_back(std::move(done));
  if (shared.running) return;
  shared.running = true;
  shared.worker = base::OwnedThread("orvane-cloud-devices", [hub](const base::CancelToken&) {
    auto listed = cloud::list_cloud_devices(*hub);
    const DevicesFetch fetch = listed.ok() ? DevicesFetch{std::move(*listed), {}}
                                           : DevicesFetch{std::nullopt, listed.error_text()};
    std::vector<std::function<void(const DevicesFetch&)>> waiters;
    {
      auto& s = shared_devices_fetch();
      std::lock_guard inner(s.mu);
      waiters.swap(s.waiters);
      s.running = false;
    }
    for (auto& w : waiters) w(fetch);
  });
}

// The account's devices: the cached list, else the shared listing, awaited on the
// session's executor while the runtime's threads go on with other work.
boost::asio::awaitable<DevicesFetch> account_devices(std::shared_ptr<hub::Hub> hub) {
  if (auto cached = cloud::cached_cloud_devices()) co_return DevicesFetch{std::move(*cached), {}};
  auto hand = std::make_shared<FetchHandOver>(co_await boost::asio::this_coro::executor);
  join_devices_fetch(hub, [hand](const DevicesFetch& fetch) {
    {
      std::lock_guard lock(hand->mu);
      hand->got = fetch;
    }
    boost::asio::post(hand->wake.get_executor(), [hand] { hand->wake.cancel(); });
  });
  for (;;) {
    {
      std::lock_guard lock(hand->mu);
      if (hand->got) co_return std::move(*hand->got);
    }
    boost::system::error_code ec;
    co_await hand->wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
}

}  // namespace

std::string peer_auth_statement(std::string_view nonce, std::string_view client_id) {
  return desk_seal::peer_auth_statement(nonce, client_id);
}

bool signed_challenge_matches(std::string_view public_key, std::string_view nonce,
                              std::string_view client_id, std::string_view signature) {
  if (!server::decode_public_key(public_key)) return false;
  return desk_seal::verify_peer_auth(public_key, nonce, client_id, signature);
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

Replies handle_verify_host(SessionState& s, const net::ClientMessage::VerifyHost& m) {
  std::optional<std::string> fingerprint;
  if (s.media_peer) fingerprint = s.media_peer->local_dtls_fingerprint();
  if (!fingerprint) {
    log::emit_limited(log::Level::warn, kHandshakeLog, "verify-host-no-peer", s.remote_address,
                      "verify-host with no live peer; the client is left waiting");
    return {};
  }
  auto& hub = *s.hub;
  // The host identity signs the nonce and the fingerprint of the DTLS certificate the
  // client's WebRTC link ends at, so the client knows that link ends at this host.
  auto signature = access::host_proof(hub.identity(), m.nonce, *fingerprint);
  if (!signature.ok()) {
    log::emit(log::Level::warn, kHandshakeLog,
              "verify-host: the proof could not be signed (" + signature.error_text() + ")");
    return {};
  }
  Replies r;
  r.send_or_end(net::host::HostProof{hub.host_id(), hub.machine_name(), *fingerprint,
                                     std::move(*signature), server::kProtocolVersion});
  return r;
}

Replies handle_pair_request(SessionState& s, const net::ClientMessage::PairRequest& m) {
  auto& hub = *s.hub;
  Replies r;
  net::host::PairResult result;
  // A client on the broker path has no address here; its attempts count as the relay's.
  const std::string source = s.remote_address.empty() ? "broker" : s.remote_address;
  auto outcome =
      access::pair_with_code(hub, m.code, m.name, std::nullopt, /*computer=*/false, source);
  const access::PairedDevice* device =
      outcome ? std::get_if<access::PairedDevice>(&*outcome) : nullptr;
  if (outcome && !device) {
    const auto refusal = std::get<hub::PairRefusal>(*outcome);
    log::emit_limited(log::Level::info, kHandshakeLog,
                      "pairing-refused:" + std::string(hub::wire_name(refusal)), s.remote_address,
                      "pairing refused",
                      {{"reason", std::string(hub::wire_name(refusal))},
                       {"broker", broker_text(s)},
                       {"peer", s.remote_address}});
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

boost::asio::awaitable<Replies> handle_vouch_request(SessionState& s,
                                                     const net::ClientMessage::VouchRequest& m) {
  auto& hub = *s.hub;
  auto& waits = hub.area<VouchWaits>();
  net::host::VouchResult result;
  std::optional<net::host::VouchRefusal> refusal;
  std::optional<DevicesFetch> fetched;
  std::optional<VouchPlace> place;
  if (!cloud::cloud_api_credentials(hub)) {
    refusal = net::host::VouchRefusal::no_account;
  } else if (auto cached = cloud::cached_cloud_devices()) {
    fetched.emplace();
    fetched->devices = std::move(*cached);
  } else {
    std::lock_guard lock(waits.mu);
    const auto now = std::chrono::steady_clock::now();
    if (waits.failed_at && now - *waits.failed_at < kVouchFailureMemory) {
      refusal = net::host::VouchRefusal::cloud_unreachable;
    } else if (waits.waiting[s.remote_address] >= kVouchWaitsPerAddress) {
      log::emit_limited(log::Level::debug, kHandshakeLog, "vouch-while-waiting",
                        s.remote_address,
                        "vouch-request while this address already waits for the cloud");
      refusal = net::host::VouchRefusal::cloud_unreachable;
    } else {
      ++waits.waiting[s.remote_address];
      place.emplace(waits, s.remote_address);
    }
  }
  if (place) {
    fetched = co_await account_devices(s.hub);
    place.reset();
    if (!fetched->devices) {
      std::lock_guard lock(waits.mu);
      waits.failed_at = std::chrono::steady_clock::now();
    }
  }
  if (!refusal && fetched) {
    if (!fetched->devices) {
      refusal = net::host::VouchRefusal::cloud_unreachable;
    } else {
      const auto found = cloud::find_cloud_device(*fetched->devices, m.public_key);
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
          result.grant = net::host::VouchGrant{paired->client_id, hub.host_id(), hub.machine_name(),
                                               hub.identity().public_key_base64()};
        }
      }
    }
  }
  if (refusal) {
    log::emit(
        log::Level::info, kHandshakeLog, "vouch refused",
        {{"reason", std::string(net::host::wire_name(*refusal))}, {"broker", broker_text(s)}});
    result.reason = refusal;
  }
  Replies r;
  r.send_or_end(std::move(result));
  co_return r;
}

Replies handle_desk_seal(SessionState& s, const net::ClientMessage::DeskSeal& m) {
  if (!s.client_id) {
    log::emit_limited(log::Level::debug, kHandshakeLog, "desk-seal-before-admission",
                      s.remote_address, "desk-seal before admission; ignoring");
    return {};
  }
  auto& hub = *s.hub;
  auto& x = extras_of(s);
  const std::string id = *s.client_id;
  if (x.seal->has_keys()) {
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
    if (row && row->public_key && server::decode_public_key(*row->public_key)) {
      computer_key = row->public_key;
    }
  }
  if (!computer_key) return refuse("it is not a paired computer");
  auto answer = desk_seal::answer_desk_seal_half(hub.identity().key, *computer_key, *x.signed_nonce,
                                                 id, m.public_key, m.signature);
  if (!answer.ok()) return refuse(answer.error_text());
  Replies r;
  r.deliver(net::host::DeskSeal{answer->public_key, answer->signature});
  // The answer itself goes out unsealed; the lane is sealed once it is out.
  r.after = [seal = x.seal, lane = s.lane, carrier = s.transfer_carrier, keys = answer->keys, id] {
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
