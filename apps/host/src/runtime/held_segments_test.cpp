#include "runtime/held_segments.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace orvane::runtime {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bytes the socket has queued and not yet sent.
int unsent(tcp::socket& socket) {
  int n = -1;
  if (::ioctl(socket.native_handle(), SIOCOUTQNSD, &n) != 0) return -1;
  return n;
}

// Over a real TCP socket on 127.0.0.1, written as the session port's are (TCP_NODELAY):
// while held, writes of less than a segment stay in the socket; released, the socket sends
// them at once, and the reader gets every byte in order; written without a hold, nothing
// stays. Every case writes less than the largest segment a new connection sends (half the
// peer's first window), so that only the hold keeps bytes back. The kernel lets a held part go by itself after 200 ms: the held bytes are
// only looked for when the look came sooner.
TEST(HeldSegments, HoldsPartFilledSegmentsUntilReleased) {
  struct Case {
    const char* name;
    bool hold;
    std::vector<std::size_t> writes;
  };
  const Case cases[] = {
      {"one write held", true, {16000}},
      {"a run of writes held", true, {300, 5000, 12, 10000}},
      {"not held", false, {16000}},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    tcp::socket writer(io), reader(io);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::thread accept([&] { acceptor.accept(reader); });
    writer.connect(acceptor.local_endpoint());
    accept.join();
    writer.set_option(tcp::no_delay(true));

    HeldSegments held;
    std::string sent;
    const auto start = Clock::now();
    if (c.hold) {
      held.hold(writer.native_handle());
      held.hold(writer.native_handle());  // a second hold in the run changes nothing
    }
    EXPECT_EQ(held.holding(), c.hold) << c.name;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      std::string bytes(c.writes[i], static_cast<char>('a' + i));
      asio::write(writer, asio::buffer(bytes));
      sent += bytes;
    }
    const int before = unsent(writer);
    if (!c.hold) {
      EXPECT_EQ(before, 0) << c.name;
    } else if (Clock::now() - start < std::chrono::milliseconds(150)) {
      EXPECT_EQ(before, static_cast<int>(sent.size())) << c.name;
    }
    held.release();
    EXPECT_FALSE(held.holding()) << c.name;
    EXPECT_EQ(unsent(writer), 0) << c.name;
    std::string got(sent.size(), '\0');
    asio::read(reader, asio::buffer(got));
    EXPECT_EQ(got, sent) << c.name;
  }
}

}  // namespace
}  // namespace orvane::runtime
