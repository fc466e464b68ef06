// The servers' socket reads and writes: the one unit that instantiates Beast's operations
// for the session port's and the agent listener's sockets.
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>

#include "runtime/reused_strings.hpp"
#include "server/http/session_server.hpp"
#include "server/http/upgraded_socket.hpp"

namespace orvane::server::socket_io {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {
// Completion for awaiting an operation with its error kept in `ec` instead of thrown.
auto into(IoError& ec) { return asio::redirect_error(asio::use_awaitable, ec); }
}  // namespace

asio::awaitable<IoError> write_text(WebSocketStream& stream, std::string_view text) {
  IoError ec;
  stream.text(true);
  co_await stream.async_write(asio::buffer(text.data(), text.size()), into(ec));
  co_return ec;
}

asio::awaitable<IoError> write_binary(WebSocketStream& stream, std::string_view bytes) {
  IoError ec;
  stream.binary(true);
  co_await stream.async_write(asio::buffer(bytes.data(), bytes.size()), into(ec));
  co_return ec;
}

asio::awaitable<IoError> read(WebSocketStream& stream, boost::beast::flat_buffer& buffer) {
  IoError ec;
  co_await stream.async_read(buffer, into(ec));
  co_return ec;
}

asio::awaitable<IoError> read(WebSocketStream& stream, std::string& message) {
  IoError ec;
  // Over what `message` held: a used string's room is not filled again.
  runtime::ReusedStringBuffer into_message(message);
  co_await stream.async_read(into_message, into(ec));
  into_message.end();
  co_return ec;
}

asio::awaitable<IoError> accept(WebSocketStream& stream, const HttpRequest& request) {
  IoError ec;
  co_await stream.async_accept(request, into(ec));
  co_return ec;
}

asio::awaitable<IoError> close(WebSocketStream& stream) {
  IoError ec;
  co_await stream.async_close(boost::beast::websocket::close_reason{}, into(ec));
  co_return ec;
}

asio::awaitable<IoError> close(WebSocketStream& stream, boost::beast::websocket::close_code code) {
  IoError ec;
  co_await stream.async_close(boost::beast::websocket::close_reason(code), into(ec));
  co_return ec;
}

asio::awaitable<IoError> ping(WebSocketStream& stream) {
  IoError ec;
  co_await stream.async_ping({}, into(ec));
  co_return ec;
}

asio::awaitable<IoError> read_header(boost::beast::tcp_stream& stream,
                                     boost::beast::flat_buffer& buffer, RequestParser& parser) {
  IoError ec;
  co_await http::async_read_header(stream, buffer, parser, into(ec));
  co_return ec;
}

asio::awaitable<IoError> read(boost::beast::tcp_stream& stream, boost::beast::flat_buffer& buffer,
                              RequestParser& parser) {
  IoError ec;
  co_await http::async_read(stream, buffer, parser, into(ec));
  co_return ec;
}

asio::awaitable<IoError> write(boost::beast::tcp_stream& stream, HttpResponse& response) {
  IoError ec;
  co_await http::async_write(stream, response, into(ec));
  co_return ec;
}

asio::awaitable<IoError> write(boost::beast::tcp_stream& stream, HttpResponse& response,
                               std::chrono::steady_clock::duration stall, std::size_t* written) {
  IoError ec;
  http::response_serializer<http::string_body> sr{response};
  using Clock = std::chrono::steady_clock;
  const auto bound = Clock::now() + stall +
                     std::chrono::milliseconds(response.body().size() * 1000 / kAgentSlowestRead);
  std::size_t total = 0;
  while (!ec && !sr.is_done()) {
    stream.expires_at(std::min(Clock::now() + stall, bound));
    total += co_await http::async_write_some(stream, sr, into(ec));
  }
  if (written) *written = total;
  co_return ec;
}

asio::awaitable<IoError> write_header(boost::beast::tcp_stream& stream, ChunkedHead& head) {
  IoError ec;
  co_await http::async_write_header(stream, head, into(ec));
  co_return ec;
}

asio::awaitable<IoError> write_chunk(boost::beast::tcp_stream& stream, std::string_view data) {
  IoError ec;
  co_await asio::async_write(stream, http::make_chunk(asio::buffer(data.data(), data.size())),
                             into(ec));
  co_return ec;
}

asio::awaitable<IoError> write_last_chunk(boost::beast::tcp_stream& stream) {
  IoError ec;
  co_await asio::async_write(stream, http::make_chunk_last(), into(ec));
  co_return ec;
}

}  // namespace orvane::server::socket_io
