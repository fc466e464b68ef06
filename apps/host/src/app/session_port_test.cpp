// The session port choice against real sockets on this machine.
#include "app/session_port.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <random>
#include <vector>

namespace orvane::app {
namespace {

using Outcome = commands::PortStatus::Outcome;

// Takes a port on every interface, as another program would.
struct Taken {
  int fd = -1;
  explicit Taken(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Taken() {
    if (fd >= 0) ::close(fd);
  }
};

// A base whose six blocks are all free now, away from the standard ones.
std::uint16_t free_base() {
  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    const auto base = static_cast<std::uint16_t>(20000 + rng() % 9000);
    bool all_free = true;
    for (int k = 0; k < 6 && all_free; ++k) all_free = Taken(base + 100 * k).fd >= 0;
    if (all_free) return base;
  }
  return 0;
}

TEST(SessionPort, ThePortTextParsesAsAnUnsignedSixteenBitNumber) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"40000", 40000},
      {"+40000", 40000},
      {"0", 0},
      {"65535", 65535},
      {"040000", 40000},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"70000", std::nullopt},
      {"40000x", std::nullopt},
      {" 40000", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_port_text(text), want) << text;
}

TEST(SessionPort, TheChoiceFollowsWhatIsFree) {
  const std::uint16_t base = free_base();
  ASSERT_NE(base, 0) << "no free block of ports for the test";
  SessionPortOptions o;
  o.base = base;

  {  // The preferred base is free.
    auto c = bind_session_port(o);
    ASSERT_TRUE(c.listener);
    EXPECT_EQ(c.port_or_tried, base);
    const auto s = port_status_of(c, base);
    EXPECT_EQ(s.outcome, Outcome::ok);
    // A second instance finds it taken and moves to the next block.
    auto second = bind_session_port(o);
    ASSERT_TRUE(second.listener);
    EXPECT_EQ(second.port_or_tried, base + 100);
    const auto bumped = port_status_of(second, base);
    EXPECT_EQ(bumped.outcome, Outcome::bumped);
    EXPECT_EQ(bumped.session_port, base + 100);
    EXPECT_EQ(to_json(bumped).dump(), R"({"status":"bumped","sessionPort":)" +
                                          std::to_string(base + 100) + R"(,"defaultBase":)" +
                                          std::to_string(base) + "}");
  }
  {  // Every block taken.
    std::vector<std::unique_ptr<Taken>> held;
    for (int k = 0; k < 6; ++k) held.push_back(std::make_unique<Taken>(base + 100 * k));
    auto c = bind_session_port(o);
    EXPECT_FALSE(c.listener);
    EXPECT_EQ(c.port_or_tried, 6);
    const auto s = port_status_of(c, base);
    EXPECT_EQ(s.outcome, Outcome::unavailable);
    EXPECT_EQ(s.tried_blocks, 6);
    EXPECT_EQ(no_free_session_port_text(6),
              "no free session port in 36400..=36900 (6 block(s) tried)");
    EXPECT_EQ(no_free_session_port_text(1),
              "no free session port in 36400..=36400 (1 block(s) tried)");
  }
}

TEST(SessionPort, TheEnvironmentNamesThePort) {
  const std::uint16_t base = free_base();
  ASSERT_NE(base, 0);
  SessionPortOptions o;
  o.base = base;

  o.env_port = "+" + std::to_string(base + 7);
  auto named = bind_session_port(o);
  ASSERT_TRUE(named.listener);
  EXPECT_EQ(named.port_or_tried, base + 7);

  {  // A named port that is taken: no listener, one block tried, no candidate tried.
    Taken taken(base + 8);
    o.env_port = std::to_string(base + 8);
    auto c = bind_session_port(o);
    EXPECT_FALSE(c.listener);
    EXPECT_EQ(c.port_or_tried, 1);
  }

  // Port 0: the system picks one, and that port is the one reported.
  o.env_port = "0";
  auto any = bind_session_port(o);
  ASSERT_TRUE(any.listener);
  EXPECT_NE(any.port_or_tried, 0);
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  ASSERT_EQ(::getsockname(any.listener->fd(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_EQ(ntohs(a.sin_port), any.port_or_tried);
  EXPECT_EQ(port_status_of(any, base).outcome, Outcome::bumped);

  // Text that does not parse is ignored: the candidates are tried.
  o.env_port = "40000x";
  auto ignored = bind_session_port(o);
  ASSERT_TRUE(ignored.listener);
  EXPECT_EQ(ignored.port_or_tried, base);
}

}  // namespace
}  // namespace orvane::app
