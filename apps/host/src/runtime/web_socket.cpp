// WebSocketClient over its layers, and the plain TCP layer: the one unit that instantiates
// Beast's WebSocket operations for the sockets this program dials.
#include "runtime/web_socket_stream.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/beast/websocket.hpp>

namespace orvane::runtime {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using web_socket_detail::into;

namespace {

class PlainLayer final : public WebSocketClient::Layer {
 public:
  explicit PlainLayer(asio::any_io_executor executor) : tcp_(std::move(executor)) {}
  asio::any_io_executor get_executor() override { return tcp_.get_executor(); }
  boost::beast::tcp_stream& tcp() override { return tcp_; }
  void read_some(asio::mutable_buffer buffer, web_socket_detail::ReadDone done) override {
    tcp_.async_read_some(buffer, std::move(done));
  }
  void write_some(std::vector<asio::const_buffer> buffers,
                  web_socket_detail::WriteDone done) override {
    tcp_.async_write_some(buffers, std::move(done));
  }
  void teardown(boost::beast::role_type role, web_socket_detail::TeardownDone done) override {
    using websocket::async_teardown;
    async_teardown(role, tcp_, std::move(done));
  }
  bool set_server_name(const std::string&) override { return true; }
  asio::awaitable<WebSocketClient::Error> tls_handshake(const std::string&) override {
    co_return WebSocketClient::Error{};
  }

 private:
  boost::beast::tcp_stream tcp_;
};

}  // namespace

WebSocketClient::WebSocketClient(std::unique_ptr<Layer> layer)
    : stream_(std::make_unique<Stream>(std::move(layer))) {}

WebSocketClient::WebSocketClient(asio::any_io_executor executor)
    : WebSocketClient(std::make_unique<PlainLayer>(std::move(executor))) {}

WebSocketClient::~WebSocketClient() = default;

void WebSocketClient::expires_at(Clock::time_point when) {
  stream_->layer().tcp().expires_at(when);
}
void WebSocketClient::expires_after(Clock::duration after) {
  stream_->layer().tcp().expires_after(after);
}
void WebSocketClient::expires_never() { stream_->layer().tcp().expires_never(); }

asio::awaitable<WebSocketClient::Error> WebSocketClient::connect(
    const asio::ip::tcp::resolver::results_type& endpoints) {
  Error ec;
  co_await stream_->layer().tcp().async_connect(endpoints, into(ec));
  co_return ec;
}

int WebSocketClient::native_handle() { return stream_->layer().tcp().socket().native_handle(); }

void WebSocketClient::close_socket() {
  Error ignored;
  stream_->layer().tcp().socket().close(ignored);
}

bool WebSocketClient::set_server_name(const std::string& host) {
  return stream_->layer().set_server_name(host);
}

asio::awaitable<WebSocketClient::Error> WebSocketClient::tls_handshake(const std::string& host) {
  co_return co_await stream_->layer().tls_handshake(host);
}

void WebSocketClient::set_request_header(std::string name, std::string value) {
  stream_->ws.set_option(websocket::stream_base::decorator(
      [name = std::move(name), value = std::move(value)](websocket::request_type& request) {
        request.set(name, value);
      }));
}

asio::awaitable<WebSocketClient::Error> WebSocketClient::handshake(const std::string& host,
                                                                   const std::string& target) {
  Error ec;
  co_await stream_->ws.async_handshake(host, target, into(ec));
  co_return ec;
}

void WebSocketClient::read_message_max(std::size_t bytes) { stream_->ws.read_message_max(bytes); }

namespace {
asio::awaitable<WebSocketClient::Error> write_message(
    websocket::stream<web_socket_detail::LayerStream>& ws, std::string_view data, bool text) {
  WebSocketClient::Error ec;
  ws.text(text);
  co_await ws.async_write(asio::buffer(data.data(), data.size()), into(ec));
  co_return ec;
}
}  // namespace

asio::awaitable<WebSocketClient::Error> WebSocketClient::write_text(std::string_view text) {
  co_return co_await write_message(stream_->ws, text, true);
}

asio::awaitable<WebSocketClient::Error> WebSocketClient::write_binary(std::string_view bytes) {
  co_return co_await write_message(stream_->ws, bytes, false);
}

asio::awaitable<WebSocketClient::Error> WebSocketClient::read(std::string& message) {
  // Straight from the socket into the message: no buffer of its own to copy out of.
  Error ec;
  message.clear();
  auto into_message = asio::dynamic_buffer(message);
  co_await stream_->ws.async_read(into_message, into(ec));
  if (ec) message.clear();
  co_return ec;
}

bool WebSocketClient::got_text() const { return stream_->ws.got_text(); }
bool WebSocketClient::got_binary() const { return stream_->ws.got_binary(); }

asio::awaitable<WebSocketClient::Error> WebSocketClient::close() {
  Error ec;
  co_await stream_->ws.async_close(websocket::close_reason{}, into(ec));
  co_return ec;
}

}  // namespace orvane::runtime
