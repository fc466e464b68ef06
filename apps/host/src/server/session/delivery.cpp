// Outbound delivery: which way each message to a client takes.
#include <boost/asio/use_awaitable.hpp>

#include "orvane/base/log.hpp"
#include "server/session/session_io.hpp"

namespace orvane::session {

namespace {
constexpr std::string_view kDeliveryLog = "orvane::server::session";
}

boost::asio::awaitable<Status> BrokerTransport::send_text(std::string text) {
  if (!outbound_ || !outbound_(RelayItem{peer_id_, std::move(text)})) {
    co_return fail("broker relay closed");
  }
  co_return Status{};
}

boost::asio::awaitable<Status> send_on_transport(Transport& transport, net::HostMessage message) {
  std::string text = net::write_host_message(message);
  Status sent = co_await transport.send_text(std::move(text));
  co_return sent;
}

boost::asio::awaitable<Result<bool>> send_host_message(Transport& transport, MediaPeer* peer,
                                                       net::HostMessage message, ChannelClass c) {
  DataChannel* channel = peer != nullptr ? peer->channel(c) : nullptr;
  std::string text = net::write_host_message(message);
  if (channel != nullptr && channel->send_text(text, false)) co_return false;
  if (transport.is_websocket()) {
    Status sent = co_await transport.send_text(std::move(text));
    if (!sent.ok()) co_return sent.error();
    co_return false;
  }
  if (channel != nullptr && channel->send_text(text, true)) co_return false;
  log::emit(log::Level::debug, kDeliveryLog,
            "dropping host message: no data channel on the broker path");
  co_return true;
}

boost::asio::awaitable<Status> deliver_host_message(Transport& transport, MediaPeer* peer,
                                                    net::HostMessage message, ChannelClass c) {
  Result<bool> sent = co_await send_host_message(transport, peer, std::move(message), c);
  if (!sent.ok()) co_return sent.error();
  co_return Status{};
}

boost::asio::awaitable<Status> send_or_end_session(Transport& transport, MediaPeer* peer,
                                                   net::HostMessage message, ChannelClass c) {
  Result<bool> sent = co_await send_host_message(transport, peer, std::move(message), c);
  if (!sent.ok()) co_return sent.error();
  if (sent.value()) {
    log::emit(log::Level::warn, kDeliveryLog,
              "ending the session: no way to send the client what it is owed",
              {{"chan", std::string(channel_log_name(c))}});
    co_return fail("undeliverable host message");
  }
  co_return Status{};
}

ChannelClass task_message_class(net::HostMessage message) {
  const std::string_view tag = net::host_message_tag(message);
  if (tag == "draw-read-result" || tag == "draw-text-run-result") return ChannelClass::sync;
  if (tag == "still" || tag == "source-preview" || tag == "key-refused") {
    return ChannelClass::control;
  }
  return ChannelClass::term;
}

}  // namespace orvane::session
