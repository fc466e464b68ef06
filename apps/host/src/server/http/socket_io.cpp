// The servers' socket reads and writes: the one unit that instantiates Beast's operations
// for the session port's and the agent listener's sockets.
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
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
auto into(IoError& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}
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

namespace {
using Clock = std::chrono::steady_clock;
// The time by which `bytes` written to a peer must have been taken: the stall time, and a
// second for each kAgentSlowestRead of them.
Clock::time_point write_bound(std::size_t bytes, Clock::duration stall) {
  return Clock::now() + stall + std::chrono::milliseconds(bytes * 1000 / kAgentSlowestRead);
}
}  // namespace

asio::awaitable<IoError> write(boost::beast::tcp_stream& stream, HttpResponse& response,
                               std::chrono::steady_clock::duration stall, std::size_t* written) {
  IoError ec;
  http::response_serializer<http::string_body> sr{response};
  const auto bound = write_bound(response.body().size(), stall);
  std::size_t total = 0;
  while (!ec && !sr.is_done()) {
    stream.expires_at(std::min(Clock::now() + stall, bound));
    total += co_await http::async_write_some(stream, sr, into(ec));
  }
  if (written) *written = total;
  co_return ec;
}

asio::awaitable<IoError> write(boost::beast::tcp_stream& stream, std::string_view bytes,
                               std::chrono::steady_clock::duration stall, std::size_t* written) {
  IoError ec;
  const auto bound = write_bound(bytes.size(), stall);
  std::size_t total = 0;
  while (!ec && total < bytes.size()) {
    stream.expires_at(std::min(Clock::now() + stall, bound));
    total += co_await stream.async_write_some(
        asio::buffer(bytes.data() + total, bytes.size() - total), into(ec));
  }
  if (written) *written = total;
  co_return ec;
}

void append(HttpResponse& response, std::string& out) {
  if (response.chunked()) {
    http::response_serializer<http::string_body> sr{response};
    IoError ec;
    while (!ec && !sr.is_done()) {
      sr.next(ec, [&](IoError&, const auto& buffers) {
        std::size_t n = 0;
        for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
          out.append(static_cast<const char*>(piece.data()), piece.size());
          n += piece.size();
        }
        sr.consume(n);
      });
    }
    return;
  }
  // As the serializer writes it: the status line, each field, a blank line and the body.
  const unsigned version = response.version();
  const unsigned code = response.result_int();
  const char line[] = {'H',
                       'T',
                       'T',
                       'P',
                       '/',
                       static_cast<char>('0' + version / 10),
                       '.',
                       static_cast<char>('0' + version % 10),
                       ' ',
                       static_cast<char>('0' + code / 100),
                       static_cast<char>('0' + code / 10 % 10),
                       static_cast<char>('0' + code % 10),
                       ' '};
  out.append(line, sizeof line);
  const auto reason = response.reason();
  if (reason.empty()) {
    const auto obsolete = http::obsolete_reason(response.result());
    out.append(obsolete.data(), obsolete.size());
  } else {
    out.append(reason.data(), reason.size());
  }
  out += "\r\n";
  for (const auto& field : response) {
    const auto name = field.name_string();
    const auto value = field.value();
    out.append(name.data(), name.size());
    out += ": ";
    out.append(value.data(), value.size());
    out += "\r\n";
  }
  out += "\r\n";
  out += response.body();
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
