// The stream behind WebSocketClient, included only by web_socket.cpp and web_socket_tls.cpp.
// Beast's WebSocket operations run over a stream that hands each read, write and teardown
// to the layer below through one type-erased completion: they are instantiated once for
// both layers, and each layer's own operations once instead of once for every WebSocket
// operation that reads or writes through it.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "runtime/web_socket.hpp"

namespace orvane::runtime {

namespace web_socket_detail {

using Error = WebSocketClient::Error;

// Completion for awaiting an operation with its error kept in `ec` instead of thrown.
inline auto into(Error& ec) { return boost::asio::redirect_error(boost::asio::use_awaitable, ec); }

// A move-only completion handler of any type behind one type, keeping the executor the
// handler is associated with, so that the layer's completion runs where it would have.
template <class... Args>
class Completion {
 public:
  using executor_type = boost::asio::any_io_executor;

  template <class Handler>
  Completion(Handler handler, const executor_type& fallback)
      : executor_(boost::asio::get_associated_executor(handler, fallback)),
        call_(std::make_unique<Model<Handler>>(std::move(handler))) {}

  executor_type get_executor() const noexcept { return executor_; }
  void operator()(Args... args) {
    auto call = std::move(call_);
    call->invoke(std::move(args)...);
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void invoke(Args... args) = 0;
  };
  template <class Handler>
  struct Model final : Concept {
    explicit Model(Handler h) : handler(std::move(h)) {}
    void invoke(Args... args) override { std::move(handler)(std::move(args)...); }
    Handler handler;
  };
  executor_type executor_;
  std::unique_ptr<Concept> call_;
};

using ReadDone = Completion<Error, std::size_t>;
using WriteDone = Completion<Error, std::size_t>;
using TeardownDone = Completion<Error>;

}  // namespace web_socket_detail

// What carries the WebSocket's bytes.
class WebSocketClient::Layer {
 public:
  virtual ~Layer() = default;
  virtual boost::asio::any_io_executor get_executor() = 0;
  virtual boost::beast::tcp_stream& tcp() = 0;
  // Reads into `buffer`; writes from `buffers` (at least one byte of them, as a stream's
  // write_some); the end of the connection for a WebSocket that closed.
  virtual void read_some(boost::asio::mutable_buffer buffer, web_socket_detail::ReadDone done) = 0;
  virtual void write_some(std::vector<boost::asio::const_buffer> buffers,
                          web_socket_detail::WriteDone done) = 0;
  virtual void teardown(boost::beast::role_type role, web_socket_detail::TeardownDone done) = 0;
  virtual bool set_server_name(const std::string& host) = 0;
  virtual boost::asio::awaitable<Error> tls_handshake(const std::string& host) = 0;
};

namespace web_socket_detail {

// The stream the WebSocket layer runs over: each operation goes to the layer.
class LayerStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  explicit LayerStream(std::unique_ptr<WebSocketClient::Layer> layer) : layer_(std::move(layer)) {}

  executor_type get_executor() { return layer_->get_executor(); }
  WebSocketClient::Layer& layer() { return *layer_; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(Error, std::size_t)>(
        [this](auto handler, boost::asio::mutable_buffer buffer) {
          layer_->read_some(buffer, ReadDone(std::move(handler), layer_->get_executor()));
        },
        token, first_of(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    std::vector<boost::asio::const_buffer> all;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() != 0) all.push_back(b);
    }
    return boost::asio::async_initiate<Token, void(Error, std::size_t)>(
        [this](auto handler, std::vector<boost::asio::const_buffer> all) {
          layer_->write_some(std::move(all), WriteDone(std::move(handler), layer_->get_executor()));
        },
        token, std::move(all));
  }

 private:
  // A read may fill fewer buffers than it is given: the first that holds anything.
  template <class MutableBuffers>
  static boost::asio::mutable_buffer first_of(const MutableBuffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() != 0) return b;
    }
    return {};
  }

  std::unique_ptr<WebSocketClient::Layer> layer_;
};

// The WebSocket's end of the connection, which the WebSocket layer finds by the stream's type.
template <class Handler>
void async_teardown(boost::beast::role_type role, LayerStream& stream, Handler&& handler) {
  stream.layer().teardown(role, TeardownDone(std::forward<Handler>(handler), stream.get_executor()));
}

// Closes the connection at once, as the WebSocket layer does when its own timeout ends it.
inline void beast_close_socket(LayerStream& stream) { stream.layer().tcp().close(); }

}  // namespace web_socket_detail

class WebSocketClient::Stream {
 public:
  explicit Stream(std::unique_ptr<Layer> layer) : ws(std::move(layer)) {}
  Layer& layer() { return ws.next_layer().layer(); }
  boost::beast::websocket::stream<web_socket_detail::LayerStream> ws;
};

}  // namespace orvane::runtime
