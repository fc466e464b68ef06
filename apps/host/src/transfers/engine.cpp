// The transfer engine and its serving tasks.
#include "transfers/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include "orvane/base/log.hpp"
#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

#include <boost/asio/strand.hpp>

namespace orvane::transfers {

namespace {

namespace asio = boost::asio;
using M = net::ClientMessage;
using Reason = net::FetchEndReason;
constexpr std::string_view kLog = "orvane::transfer";
constexpr auto kReportEvery = std::chrono::milliseconds(250);
constexpr auto kServePause = std::chrono::milliseconds(50);
constexpr auto kRefusalLimit = std::chrono::seconds(10);
// How far a source that reads in place reads ahead while it waits for credit: a top-up's
// worth (a window falling below half of it brings at least that much) and a chunk more.
constexpr std::uint64_t kReadAhead = kCreditTopUpBelow + 65536;

// A line the peer can cause with each message it sends: within the budget of such lines,
// once in a while for each kind and peer.
void peer_caused(std::string_view event, const std::string& peer, const std::string& text) {
  log::emit_limited(log::Level::debug, kLog, event, peer, text);
}

std::uint64_t read_be(std::string_view b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

FetchOutcome outcome_of(Reason r) {
  switch (r) {
    case Reason::Cancelled:
      return FetchOutcome::cancelled;
    case Reason::Refused:
      return FetchOutcome::refused;
    case Reason::Gone:
      return FetchOutcome::withdrawn;
    default:
      return FetchOutcome::failed;
  }
}

// The hash's blob size in an offer (blobs first, then its usable preview); none when the
// offer does not name the hash. `preview` tells which matched.
std::optional<std::uint64_t> named_size(const net::Offer& offer, std::string_view hash,
                                        bool& preview) {
  for (const auto& b : offer.blobs) {
    if (b.hash == hash) {
      preview = false;
      return b.size;
    }
  }
  if (auto p = net::usable_preview(offer); p && p->hash == hash) {
    preview = true;
    return p->size;
  }
  return std::nullopt;
}

}  // namespace

// One fetch of the peer's being served. Whoever gives it something to do (the fetch
// itself, a credit, a drained carrier, the retry timer) calls Engine::serve; one of them at
// a time runs the rounds, and a call that comes while one runs makes it go round again.
struct Engine::ServeState {
  std::string offer_id;
  std::atomic<std::uint64_t> credit{0};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> cancelled{false};
  bool silent = false;
  std::atomic<std::uint32_t> calls{0};

  // Only the caller running the rounds touches these.
  std::uint32_t fetch_id = 0;
  std::shared_ptr<hub::BlobSource> source;
  InPlaceSource* in_place = nullptr;  // the source, when it reads in place
  std::string hash;
  std::uint64_t next = 0;
  std::uint64_t to = 0;
  std::uint64_t limit = 0;
  std::optional<std::chrono::steady_clock::time_point> stall;
  // The chunks read while the fetch waited for credit, in order from `next` on, each a
  // whole frame and its payload's length, and their bytes together. The call that brings
  // the next credit sends them at once.
  struct Ready {
    std::string frame;
    std::uint64_t n = 0;
  };
  std::deque<Ready> ready;
  std::uint64_t ready_bytes = 0;
  void drop_ready() {
    ready.clear();
    ready_bytes = 0;
  }

  // After a refused send: a call again a little later.
  std::shared_ptr<asio::steady_timer> timer;
  std::atomic<bool> retry_armed{false};

  void stop() {
    cancelled.store(true);
    if (auto t = timer) asio::post(t->get_executor(), [t] { t->cancel(); });
  }
};

// The chunk frames the carrier gave back, for the next chunks served to be read into: a
// frame used before is neither allocated nor zeroed again. It keeps up to 32 (two credit
// windows of the largest chunks) and only while the engine serves a fetch.
std::uint64_t chunk_payload_limit(std::optional<std::uint64_t> max) {
  if (!max) return 65536 - kChunkHeader;
  const std::uint64_t bound =
      std::min<std::uint64_t>(std::max<std::uint64_t>(*max / 4, 16384), 65536);
  return bound - kChunkHeader;
}

namespace {
void put_chunk_header(std::string& f, std::uint32_t fetch_id, std::uint64_t offset) {
  for (int i = 0; i < 4; ++i) f[i] = static_cast<char>(fetch_id >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) f[4 + i] = static_cast<char>(offset >> (56 - 8 * i));
}
}  // namespace

std::string chunk_frame(std::uint32_t fetch_id, std::uint64_t offset, std::string_view payload) {
  std::string f(kChunkHeader + payload.size(), '\0');
  put_chunk_header(f, fetch_id, offset);
  if (!payload.empty()) std::memcpy(f.data() + kChunkHeader, payload.data(), payload.size());
  return f;
}

std::string_view wire_name(Direction d) {
  return d == Direction::in ? "in" : "out";
}
std::string_view wire_name(ProgressState s) {
  switch (s) {
    case ProgressState::fetching:
      return "fetching";
    case ProgressState::done:
      return "done";
    case ProgressState::cancelled:
      return "cancelled";
    case ProgressState::failed:
      break;
  }
  return "failed";
}

json::Value progress_json(const Progress& p) {
  json::Value v = json::Value::object();
  v["offerId"] = p.offer_id;
  v["consumer"] = p.consumer;
  v["peer"] = p.peer;
  v["direction"] = wire_name(p.direction);
  v["name"] = p.name;
  v["bytes"] = p.bytes;
  v["size"] = p.size;
  v["state"] = wire_name(p.state);
  return v;
}

Status StoreFetchSink::write(std::string_view bytes) {
  ORVANE_TRY(sink_->write_next(bytes));
  if (arrived_) arrived_(sink_->position());
  return {};
}
Status StoreFetchSink::write_chunks(std::span<const std::string_view> chunks) {
  ORVANE_TRY(sink_->write_next_chunks(chunks));
  if (arrived_) arrived_(sink_->position());
  return {};
}
void StoreFetchSink::finish(FetchOutcome outcome) {
  sink_->finish_with(outcome, digest_);
  if (then_) then_(outcome);
}

// ---- construction ----

Engine::Engine(std::shared_ptr<session::TransferCarrier> carrier, ConsumerGate gate,
               std::shared_ptr<base::Queue<session::TransferEvent>> events,
               std::shared_ptr<runtime::Runtime> runtime, StandingFor standing)
    : carrier_(std::move(carrier)),
      gate_(std::move(gate)),
      events_(std::move(events)),
      runtime_(std::move(runtime)),
      standing_(std::move(standing)),
      frames_(std::make_shared<runtime::StringPool>(kLeastKeptFrame, kMostKeptFrames)),
      inbound_(std::make_shared<runtime::StringPool>(kLeastKeptFrame, kMostKeptInbound)) {}

Engine::~Engine() = default;

std::shared_ptr<Engine> Engine::create(std::shared_ptr<session::TransferCarrier> carrier,
                                       ConsumerGate gate,
                                       std::shared_ptr<base::Queue<session::TransferEvent>> events,
                                       std::shared_ptr<runtime::Runtime> runtime,
                                       StandingFor standing) {
  auto engine =
      std::shared_ptr<Engine>(new Engine(std::move(carrier), std::move(gate), std::move(events),
                                         std::move(runtime), std::move(standing)));
  std::weak_ptr<Engine> weak = engine;
  engine->carrier_->set_owned_frame_listener([weak](std::string&& frame) {
    if (auto e = weak.lock()) e->receive_frame(std::move(frame));
  });
  engine->carrier_->on_drained([weak] {
    if (auto e = weak.lock()) e->wake_served();
  });
  engine->carrier_->set_frame_return(
      [frames = std::weak_ptr<runtime::StringPool>(engine->frames_)](std::string&& frame) {
        if (auto pool = frames.lock()) pool->give(std::move(frame));
      });
  // Inbound messages are read into the frames the fetches' pipes are done with.
  engine->carrier_->set_frame_supply(
      [frames = std::weak_ptr<runtime::StringPool>(engine->inbound_)]() -> std::string {
        if (auto pool = frames.lock()) return pool->take();
        return {};
      });
  return engine;
}

void Engine::set_peer_id(std::string id) {
  std::lock_guard lock(mu_);
  peer_ = std::move(id);
}

void Engine::set_peer_name(const std::string& name) {
  std::string copy = name;
  std::lock_guard lock(mu_);
  peer_name_ = std::move(copy);
}

std::string Engine::peer_name() const {
  std::lock_guard lock(mu_);
  return peer_name_;
}

std::string Engine::peer_id() const {
  std::lock_guard lock(mu_);
  return peer_;
}

void Engine::set_preview_hook(PreviewHook hook) {
  PreviewHook old;
  std::lock_guard lock(mu_);
  old = std::exchange(preview_hook_, std::move(hook));
}

bool Engine::send(const net::TransferMessage& message) {
  std::string text;
  try {
    text = net::write_transfer_message(message);
  } catch (...) {
    return false;
  }
  return carrier_->send_text(text);
}

void Engine::emit(session::TransferEvent event) {
  if (events_) (void)events_->try_push(std::move(event));
}

void Engine::flush(Reports& reports) {
  for (auto& p : reports) emit(session::TransferProgress{progress_json(p)});
  reports.clear();
}

void Engine::wake_served() {
  std::vector<std::shared_ptr<ServeState>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : served_) all.push_back(s);
  }
  for (auto& s : all) serve(s);
}

std::uint64_t Engine::served_bytes(const ServeState& s) {
  const std::uint64_t credit = s.credit.load();
  const std::uint64_t over = credit > kCreditWindow ? credit - kCreditWindow : 0;
  return std::min(over, s.sent.load());
}

// ---- progress ----

void Engine::start_locked(Reports& out, Direction d, const std::string& offer_id,
                          const std::string& consumer, const std::string& name, std::uint64_t size,
                          std::uint32_t fetch_id) {
  auto [it, made] = progress_.try_emplace({d, offer_id});
  if (made) {
    it->second.consumer = consumer;
    it->second.name = name;
    it->second.size = size;
  }
  it->second.running[fetch_id] = 0;
  it->second.state.reset();
  report_locked(out, d, offer_id, it->second);
}

void Engine::update_locked(Reports& out, Direction d, const std::string& offer_id,
                           std::uint32_t fetch_id, std::uint64_t bytes) {
  auto it = progress_.find({d, offer_id});
  if (it == progress_.end()) return;
  auto f = it->second.running.find(fetch_id);
  if (f == it->second.running.end()) return;
  f->second = bytes;
  it->second.state.reset();
  report_locked(out, d, offer_id, it->second);
}

void Engine::end_locked(Reports& out, Direction d, const std::string& offer_id,
                        std::uint32_t fetch_id, std::uint64_t bytes, ProgressState state) {
  auto it = progress_.find({d, offer_id});
  if (it == progress_.end()) return;
  auto& e = it->second;
  if (e.running.erase(fetch_id) == 0) return;
  e.finished += bytes;
  if (e.running.empty()) {
    e.state = state;
  } else {
    e.state.reset();
  }
  report_locked(out, d, offer_id, e);
}

void Engine::report_locked(Reports& out, Direction d, const std::string& offer_id,
                           ProgressEntry& e) {
  const auto now = std::chrono::steady_clock::now();
  const ProgressState state = e.state.value_or(ProgressState::fetching);
  if (!e.state && e.last && e.last->state == ProgressState::fetching &&
      now - e.last_report < kReportEvery)
    return;
  std::uint64_t bytes = e.finished;
  for (const auto& [id, b] : e.running) bytes += b;
  Progress p{offer_id, e.consumer, peer_, d, e.name, std::min(e.size, bytes), e.size, state};
  e.last_report = now;
  e.last = p;
  out.push_back(std::move(p));
}

std::vector<Progress> Engine::running_transfers() const {
  std::lock_guard lock(mu_);
  std::vector<Progress> out;
  for (const auto& [key, e] : progress_) {
    if (e.running.empty()) continue;
    std::uint64_t bytes = e.finished;
    for (const auto& [id, b] : e.running) bytes += b;
    out.push_back({key.second, e.consumer, peer_, key.first, e.name, std::min(e.size, bytes),
                   e.size, ProgressState::fetching});
  }
  return out;
}

std::vector<Progress> Engine::transfer_records() const {
  std::lock_guard lock(mu_);
  std::vector<Progress> out;
  for (const auto& [key, e] : progress_) {
    std::uint64_t bytes = e.finished;
    for (const auto& [id, b] : e.running) bytes += b;
    const ProgressState state =
        e.running.empty() ? e.state.value_or(ProgressState::fetching) : ProgressState::fetching;
    out.push_back(
        {key.second, e.consumer, peer_, key.first, e.name, std::min(e.size, bytes), e.size, state});
  }
  return out;
}

// ---- own offers ----

Status Engine::offer(net::Offer offer, std::shared_ptr<hub::BlobSource> source) {
  if (auto refusal = net::validate_blob_offer(offer))
    return fail(ErrorKind::invalid_input, *refusal);
  const std::string id = offer.id;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail(ErrorKind::unavailable, "closed");
    own_offers_[id] = OwnOffer{offer, std::move(source)};
  }
  if (!send(M::BlobOffer{std::move(offer)})) {
    std::lock_guard lock(mu_);
    own_offers_.erase(id);
    return fail(ErrorKind::unavailable, "carrier closed");
  }
  return {};
}

void Engine::retract_offer(std::string_view offer_id) {
  std::vector<std::pair<std::uint32_t, std::shared_ptr<ServeState>>> taken;
  Reports reports;
  {
    std::lock_guard lock(mu_);
    if (own_offers_.erase(std::string(offer_id)) == 0) return;
    for (auto it = served_.begin(); it != served_.end();) {
      if (it->second->offer_id == offer_id) {
        taken.emplace_back(it->first, it->second);
        it = served_.erase(it);
      } else {
        ++it;
      }
    }
    if (served_.empty()) frames_->keep(false);
  }
  (void)send(M::BlobOfferRetract{std::string(offer_id)});
  for (auto& [id, s] : taken) {
    s->stop();
    (void)send(M::BlobFetchEnd{id, Reason::Gone});
    if (!s->silent) {
      std::lock_guard lock(mu_);
      end_locked(reports, Direction::out, s->offer_id, id, served_bytes(*s),
                 ProgressState::cancelled);
    }
  }
  flush(reports);
}

// ---- own fetches ----

Result<std::uint32_t> Engine::fetch(std::string_view hash, std::uint64_t from, std::uint64_t to,
                                    std::unique_ptr<FetchSink> sink, bool silent) {
  std::string refusal;
  std::uint32_t id = 0;
  std::string offer_id;
  Reports reports;
  {
    std::lock_guard lock(mu_);
    const net::Offer* naming = nullptr;
    std::uint64_t size = 0;
    if (closed_) {
      refusal = "closed";
    } else if (own_fetches_.size() >= kFetchLimit) {
      refusal = "too many fetches";
    } else {
      for (const auto& [oid, o] : held_) {
        bool preview = false;
        if (auto s = named_size(o, hash, preview)) {
          naming = &o;
          size = *s;
          break;
        }
      }
      if (!naming) {
        refusal = "not offered";
      } else if (!(from <= to && to <= size)) {
        refusal = "bad range";
      }
    }
    if (refusal.empty()) {
      id = next_fetch_id_++;
      offer_id = naming->id;
      FetchState f;
      f.offer_id = offer_id;
      f.hash = std::string(hash);
      f.whole = from == 0 && to == size;
      f.sink = std::move(sink);
      if (f.sink && f.whole) f.sink->leave_hashing();
      if (f.sink || f.whole) {
        f.pipe = std::make_shared<ReceivePipe>(
            f.sink.get(), f.whole, [frames = inbound_](std::string&& frame) {
              frames->give(std::move(frame));
            });
      }
      // The frames the pipes are done with are kept for the carrier to read into while
      // any fetch runs.
      inbound_->keep(true);
      f.to = to;
      f.next = from;
      f.silent = silent;
      own_fetches_.emplace(id, std::move(f));
      if (!silent)
        start_locked(reports, Direction::in, offer_id, naming->consumer, naming->name, naming->size,
                     id);
    }
  }
  if (!refusal.empty()) {
    if (sink) sink->finish(FetchOutcome::refused);
    return fail(ErrorKind::unavailable, refusal);
  }
  flush(reports);
  const bool asked =
      send(M::BlobFetch{id, std::string(hash), from, to}) && send(M::BlobCredit{id, kCreditWindow});
  if (asked) return id;
  std::optional<FetchState> taken;
  {
    std::lock_guard lock(mu_);
    auto it = own_fetches_.find(id);
    if (it != own_fetches_.end()) {
      taken = std::move(it->second);
      own_fetches_.erase(it);
    }
  }
  if (taken) end_own_fetch(id, std::move(*taken), FetchOutcome::failed, ProgressState::failed);
  return fail(ErrorKind::unavailable, "carrier closed");
}

void Engine::end_own_fetch(std::uint32_t fetch_id, FetchState fetch, FetchOutcome outcome,
                           ProgressState state) {
  if (fetch.pipe) fetch.pipe->settle();
  if (fetch.sink) fetch.sink->finish(outcome);
  {
    std::lock_guard lock(mu_);
    if (own_fetches_.empty()) inbound_->keep(false);
  }
  if (fetch.silent) return;
  Reports reports;
  {
    std::lock_guard lock(mu_);
    end_locked(reports, Direction::in, fetch.offer_id, fetch_id, fetch.received, state);
  }
  flush(reports);
}

void Engine::cancel_fetch(std::uint32_t fetch_id) {
  std::optional<FetchState> taken;
  {
    std::lock_guard lock(mu_);
    auto it = own_fetches_.find(fetch_id);
    if (it == own_fetches_.end()) return;
    taken = std::move(it->second);
    own_fetches_.erase(it);
  }
  (void)send(M::BlobFetchEnd{fetch_id, Reason::Cancelled});
  end_own_fetch(fetch_id, std::move(*taken), FetchOutcome::cancelled, ProgressState::cancelled);
}

void Engine::cancel_fetches_of_offer(std::string_view offer_id) {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, f] : own_fetches_) {
      if (f.offer_id == offer_id) ids.push_back(id);
    }
  }
  for (auto id : ids) cancel_fetch(id);
}

std::vector<net::Offer> Engine::held_offers() const {
  std::lock_guard lock(mu_);
  std::vector<net::Offer> out;
  for (const auto& [id, o] : held_) out.push_back(o);
  return out;
}

std::vector<net::Offer> Engine::own_offers() const {
  std::lock_guard lock(mu_);
  std::vector<net::Offer> out;
  for (const auto& [id, o] : own_offers_) out.push_back(o.offer);
  return out;
}

bool Engine::is_serving(std::string_view offer_id) const {
  std::lock_guard lock(mu_);
  return std::any_of(served_.begin(), served_.end(), [&](const auto& e) {
    return e.second->offer_id == offer_id && !e.second->cancelled.load();
  });
}

// ---- served fetches ----

void Engine::end_served_fetch(std::uint32_t fetch_id, Reason reason) {
  std::shared_ptr<ServeState> s;
  {
    std::lock_guard lock(mu_);
    auto it = served_.find(fetch_id);
    if (it == served_.end()) return;
    s = it->second;
    served_.erase(it);
    if (served_.empty()) frames_->keep(false);
  }
  s->stop();
  (void)send(M::BlobFetchEnd{fetch_id, reason});
  if (s->silent) return;
  Reports reports;
  {
    std::lock_guard lock(mu_);
    if (reason == Reason::Done) {
      end_locked(reports, Direction::out, s->offer_id, fetch_id, s->sent.load(),
                 ProgressState::done);
    } else {
      end_locked(reports, Direction::out, s->offer_id, fetch_id, served_bytes(*s),
                 ProgressState::failed);
    }
  }
  flush(reports);
}

void Engine::refuse_fetch(std::uint32_t fetch_id, std::string_view reason) {
  peer_caused("fetch-refused", peer_id(),
              "transfer: a fetch was refused (" + std::string(reason) + ")");
  (void)send(M::BlobFetchEnd{fetch_id, Reason::Refused});
}

void Engine::on_fetch(const M::BlobFetch& m) {
  std::optional<OwnOffer> found;
  std::uint64_t size = 0;
  bool silent = false;
  std::string peer;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, own] : own_offers_) {
      bool preview = false;
      if (auto s = named_size(own.offer, m.hash, preview)) {
        found = own;
        size = *s;
        silent = preview;
        break;
      }
    }
    peer = peer_;
  }
  if (!found) return refuse_fetch(m.fetch_id, "nothing on offer names it");
  if (peer.empty() || !gate_ || !gate_(peer, found->offer.consumer))
    return refuse_fetch(m.fetch_id, "the consumer is off");
  auto state = std::make_shared<ServeState>();
  state->offer_id = found->offer.id;
  state->silent = silent;
  state->fetch_id = m.fetch_id;
  state->source = found->source;
  state->in_place = dynamic_cast<InPlaceSource*>(found->source.get());
  state->hash = m.hash;
  state->next = m.from;
  state->to = m.to;
  state->limit = chunk_payload_limit(carrier_->max_message_size());
  // The retry timer runs on a strand of its own, so it is never touched by two threads at
  // once.
  if (runtime_)
    state->timer = std::make_shared<asio::steady_timer>(asio::make_strand(runtime_->io()));
  Reports reports;
  {
    std::lock_guard lock(mu_);
    if (!(m.from <= m.to && m.to <= size) || closed_ || served_.size() >= kFetchLimit ||
        served_.contains(m.fetch_id) || !runtime_) {
      state.reset();
    } else {
      served_.emplace(m.fetch_id, state);
      frames_->keep(true);
      if (!silent)
        start_locked(reports, Direction::out, found->offer.id, found->offer.consumer,
                     found->offer.name, found->offer.size, m.fetch_id);
    }
  }
  if (!state) return refuse_fetch(m.fetch_id, "the range or the engine will not have it");
  flush(reports);
  serve(state);
}

void Engine::serve(const std::shared_ptr<ServeState>& fetch) {
  if (fetch->calls.fetch_add(1, std::memory_order_acq_rel) != 0) return;  // it goes round
  // The chunks read ahead leave from this call, which only hands over bytes already read:
  // the peer's credit meets frames on their way at once rather than a thread still to wake.
  send_ready(*fetch);
  // A source that reads in place (a local file, bytes in memory) reads on the runtime's
  // blocking pool, and the carrier's own thread only writes: the file is read while the
  // chunks read before it are on their way. Any other source is read on the runtime. A
  // runtime that is stopping serves no more.
  auto rounds = [weak = weak_from_this(), fetch] {
    if (auto e = weak.lock()) e->serve_rounds(fetch);
  };
  if (fetch->in_place) return runtime_->blocking().submit("transfer-serve", std::move(rounds), {});
  (void)runtime_->post(std::move(rounds));
}

void Engine::serve_rounds(const std::shared_ptr<ServeState>& fetch) {
  for (;;) {
    const std::uint32_t seen = fetch->calls.load(std::memory_order_acquire);
    serve_round(fetch);
    if (fetch->calls.fetch_sub(seen, std::memory_order_acq_rel) == seen) return;
  }
}

// The chunks read ahead, while the credit and the carrier's buffer allow, each as it was
// read when the credit allows the whole of it. When the credit allows only a part of the
// next one, that part leaves as a frame of its own and the rest are dropped (the credit is
// then used up, and the rounds read ahead again from where it ended), so that every chunk
// is min(credit left, chunk payload, range left). Those that the carrier refuses are
// dropped too, for the rounds to read again. True when any was sent.
bool Engine::send_ready(ServeState& f) {
  bool any = false;
  while (!f.ready.empty()) {
    if (f.cancelled.load() || f.next >= f.to) {
      f.drop_ready();
      break;
    }
    const std::uint64_t sent = f.sent.load(std::memory_order_relaxed);
    const std::uint64_t credit = f.credit.load();
    if (sent >= credit || carrier_->buffered_amount() > kServeBufferCeiling) break;
    ServeState::Ready& head = f.ready.front();
    std::uint64_t n = head.n;
    std::string frame;
    if (n <= credit - sent) {
      frame = std::move(head.frame);
      f.ready.pop_front();
      f.ready_bytes -= n;
    } else {
      n = credit - sent;
      frame = chunk_frame(f.fetch_id, f.next, std::string_view(head.frame).substr(kChunkHeader, n));
      f.drop_ready();
    }
    if (!carrier_->send_binary_owned(std::move(frame))) {
      f.drop_ready();
      break;
    }
    f.stall.reset();
    f.next += n;
    f.sent.store(sent + n);
    any = true;
  }
  return any;
}

// Sends chunks while the credit and the carrier's buffer allow; a credit, a drain or the
// retry timer calls again. Out of credit, a source that reads in place reads the next
// chunks ahead, for the next credit to find.
void Engine::serve_round(const std::shared_ptr<ServeState>& fetch) {
  ServeState& f = *fetch;
  for (;;) {
    if (f.cancelled.load()) return;
    if (f.next >= f.to) return end_served_fetch(f.fetch_id, Reason::Done);
    const std::uint64_t sent = f.sent.load(std::memory_order_relaxed);
    const std::uint64_t credit = f.credit.load();
    if (sent >= credit) {
      // The next credit serves again.
      const std::uint64_t at = f.next + f.ready_bytes;
      if (!f.in_place || f.ready_bytes >= kReadAhead || at >= f.to) return;
      const std::uint64_t n = std::min(f.limit, f.to - at);
      std::string frame = frames_->take(kChunkHeader + n);
      put_chunk_header(frame, f.fetch_id, at);
      if (!f.in_place->read_into(f.hash, at, frame.data() + kChunkHeader, n).ok())
        return end_served_fetch(f.fetch_id, Reason::Error);
      f.ready.push_back({std::move(frame), n});
      f.ready_bytes += n;
      continue;  // a credit may have come meanwhile
    }
    if (carrier_->buffered_amount() > kServeBufferCeiling) {
      // The carrier's drain serves again, or the timer in 50 ms.
      return retry_later(fetch);
    }
    if (!f.ready.empty()) {
      // Those it could not send are dropped (and read again below), or wait for the
      // carrier's room.
      send_ready(f);
      continue;
    }
    const std::uint64_t n = std::min({credit - sent, f.limit, f.to - f.next});
    std::string frame;
    if (f.in_place) {
      // The chunk is read straight into its frame.
      frame = frames_->take(kChunkHeader + n);
      put_chunk_header(frame, f.fetch_id, f.next);
      if (!f.in_place->read_into(f.hash, f.next, frame.data() + kChunkHeader, n).ok())
        return end_served_fetch(f.fetch_id, Reason::Error);
    } else {
      auto bytes = f.source->read_range(f.hash, f.next, f.next + n);
      if (!bytes.ok() || bytes->size() != n) return end_served_fetch(f.fetch_id, Reason::Error);
      frame = chunk_frame(f.fetch_id, f.next, *bytes);
    }
    if (f.cancelled.load()) return;
    if (carrier_->send_binary_owned(std::move(frame))) {
      f.stall.reset();
      f.next += n;
      f.sent.store(sent + n);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!f.stall) f.stall = now;
    if (now - *f.stall >= kRefusalLimit) return end_served_fetch(f.fetch_id, Reason::Error);
    return retry_later(fetch);
  }
}

void Engine::retry_later(const std::shared_ptr<ServeState>& fetch) {
  if (!fetch->timer || fetch->retry_armed.exchange(true)) return;
  // The timer is only touched on its strand.
  asio::post(fetch->timer->get_executor(), [weak = weak_from_this(), fetch] {
    fetch->timer->expires_after(kServePause);
    fetch->timer->async_wait([weak, fetch](const boost::system::error_code&) {
      fetch->retry_armed.store(false);
      if (auto e = weak.lock(); e && !fetch->cancelled.load()) e->serve(fetch);
    });
  });
}

// ---- the peer's messages ----

void Engine::on_offer(net::Offer offer) {
  if (auto refusal = net::validate_blob_offer(offer)) {
    peer_caused("malformed-offer", peer_id(),
                "transfer: malformed offer (" + *refusal + "); ignoring it");
    return;
  }
  const std::string peer = peer_id();
  if (peer.empty() || !gate_ || !gate_(peer, offer.consumer)) {
    peer_caused("offer-consumer-off", peer,
                "transfer: an offer's consumer is off for this peer; ignoring it");
    // A file offered while files are not taken here is answered, not left without a word.
    if (!peer.empty() && (offer.consumer == "files" || offer.consumer == "desk-files"))
      emit(session::OfferRefused{offer.id, offer.consumer});
    return;
  }
  PreviewHook hook;
  {
    std::lock_guard lock(mu_);
    if (closed_ || (held_.size() >= kHeldOfferLimit && !held_.contains(offer.id))) {
      peer_caused("offers-held", peer, "transfer: too many offers held; ignoring one");
      return;
    }
    held_[offer.id] = offer;
    hook = preview_hook_;
  }
  session::IncomingOffer event;
  event.key = offer.id;
  event.consumer = offer.consumer;
  for (const auto& b : offer.blobs) event.blobs.emplace_back(b.hash, b.size);
  event.total_bytes = offer.size;
  event.offer = net::offer_json(offer);
  emit(std::move(event));
  if (!offer.preview) return;
  auto preview = net::usable_preview(offer);
  if (!preview) {
    peer_caused("unusable-preview", peer,
                "transfer: an offer's preview is not a usable one; dropping it");
    return;
  }
  if (!hook) return;
  auto sink = hook(peer, offer, *preview);
  if (!sink) return;
  auto started = fetch(preview->hash, 0, preview->size, std::move(sink), true);
  if (!started.ok())
    peer_caused("preview-not-started", peer,
                "transfer: a preview fetch did not start (" + started.error().text() + ")");
}

void Engine::handle(net::TransferMessage message) {
  if (auto* m = std::get_if<M::BlobOffer>(&message)) {
    on_offer(std::move(m->offer));
  } else if (auto* m = std::get_if<M::BlobOfferRetract>(&message)) {
    std::vector<std::pair<std::uint32_t, FetchState>> taken;
    {
      std::lock_guard lock(mu_);
      if (held_.erase(m->offer_id) == 0) return;
      for (auto it = own_fetches_.begin(); it != own_fetches_.end();) {
        if (it->second.offer_id == m->offer_id) {
          taken.emplace_back(it->first, std::move(it->second));
          it = own_fetches_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& [id, f] : taken) {
      end_own_fetch(id, std::move(f), FetchOutcome::withdrawn, ProgressState::failed);
    }
    emit(session::OfferWithdrawn{m->offer_id});
  } else if (auto* m = std::get_if<M::BlobFetch>(&message)) {
    on_fetch(*m);
  } else if (auto* m = std::get_if<M::BlobCredit>(&message)) {
    std::shared_ptr<ServeState> s;
    {
      std::lock_guard lock(mu_);
      auto it = served_.find(m->fetch_id);
      if (it == served_.end()) return;
      s = it->second;
    }
    // Saturating: a peer cannot wrap the credit round.
    std::uint64_t before = s->credit.load();
    while (!s->credit.compare_exchange_weak(
        before, before > UINT64_MAX - m->bytes ? UINT64_MAX : before + m->bytes)) {
    }
    if (!s->silent) {
      Reports reports;
      {
        std::lock_guard lock(mu_);
        update_locked(reports, Direction::out, s->offer_id, m->fetch_id, served_bytes(*s));
      }
      flush(reports);
    }
    // The next chunks go out from here.
    serve(s);
  } else if (auto* m = std::get_if<M::BlobFetchEnd>(&message)) {
    std::shared_ptr<ServeState> s;
    std::optional<FetchState> own;
    {
      std::lock_guard lock(mu_);
      if (auto it = served_.find(m->fetch_id); it != served_.end()) {
        s = it->second;
        served_.erase(it);
        if (served_.empty()) frames_->keep(false);
      } else if (auto o = own_fetches_.find(m->fetch_id); o != own_fetches_.end()) {
        own = std::move(o->second);
        own_fetches_.erase(o);
      }
    }
    if (s) {
      s->stop();
      if (s->silent) return;
      Reports reports;
      {
        std::lock_guard lock(mu_);
        end_locked(
            reports, Direction::out, s->offer_id, m->fetch_id, served_bytes(*s),
            m->reason == Reason::Cancelled ? ProgressState::cancelled : ProgressState::failed);
      }
      flush(reports);
      return;
    }
    if (!own) return;
    FetchOutcome outcome = outcome_of(m->reason);
    ProgressState state =
        m->reason == Reason::Cancelled ? ProgressState::cancelled : ProgressState::failed;
    if (m->reason == Reason::Done) {
      // Every chunk written and hashed before the blob is judged.
      if (own->pipe) own->pipe->settle();
      if (own->next != own->to || (own->pipe && !own->pipe->writes_ok())) {
        outcome = FetchOutcome::failed;
      } else if (own->whole && own->pipe->digest_hex() != own->hash) {
        outcome = FetchOutcome::mismatch;
      } else {
        if (own->whole && own->sink) own->sink->take_digest(own->pipe->digest_hex());
        outcome = FetchOutcome::completed;
        state = ProgressState::done;
      }
    }
    end_own_fetch(m->fetch_id, std::move(*own), outcome, state);
  }
}

void Engine::handle_message(const json::Value& message) {
  auto m = net::read_transfer_message(message);
  if (!m.ok()) return;
  handle(std::move(m).value());
}

void Engine::receive_frame(std::string&& frame) {
  if (frame.size() < kChunkHeader) {
    peer_caused("short-frame", peer_id(), "transfer: a binary frame too short for a chunk header");
    return;
  }
  const auto fetch_id = static_cast<std::uint32_t>(read_be(frame, 0, 4));
  const std::uint64_t offset = read_be(frame, 4, 8);
  const std::string_view payload = std::string_view(frame).substr(kChunkHeader);
  std::optional<FetchState> failed;
  bool unknown = false;
  std::uint64_t top_up = 0;
  std::shared_ptr<ReceivePipe> pipe;
  Reports reports;
  {
    std::lock_guard lock(mu_);
    auto it = own_fetches_.find(fetch_id);
    if (it == own_fetches_.end()) {
      unknown = true;
    } else {
      FetchState& f = it->second;
      const bool fits = offset == f.next && payload.size() <= f.to - f.next &&
                        payload.size() <= f.credit_limit - f.received;
      if (fits) {
        pipe = f.pipe;
        f.received += payload.size();
        f.next += payload.size();
        if (f.credit_limit - f.received < kCreditTopUpBelow) {
          top_up = f.received + kCreditWindow - f.credit_limit;
          f.credit_limit = f.received + kCreditWindow;
        }
        if (!f.silent) update_locked(reports, Direction::in, f.offer_id, fetch_id, f.received);
      } else {
        failed = std::move(f);
        own_fetches_.erase(it);
      }
    }
  }
  // Queued outside the lock: the queue may wait for the writer. Frames come from one thread,
  // so chunks still queue in their order.
  if (pipe && !pipe->push(std::move(frame), kChunkHeader)) {
    // A write failed (or the fetch ended meanwhile): the fetch ends, if it is still this one.
    std::lock_guard lock(mu_);
    if (auto it = own_fetches_.find(fetch_id); it != own_fetches_.end() && it->second.pipe == pipe) {
      failed = std::move(it->second);
      own_fetches_.erase(it);
    } else {
      return;
    }
  }
  if (unknown || failed) {
    // An unknown id, or a frame that broke the rules: the fetch ends.
    (void)send(M::BlobFetchEnd{fetch_id, Reason::Error});
    if (failed)
      end_own_fetch(fetch_id, std::move(*failed), FetchOutcome::failed, ProgressState::failed);
    return;
  }
  if (top_up > 0) (void)send(M::BlobCredit{fetch_id, top_up});
  flush(reports);
}

// ---- closing ----

void Engine::close() {
  std::vector<std::string> offers, held;
  std::vector<std::uint32_t> fetches;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, o] : own_offers_) offers.push_back(id);
    for (const auto& [id, f] : own_fetches_) fetches.push_back(id);
    for (const auto& [id, o] : held_) held.push_back(id);
  }
  for (const auto& id : offers) retract_offer(id);
  for (auto id : fetches) cancel_fetch(id);
  for (const auto& id : held) {
    {
      std::lock_guard lock(mu_);
      if (held_.erase(id) == 0) continue;
    }
    emit(session::OfferWithdrawn{id});
  }
}

void Engine::shutdown() {
  std::map<std::uint32_t, std::shared_ptr<ServeState>> served;
  std::map<std::uint32_t, FetchState> own;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    own_offers_.clear();
    held_.clear();
    served.swap(served_);
    own.swap(own_fetches_);
    frames_->keep(false);
    inbound_->keep(false);
  }
  Reports reports;
  for (auto& [id, s] : served) {
    s->stop();
    if (s->silent) continue;
    std::lock_guard lock(mu_);
    end_locked(reports, Direction::out, s->offer_id, id, served_bytes(*s), ProgressState::failed);
  }
  flush(reports);
  for (auto& [id, f] : own)
    end_own_fetch(id, std::move(f), FetchOutcome::peer_left, ProgressState::failed);
}

bool Engine::post_standing_offers(const std::optional<std::string>& client_id) {
  if (!client_id || !standing_) return false;
  bool waiting = false;
  for (auto& [offer, source] : standing_(*client_id)) {
    Status s = this->offer(offer, source);
    if (!s.ok() && s.error().text() == "carrier closed") waiting = true;
  }
  return waiting;
}

// ---- the Hub's interface ----

Status Engine::offer(const hub::TransferOffer& o, std::shared_ptr<hub::BlobSource> source) {
  net::Offer offer;
  offer.id = o.id;
  offer.consumer = o.consumer;
  offer.name = o.name;
  offer.size = o.size;
  offer.blobs = o.blobs;
  offer.meta = o.meta;
  offer.preview = o.preview;
  return this->offer(std::move(offer), std::move(source));
}

namespace {

// A hub fetch target fed in order from the fetch's start.
class TargetSink final : public FetchSink {
 public:
  TargetSink(std::shared_ptr<hub::FetchTarget> target, std::uint64_t from)
      : target_(std::move(target)), offset_(from) {}
  Status write(std::string_view bytes) override {
    ORVANE_TRY(target_->write(offset_, bytes));
    offset_ += bytes.size();
    return {};
  }
  void finish(FetchOutcome outcome) override {
    target_->finish(outcome == FetchOutcome::completed);
  }

 private:
  std::shared_ptr<hub::FetchTarget> target_;
  std::uint64_t offset_;
};

}  // namespace

Result<std::uint64_t> Engine::fetch(std::string_view hash, std::uint64_t from, std::uint64_t to,
                                    std::shared_ptr<hub::FetchTarget> target) {
  ORVANE_ASSIGN(
      std::uint32_t id,
      fetch(hash, from, to, std::make_unique<TargetSink>(std::move(target), from), false));
  return static_cast<std::uint64_t>(id);
}

// ---- file offers ----

FileBlobSource::OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

Result<std::shared_ptr<FileBlobSource::OpenFile>> FileBlobSource::open_file(std::string_view hash) {
  auto it = files_.find(std::string(hash));
  if (it == files_.end()) return fail(ErrorKind::not_found, "no such blob");
  // The open file when it is this hash's; else this one's file, kept open in its place.
  {
    std::lock_guard lock(open_mu_);
    if (open_ && open_hash_ == hash) return open_;
  }
  auto file = std::make_shared<OpenFile>();
  file->fd = ::open(it->second.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) return fail(std::string("opening a file: ") + std::strerror(errno));
  std::lock_guard lock(open_mu_);
  open_ = file;
  open_hash_ = std::string(hash);
  return file;
}

Status FileBlobSource::read_into(std::string_view hash, std::uint64_t from, char* out,
                                 std::size_t length) {
  ORVANE_ASSIGN(auto file, open_file(hash));
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(file->fd, out + done, length - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != length) return fail("the file ended early");
  return {};
}

Result<std::string> FileBlobSource::read_range(std::string_view hash, std::uint64_t from,
                                               std::uint64_t to) {
  if (!files_.contains(std::string(hash))) return fail(ErrorKind::not_found, "no such blob");
  if (to < from) return fail(ErrorKind::invalid_input, "bad range");
  std::string out(to - from, '\0');
  ORVANE_TRY(read_into(hash, from, out.data(), out.size()));
  return out;
}

Result<FileDigest> hash_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string("opening ") + path.string() + ": " + std::strerror(errno));
  base::Sha256 digest;
  // Read in pieces of up to 1 MiB, no larger than the file: the library's small files (a
  // capture's notes and pictures, hashed as each capture is offered) take no megabyte of
  // fresh memory each; nothing is filled before the reads do.
  constexpr std::size_t kPiece = 1048576;
  struct stat st {};
  std::size_t piece = kPiece;
  if (::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) < kPiece)
    piece = std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096);
  const auto buf = std::make_unique_for_overwrite<char[]>(piece);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(std::string("reading ") + path.string() + ": " + std::strerror(err));
    }
    if (n == 0) break;
    digest.update(std::string_view(buf.get(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return FileDigest{digest.hex(), total};
}

Result<FileOffer> make_file_offer(std::string offer_id, std::string consumer,
                                  const std::filesystem::path& path) {
  ORVANE_ASSIGN(FileDigest file, hash_file(path));
  const std::uint64_t total = file.size;
  std::string name = path.filename().string();
  // Only valid text that is a safe offer path names the offer.
  if (!net::is_safe_offer_path(name) ||
      net::validate_blob_offer(net::Offer{
          "x", "files", name, 0, {{std::string(64, '0'), 0, "x", "t"}}, {}, {}}) == "bad name")
    name = "blob";
  net::Offer offer;
  offer.id = std::move(offer_id);
  offer.consumer = std::move(consumer);
  offer.name = name;
  offer.size = total;
  const std::string hash = file.hash;
  offer.blobs = {{hash, total, name, "application/octet-stream"}};
  if (auto refusal = net::validate_blob_offer(offer))
    return fail(ErrorKind::invalid_input, *refusal);
  FileOffer out;
  out.offer = std::move(offer);
  out.source =
      std::make_shared<FileBlobSource>(std::map<std::string, std::filesystem::path>{{hash, path}});
  return out;
}

}  // namespace orvane::transfers
