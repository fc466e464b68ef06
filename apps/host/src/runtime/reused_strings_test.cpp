#include "runtime/reused_strings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

namespace orvane::runtime {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xff);
  return s;
}

// Messages read over a real WebSocket on 127.0.0.1 into one string used again and again,
// as the transfer carriers read chunk frames: each lands byte for byte, whether the string
// held more bytes than the message, fewer or none, and whether the message came as one
// frame or as many (each read then adds to what the last one left).
TEST(ReusedStringBuffer, EachMessageLandsExactlyInAUsedString) {
  struct Message {
    std::size_t size;
    std::size_t pieces;  // frames it is sent as
  };
  const std::vector<Message> messages = {
      {65546, 1}, {10, 1},     {0, 1},     {70000, 1}, {65546, 1},
      {3, 3},     {200000, 7}, {65546, 5}, {1, 1},     {65546, 1},
  };
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread sender([&] {
    tcp::socket socket(io);
    acceptor.accept(socket);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    ws.binary(true);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const std::string bytes = pattern(messages[i].size, unsigned(i));
      const std::size_t step = bytes.size() / messages[i].pieces + 1;
      for (std::size_t at = 0, k = 0; k < messages[i].pieces; ++k, at += step) {
        const std::size_t from = std::min(at, bytes.size());
        const std::size_t n = std::min(step, bytes.size() - from);
        ws.write_some(k + 1 == messages[i].pieces, asio::buffer(bytes.data() + from, n));
      }
    }
  });
  tcp::socket socket(io);
  socket.connect(acceptor.local_endpoint());
  websocket::stream<tcp::socket> ws(std::move(socket));
  ws.handshake("127.0.0.1", "/");
  // Stale bytes longer than the first message.
  std::string held = pattern(100000, 99);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i) + " of " + std::to_string(messages[i].size) +
                 " bytes, held " + std::to_string(held.size()));
    ReusedStringBuffer into(held);
    ws.read(into);
    into.end();
    EXPECT_TRUE(held == pattern(messages[i].size, unsigned(i)));
    EXPECT_EQ(held.size(), messages[i].size);
  }
  sender.join();
}

// The pool keeps used strings only while asked to, no more than its bound and none too
// small, and gives them back with their bytes and room as they were.
TEST(StringPool, KeepsUsedStringsOnlyWhileAskedWithinItsBounds) {
  StringPool pool(16, 2);
  pool.give(std::string(100, 'a'));
  EXPECT_TRUE(pool.take().empty()) << "not keeping yet";
  pool.keep(true);
  pool.give(std::string(8, 'b'));
  EXPECT_TRUE(pool.take().empty()) << "too small to keep";
  for (char c : {'c', 'd', 'e'}) pool.give(std::string(100, c));
  EXPECT_EQ(pool.take(), std::string(100, 'd'));
  EXPECT_EQ(pool.take(), std::string(100, 'c'));
  EXPECT_TRUE(pool.take().empty()) << "the third was over the bound";
  pool.give(std::string(100, 'f'));
  EXPECT_EQ(pool.take(40).size(), 40u);
  pool.give(std::string(100, 'g'));
  pool.keep(false);
  EXPECT_TRUE(pool.take().empty()) << "freed when it stops keeping";
}

}  // namespace
}  // namespace orvane::runtime
