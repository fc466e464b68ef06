// A WebSocket that this program dials, plain or over TLS. Beast's stream types and their
// operations are large templates, costly to compile in every area that dials: they are
// instantiated once, in web_socket.cpp and web_socket_tls.cpp, behind this small type, and
// the dialling areas read only its declarations.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace orvane::runtime {

class WebSocketClient {
 public:
  using Error = boost::system::error_code;
  using Clock = std::chrono::steady_clock;
  class Stream;  // the Beast stream behind it (web_socket_stream.hpp)
  class Layer;   // what carries its bytes: plain TCP, or TLS over TCP

  // A WebSocket over plain TCP whose operations complete on `executor`: a strand, as one
  // read and one write may run at once and a deadline must not be judged while either ends.
  explicit WebSocketClient(boost::asio::any_io_executor executor);
  // One over TLS, with the certificates `tls` trusts; `tls` outlives the socket.
  WebSocketClient(boost::asio::any_io_executor executor, boost::asio::ssl::context& tls);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The TCP connection's deadline for every operation that follows: one that outlasts it
  // ends with beast::error::timeout.
  void expires_at(Clock::time_point when);
  void expires_after(Clock::duration after);
  void expires_never();

  // The TCP connection to the first of `endpoints` that answers.
  boost::asio::awaitable<Error> connect(
      const boost::asio::ip::tcp::resolver::results_type& endpoints);
  // The connected socket's descriptor.
  int native_handle();
  // Closes the TCP socket at once; operations still running end with an error.
  void close_socket();

  // TLS only: names `host` to the server (SNI), false when the name does not fit; then the
  // TLS handshake, the server's certificate checked against `host`.
  bool set_server_name(const std::string& host);
  boost::asio::awaitable<Error> tls_handshake(const std::string& host);

  // The opening handshake's request: a header it carries; the `Host` header and target.
  void set_request_header(std::string name, std::string value);
  boost::asio::awaitable<Error> handshake(const std::string& host, const std::string& target);

  // The largest message a read accepts.
  void read_message_max(std::size_t bytes);
  // One text message; one binary message.
  boost::asio::awaitable<Error> write_text(std::string_view text);
  boost::asio::awaitable<Error> write_binary(std::string_view bytes);
  // The next message whole into `message`; its kind by got_text() / got_binary().
  boost::asio::awaitable<Error> read(std::string& message);
  bool got_text() const;
  bool got_binary() const;
  // The closing handshake, without a reason.
  boost::asio::awaitable<Error> close();

 private:
  explicit WebSocketClient(std::unique_ptr<Layer> layer);
  std::unique_ptr<Stream> stream_;
};

}  // namespace orvane::runtime
