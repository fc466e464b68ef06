// WebSocketClient's TLS layer, with the compiled part of Boost.Asio's TLS streams (the broker
// link is the only user of TLS sockets in the program).
#include "runtime/web_socket_stream.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace orvane::runtime {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using web_socket_detail::into;

namespace {

class TlsLayer final : public WebSocketClient::Layer {
 public:
  TlsLayer(asio::any_io_executor executor, ssl::context& tls) : tls_(std::move(executor), tls) {}
  asio::any_io_executor get_executor() override { return tls_.get_executor(); }
  boost::beast::tcp_stream& tcp() override { return tls_.next_layer(); }
  void read_some(asio::mutable_buffer buffer, web_socket_detail::ReadDone done) override {
    tls_.async_read_some(buffer, std::move(done));
  }
  void write_some(std::vector<asio::const_buffer> buffers,
                  web_socket_detail::WriteDone done) override {
    tls_.async_write_some(buffers, std::move(done));
  }
  void teardown(boost::beast::role_type role, web_socket_detail::TeardownDone done) override {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, tls_, std::move(done));
  }
  bool set_server_name(const std::string& host) override {
    return SSL_set_tlsext_host_name(tls_.native_handle(), host.c_str());
  }
  asio::awaitable<WebSocketClient::Error> tls_handshake(const std::string& host) override {
    WebSocketClient::Error ec;
    tls_.set_verify_callback(ssl::host_name_verification(host));
    co_await tls_.async_handshake(ssl::stream_base::client, into(ec));
    co_return ec;
  }

 private:
  boost::beast::ssl_stream<boost::beast::tcp_stream> tls_;
};

}  // namespace

WebSocketClient::WebSocketClient(asio::any_io_executor executor, ssl::context& tls)
    : WebSocketClient(std::make_unique<TlsLayer>(std::move(executor), tls)) {}

}  // namespace orvane::runtime
