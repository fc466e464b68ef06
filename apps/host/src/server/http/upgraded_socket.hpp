// The sockets the session server hands on: a WebSocket that "/ws" upgraded, and a request of
// the agent listener with its connection. Includes Beast: only the code that runs sessions
// or agent routes includes this header.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>
#include <string>

#include "access/devices.hpp"

namespace orvane::server {

using WebSocketStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// One upgraded socket. Until its session admits the client, the connection counts against
// the limits of unadmitted connections and a message may be at most 1 MiB.
class UpgradedSocket {
 public:
  UpgradedSocket(WebSocketStream stream, std::shared_ptr<void> ticket)
      : stream_(std::move(stream)), ticket_(std::move(ticket)) {}

  WebSocketStream& stream() { return stream_; }
  // The client is admitted: the connection leaves the unadmitted count and messages may
  // be up to 64 MiB.
  void mark_admitted();
  bool admitted() const { return !ticket_; }

 private:
  WebSocketStream stream_;
  std::shared_ptr<void> ticket_;  // the connection's place among the unadmitted ones
};

// A parked session, as access control's resume-token registry holds it. `take_over` hands
// it the new socket, for it to run on its own task; false when it has ended meanwhile.
class ResumableSession : public access::ParkedSession {
 public:
  virtual bool take_over(std::shared_ptr<UpgradedSocket> socket) = 0;
};

// A request of the agent listener, its connection and what was read past it.
class AgentExchange {
 public:
  boost::beast::tcp_stream stream;
  boost::beast::flat_buffer buffer;
  boost::beast::http::request<boost::beast::http::string_body> request;
  std::string base_url;  // "http://127.0.0.1:<port>"
  explicit AgentExchange(boost::beast::tcp_stream s) : stream(std::move(s)) {}
};

}  // namespace orvane::server
