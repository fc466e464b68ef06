// The player's media route over 127.0.0.1: a recording of a real capture library served whole
// and by byte ranges, its channel WAVs beside it, and every request without a token the page
// holds, for another capture, for a name outside the route or from a foreign Host refused.
#include "player_media/player_media.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "captures/archive.hpp"
#include "captures/ids.hpp"
#include "captures/test_support.hpp"
#include "captures/video.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using namespace orvane;
using tcp = asio::ip::tcp;

std::string pattern(std::size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) % 251);
  return s;
}

struct Answer {
  unsigned status = 0;
  std::string content_range, content_type, accept_ranges;
  std::string length;
  std::string body;
};

// One request on a fresh connection, read whole.
Answer ask(std::uint16_t port, const std::string& target,
           std::vector<std::pair<std::string, std::string>> headers = {},
           http::verb method = http::verb::get, std::string host = "") {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::empty_body> req{method, target, 11};
  req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  req.keep_alive(false);
  for (const auto& [k, v] : headers) req.set(k, v);
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(method == http::verb::head);
  http::read(socket, buffer, parser);
  const auto& res = parser.get();
  Answer a;
  a.status = res.result_int();
  auto field = [&](http::field f) {
    auto it = res.find(f);
    return it == res.end() ? std::string() : std::string(it->value());
  };
  a.content_range = field(http::field::content_range);
  a.content_type = field(http::field::content_type);
  a.accept_ranges = field(http::field::accept_ranges);
  a.length = field(http::field::content_length);
  a.body = res.body();
  return a;
}

std::string target_of(const json::Value& addresses, const std::string& key) {
  const std::string url = key == "video" ? addresses["video"].get<std::string>()
                                         : addresses["channels"][key].get<std::string>();
  return url.substr(url.find('/', std::string("http://").size()));
}

// A recording in a fresh library, its video the given bytes, with a system channel WAV.
struct Library {
  explicit Library(const std::string& video_bytes)
      : store(captures::testing::open_store(tmp.path())) {
    const fs::path video = store.root() / ".pending" / "recording-20260704-171225-a.mp4";
    captures::testing::write_text(video, video_bytes);
    captures::RecordingSummary s;
    s.started_at = captures::testing::utc(2026, 7, 4, 17, 12, 25);
    s.width = 640;
    s.height = 480;
    s.source_id = "display:1";
    s.duration_secs = 2;
    auto saved = captures::save_recording_capture(store, video, std::nullopt, s);
    if (!saved.ok()) throw std::runtime_error(saved.error_text());
    id = saved->record.id;
    const auto parsed = captures::CaptureId::parse(id).value();
    captures::testing::write_text(
        captures::audio_channel_path(store, parsed, captures::AudioChannelKind::system),
        "RIFF-system");
  }
  captures::testing::TempDir tmp;
  captures::CaptureStore store;
  std::string id;
};

struct Served {
  explicit Served(const std::string& video_bytes) : lib(video_bytes) {
    auto opened = player_media::open_player_media(route, rt, lib.store, "capture:1", lib.id);
    if (!opened.ok()) throw std::runtime_error(opened.error_text());
    addresses = *opened;
    const std::string base = route.serve(rt).value();
    port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    video = target_of(addresses, "video");
  }
  std::shared_ptr<runtime::Runtime> rt = runtime::Runtime::start(2, "media-test");
  Library lib;
  player_media::MediaRoute route;
  json::Value addresses;
  std::uint16_t port = 0;
  std::string video;
};

TEST(PlayerMedia, ServesTheRecordingWholeAndByRange) {
  const std::string bytes = pattern(1000);
  Served s(bytes);
  struct Case {
    const char* range;  // none when null
    unsigned status;
    const char* content_range;
    std::size_t from, count;  // the body expected
  };
  const Case cases[] = {
      {nullptr, 200, "", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=990-2000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      // Ranges this route does not take are answered with the whole file.
      {"bytes=5-2", 200, "", 0, 1000},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"items=0-5", 200, "", 0, 1000},
      {"bytes=x-5", 200, "", 0, 1000},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.range) headers.emplace_back("Range", c.range);
    const Answer a = ask(s.port, s.video, headers);
    const std::string label = c.range ? c.range : "(no range)";
    EXPECT_EQ(a.status, c.status) << label;
    EXPECT_EQ(a.content_range, c.content_range) << label;
    EXPECT_EQ(a.accept_ranges, "bytes") << label;
    if (c.status == 416) continue;
    EXPECT_EQ(a.content_type, "video/mp4") << label;
    EXPECT_EQ(a.length, std::to_string(c.count)) << label;
    EXPECT_TRUE(a.body == bytes.substr(c.from, c.count)) << label << ": " << a.body.size();
  }
  // HEAD tells the length of the part and sends none of it.
  const Answer head = ask(s.port, s.video, {{"Range", "bytes=10-19"}}, http::verb::head);
  EXPECT_EQ(head.status, 206u);
  EXPECT_EQ(head.length, "10");
  EXPECT_EQ(head.body, "");
  // An If-Range that is not the file's entity tag gets the whole file.
  const Answer stale = ask(s.port, s.video, {{"Range", "bytes=0-9"}, {"If-Range", "\"old\""}});
  EXPECT_EQ(stale.status, 200u);
  EXPECT_EQ(stale.body.size(), 1000u);
  // The channel WAV is served beside the video; a channel the recording lacks is not there.
  const Answer system = ask(s.port, target_of(s.addresses, "system"), {{"Range", "bytes=0-3"}});
  EXPECT_EQ(system.status, 206u);
  EXPECT_EQ(system.content_type, "audio/wav");
  EXPECT_EQ(system.body, "RIFF");
  EXPECT_EQ(ask(s.port, target_of(s.addresses, "microphone")).status, 404u);
}

TEST(PlayerMedia, RefusesWhatNoPageWasGiven) {
  Served s(pattern(100));
  const std::string token = s.video.substr(7, 64);
  ASSERT_EQ(s.video, "/media/" + token + "/" + s.lib.id + "/video");
  std::string wrong = token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // A second recording of the same library, never opened by a page.
  const fs::path other_video = s.lib.store.root() / ".pending" / "recording-20260704-181225-b.mp4";
  captures::testing::write_text(other_video, "other");
  captures::RecordingSummary summary;
  summary.started_at = captures::testing::utc(2026, 7, 4, 18, 12, 25);
  summary.duration_secs = 1;
  auto other = captures::save_recording_capture(s.lib.store, other_video, std::nullopt, summary);
  ASSERT_TRUE(other.ok()) << other.error_text();
  const std::string other_id = other->record.id;

  struct Case {
    std::string target;
    unsigned status;
    http::verb method = http::verb::get;
    std::string host = {};
  };
  const Case cases[] = {
      {s.video, 200},
      {"/media/" + wrong + "/" + s.lib.id + "/video", 403},
      {"/media/" + token.substr(0, 63) + "/" + s.lib.id + "/video", 403},
      {"/media/" + token + "0/" + s.lib.id + "/video", 403},
      {"/media//" + s.lib.id + "/video", 404},
      {"/media/" + token + "/" + other_id + "/video", 404},
      {"/media/" + token + "/capture-unknown/video", 404},
      {"/media/" + token + "/" + s.lib.id + "/poster", 404},
      {"/media/" + token + "/" + s.lib.id + "/..", 404},
      {"/media/" + token + "/" + s.lib.id + "/video/x", 404},
      {"/media/" + token + "/" + s.lib.id, 404},
      {"/" + s.lib.id + ".mp4", 404},
      {s.video, 405, http::verb::post},
      {s.video, 403, http::verb::get, "evil.example:" + std::to_string(s.port)},
      {s.video, 403, http::verb::get, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask(s.port, c.target, {}, c.method, c.host).status, c.status)
        << c.target << " " << c.host;
  }

  // The same page asking again keeps its token; asking for another capture ends it.
  EXPECT_EQ(s.route.grant("capture:1", s.lib.store, s.lib.id), token);
  const std::string second = s.route.grant("capture:1", s.lib.store, other_id);
  EXPECT_NE(second, token);
  EXPECT_EQ(ask(s.port, s.video).status, 403u);
  EXPECT_EQ(ask(s.port, "/media/" + second + "/" + other_id + "/video").body, "other");
  // A capture deleted under its page is not there any more.
  ASSERT_TRUE(captures::delete_capture(s.lib.store, other_id).ok());
  EXPECT_EQ(ask(s.port, "/media/" + second + "/" + other_id + "/video").status, 404u);
  // Closing the window ends its token.
  s.route.revoke_window("capture:1");
  EXPECT_EQ(s.route.grant_count(), 0u);
  EXPECT_EQ(ask(s.port, "/media/" + second + "/" + other_id + "/video").status, 403u);

  // Only recordings are opened.
  auto still = captures::save_new_capture(
      s.lib.store, captures::testing::still(captures::testing::utc(2026, 7, 5, 1, 2, 3)),
      std::nullopt);
  ASSERT_TRUE(still.ok()) << still.error_text();
  const auto refused =
      player_media::open_player_media(s.route, s.rt, s.lib.store, "capture:2", still->id);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "capture " + still->id + " is not a recording");
  EXPECT_FALSE(
      player_media::open_player_media(s.route, s.rt, s.lib.store, "capture:2", "capture-nothing")
          .ok());
}

// Pages that stop reading (a paused video) hold their connections, never a thread: the file
// is read a chunk at a time on the blocking pool, and another page is answered meanwhile.
TEST(PlayerMedia, AReaderThatStopsHoldsNoThread) {
  const std::string bytes = pattern(24 * 1024 * 1024, 7);
  Served s(bytes);
  asio::io_context io;
  std::vector<tcp::socket> stalled;
  for (int i = 0; i < 6; ++i) {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), s.port));
    http::request<http::empty_body> req{http::verb::get, s.video, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(s.port));
    http::write(socket, req);
    stalled.push_back(std::move(socket));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto counts = s.rt->blocking().counts();
  EXPECT_EQ(counts.busy, 0u);
  EXPECT_EQ(counts.queued, 0u);
  const auto start = std::chrono::steady_clock::now();
  const Answer a = ask(s.port, s.video, {{"Range", "bytes=1000-1999"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(a.status, 206u);
  EXPECT_TRUE(a.body == bytes.substr(1000, 1000));
  // The whole file comes through, chunk after chunk.
  const Answer whole = ask(s.port, s.video);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_TRUE(whole.body == bytes) << whole.body.size();
}

}  // namespace
