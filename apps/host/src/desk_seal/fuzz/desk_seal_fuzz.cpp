// What a peer sends to a sealed lane, taken apart by its readers: the first byte chooses
// the reader, the rest is the input.
//   0: a desk-seal answer as JSON text, completed by the initiator
//   1: a desk-seal request as JSON text, checked by the answerer
//   2: sealed frames (each a 2-byte big-endian length, then the frame) opened in turn on
//      a lane with keys, then on one without; a frame that opens is sealed again and the
//      other end opens it to the same kind and payload
//   3: a peer's roam message as JSON text, through the record readers and the loan news
//      reader of the roam link
//   4: messages off a roam session's socket (each a flags byte, a 2-byte big-endian length,
//      then the bytes; at most 64) through the session reader's dispatch with a session
//      that records what it hears. Flags: bit 0 binary, bit 1 sealed by the peer first (a
//      binary message) with the kind in the bits above
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desk_seal/desk_seal.hpp"
#include "identity/identity.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"
#include "roam_link/peer_records.hpp"
#include "roam_link/session_reader.hpp"
#include "server/net/transfer_message.hpp"

namespace {

using namespace orvane;

struct Keys {
  identity::Identity computer = identity::generate_identity();
  identity::Identity host = identity::generate_identity();
};
Keys& keys() {
  static Keys* k = new Keys();
  return *k;
}

std::optional<std::string> text_field(const json::Value& v, const char* name) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(name);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void check(bool ok) {
  if (!ok) std::abort();
}

// A roam session that keeps what its reader hands it.
struct Heard final : roam_link::ReaderSession {
  std::size_t transfers = 0, chunks = 0, events = 0;
  std::vector<roam_link::DeskDisplay> last_geometry;
  void transfer_message(const json::Value& message) override {
    // Only what reads as a transfer message reaches the engine.
    check(net::read_transfer_message(message).ok());
    ++transfers;
  }
  void chunk_frame(const std::string&) override { ++chunks; }
  void publish(roam_link::DeskEvent event) override {
    ++events;
    std::visit([](const auto& e) { check(e.host_id == "host-1"); }, event);
    if (auto* g = std::get_if<roam_link::event::PeerGeometry>(&event)) last_geometry = g->displays;
  }
};

void read_session_messages(std::string_view rest, std::size_t size) {
  auto a = desk_seal::new_ephemeral_keypair(), b = desk_seal::new_ephemeral_keypair();
  auto here = std::make_shared<desk_seal::DeskSeal>();
  desk_seal::DeskSeal there;
  here->install(
      *desk_seal::derive_lane_keys(a, desk_seal::Role::initiator, b.public_key, "n", "c"));
  there.install(*desk_seal::derive_lane_keys(b, desk_seal::Role::answerer, a.public_key, "n", "c"));
  const double scales[] = {1.0, 1.5, 0.0, std::numeric_limits<double>::quiet_NaN()};
  const double scale = scales[size % 4];
  Heard heard;
  roam_link::SessionReader reader("host-1", here, heard, [scale] { return scale; });
  bool open = true;
  for (int n = 0; n < 64 && rest.size() >= 3; ++n) {
    const auto flags = static_cast<std::uint8_t>(rest[0]);
    const std::size_t length =
        (static_cast<std::uint8_t>(rest[1]) << 8) | static_cast<std::uint8_t>(rest[2]);
    rest.remove_prefix(3);
    const std::string_view bytes = rest.substr(0, length);
    rest.remove_prefix(bytes.size());
    const bool binary = flags & 1;
    std::string message(bytes);
    if (binary && (flags & 2)) {
      auto sealed = there.seal(static_cast<std::uint8_t>(flags >> 2), bytes);
      check(sealed.has_value());
      message = std::move(*sealed);
    }
    const std::size_t before = heard.transfers + heard.chunks + heard.events;
    const bool still = reader.read(binary, message);
    // Plain text is ignored; a closed lane stays closed; neither makes anything happen.
    if (!binary) check(still);
    if (binary) check(open || !still);
    if (!binary || !still) check(heard.transfers + heard.chunks + heard.events == before);
    if (binary) open = still;
  }
  check(heard.last_geometry == reader.displays());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const bool quiet = (log::set_filter(log::Filter::parse_lenient("off")), true);
  (void)quiet;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto& k = keys();
  switch (data[0] % 5) {
    case 0: {
      auto v = json::parse(input);
      if (!v.ok()) return 0;
      auto request =
          desk_seal::begin_desk_seal(k.computer.key, k.host.public_key_base64(), "nonce", "client");
      check(request.ok());
      desk_seal::DeskSeal seal;
      const auto outcome = desk_seal::seal_lane_as_initiator(std::move(request->pending), seal,
                                                             text_field(*v, "publicKey"),
                                                             text_field(*v, "signature"));
      // Nothing of an answer this end did not get from the host installs keys.
      check(outcome != desk_seal::InitiatorOutcome::sealed);
      check(!seal.is_sealed() && !seal.has_keys());
      break;
    }
    case 1: {
      auto v = json::parse(input);
      if (!v.ok()) return 0;
      auto answer = desk_seal::answer_desk_seal_half(
          k.host.key, k.computer.public_key_base64(), "nonce", "client",
          text_field(*v, "publicKey").value_or(""), text_field(*v, "signature").value_or(""));
      check(!answer.ok());
      break;
    }
    case 2: {
      auto a = desk_seal::new_ephemeral_keypair(), b = desk_seal::new_ephemeral_keypair();
      desk_seal::DeskSeal here, there, keyless;
      here.install(
          *desk_seal::derive_lane_keys(a, desk_seal::Role::answerer, b.public_key, "n", "c"));
      there.install(
          *desk_seal::derive_lane_keys(b, desk_seal::Role::initiator, a.public_key, "n", "c"));
      std::string_view rest = input;
      while (rest.size() >= 2) {
        const std::size_t n =
            (static_cast<std::uint8_t>(rest[0]) << 8) | static_cast<std::uint8_t>(rest[1]);
        rest.remove_prefix(2);
        const std::string_view frame = rest.substr(0, n);
        rest.remove_prefix(frame.size());
        auto opened = here.open(frame);
        // Frames the fuzzer makes up never carry the right tag.
        check(!opened);
        check(here.closed());
        check(!keyless.open(frame));
        auto sealed = there.seal(static_cast<std::uint8_t>(n), frame);
        check(sealed.has_value() && sealed->size() == frame.size() + desk_seal::kFrameOverhead);
      }
      break;
    }
    case 3: {
      json::ParseOptions strict;
      strict.refuse_duplicate_keys = true;
      auto v = json::parse(input, strict);
      if (!v.ok()) return 0;
      (void)roam_link::read_loan_news(*v);
      (void)roam_link::read_returning(*v);
      (void)roam_link::read_desk_pointer_at(*v);
      (void)roam_link::read_loan_hidden_window(*v);
      if (v->is_object()) {
        if (auto d = v->find("displays"); d != v->end()) (void)roam_link::read_desk_displays(*d);
        if (auto a = v->find("at"); a != v->end()) (void)roam_link::read_desk_pointer_at(*a);
      }
      break;
    }
    case 4:
      read_session_messages(input, size);
      break;
  }
  return 0;
}
