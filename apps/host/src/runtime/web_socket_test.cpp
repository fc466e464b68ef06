// The dialled WebSocket against a peer written independently (python3-websockets) on
// 127.0.0.1: the opening request's header, messages of both kinds and of many frames each
// way, the closing handshake, and a deadline that ends a read.
#include "runtime/web_socket.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/error.hpp>

#include "orvane/testkit/child_process.hpp"
#include "runtime/runtime.hpp"

namespace orvane::runtime {
namespace web_socket_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Sends the opening request's "x-probe" header back as its first message, then echoes every
// message but "quiet" as it came, text or binary.
constexpr const char* kPeer = R"(
import asyncio, sys, websockets
async def serve(ws):
    await ws.send(ws.request_headers.get("x-probe", ""))
    try:
        async for message in ws:
            if message != "quiet":
                await ws.send(message)
    except websockets.ConnectionClosed:
        pass
async def main():
    async with websockets.serve(serve, "127.0.0.1", 0, max_size=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
asyncio.run(main())
)";

struct Peer {
  bool pipes_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  testkit::LineChild child{{"/usr/bin/python3", "-c", kPeer}, 5s};
  std::string port = child.read_line(30s);
  std::shared_ptr<Runtime> rt = Runtime::start(2, "web-socket-test");

  // Runs `body` on the runtime with a socket dialled to the peer, its first message read.
  template <class Body>
  void run(Body body) {
    ASSERT_FALSE(port.empty()) << "the peer did not start";
    auto task = [this, body]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      WebSocketClient ws(ex);
      asio::ip::tcp::resolver resolver(ex);
      WebSocketClient::Error ec;
      auto found = co_await resolver.async_resolve("127.0.0.1", port,
                                                   asio::redirect_error(asio::use_awaitable, ec));
      EXPECT_FALSE(ec) << ec.message();
      ec = co_await ws.connect(found);
      EXPECT_FALSE(ec) << ec.message();
      ws.set_request_header("x-probe", "probe-1");
      const std::string host = "127.0.0.1:" + port;
      ec = co_await ws.handshake(host, "/");
      EXPECT_FALSE(ec) << ec.message();
      std::string first;
      ec = co_await ws.read(first);
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(ws.got_text());
      EXPECT_EQ(first, "probe-1");
      co_await body(ws);
    };
    // On a strand, as the program's dialling links run: a socket's deadline and its
    // operations then never run at once.
    auto done = asio::co_spawn(asio::make_strand(rt->io()), task(), asio::use_future);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    done.get();
  }
};

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(WebSocketClient, CarriesTheHeaderAndMessagesOfBothKindsEachWayAndCloses) {
  Peer peer;
  peer.run([](WebSocketClient& ws) -> asio::awaitable<void> {
    struct Case {
      bool binary;
      std::string data;
    };
    const Case cases[] = {{false, "hello"}, {true, pattern(5 * 1024 * 1024)},
                          {false, pattern(3 * 1024 * 1024 + 17)}, {true, std::string(1, '\0')}};
    for (const Case& c : cases) {
      auto ec = c.binary ? co_await ws.write_binary(c.data) : co_await ws.write_text(c.data);
      EXPECT_FALSE(ec) << ec.message();
      std::string back;
      ec = co_await ws.read(back);
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(ws.got_binary(), c.binary);
      EXPECT_EQ(ws.got_text(), !c.binary);
      EXPECT_EQ(back.size(), c.data.size());
      EXPECT_TRUE(back == c.data) << "a message of " << c.data.size() << " bytes came back changed";
    }
    auto ec = co_await ws.close();
    EXPECT_FALSE(ec) << ec.message();
  });
}

TEST(WebSocketClient, AReadPastItsDeadlineEndsInATimeout) {
  Peer peer;
  peer.run([](WebSocketClient& ws) -> asio::awaitable<void> {
    auto ec = co_await ws.write_text("quiet");
    EXPECT_FALSE(ec) << ec.message();
    const auto started = std::chrono::steady_clock::now();
    ws.expires_after(300ms);
    std::string nothing;
    ec = co_await ws.read(nothing);
    EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  });
}

}  // namespace
}  // namespace web_socket_test
}  // namespace orvane::runtime
