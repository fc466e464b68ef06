#include "player_media/player_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "captures/ids.hpp"
#include "captures/listing.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "runtime/accept.hpp"
#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace orvane::player_media {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kLog = "orvane::player_media";
constexpr std::string_view kPrefix = "/media/";
constexpr std::size_t kHeaderLimit = 8 * 1024;

bool digits_only(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> number_of(std::string_view s) {
  if (!digits_only(s)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One capture a page's token opens.
struct Grant {
  std::string token;
  std::string window;
  std::string capture_id;
  captures::CaptureStore store;
};

// A file the route answers, opened.
struct OpenFile {
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::uint64_t size = 0;
  std::string content_type;
  std::string etag;
};

// The file of the capture's media `name`, found through the store; none when the capture or
// the file is not there. Blocking.
std::shared_ptr<OpenFile> open_media(const captures::CaptureStore& store,
                                     std::string_view capture_id, std::string_view name) {
  auto id = captures::CaptureId::parse(capture_id);
  if (!id.ok()) return nullptr;
  auto record = captures::get_capture(store, capture_id);
  if (!record.ok() || record->media_type != captures::MediaType::video) return nullptr;
  fs::path path;
  std::string type;
  std::error_code ec;
  if (name == "video") {
    const fs::path material = captures::source_video_path(store, *id);
    path = fs::is_regular_file(material, ec) ? material : fs::path(record->path);
    type = "video/mp4";
  } else if (name == "system" || name == "microphone") {
    path = captures::audio_channel_path(store, *id,
                                        name == "system" ? captures::AudioChannelKind::system
                                                         : captures::AudioChannelKind::microphone);
    type = "audio/wav";
  } else {
    return nullptr;
  }
  if (path.empty()) return nullptr;
  auto file = std::make_shared<OpenFile>();
  file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file->fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  file->size = static_cast<std::uint64_t>(st.st_size);
  file->content_type = std::move(type);
  const auto mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ULL +
                        static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  file->etag = "\"" + std::to_string(st.st_ino) + "-" + std::to_string(file->size) + "-" +
               std::to_string(mtime_ns) + "\"";
  return file;
}

// Up to `length` bytes of the file from `offset`; fewer only at its end. Blocking.
Result<std::string> read_chunk(const OpenFile& file, std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n =
        ::pread(file.fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ErrorKind::failed, std::string("reading: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// The parts of a request's path: /media/<token>/<capture id>/<name>, any query cut.
struct MediaPath {
  std::string_view token, capture_id, name;
};
std::optional<MediaPath> media_path(std::string_view target) {
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  if (target.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  target.remove_prefix(kPrefix.size());
  MediaPath p;
  std::string_view* parts[] = {&p.token, &p.capture_id, &p.name};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto slash = target.find('/');
    if ((i < 2) == (slash == std::string_view::npos)) return std::nullopt;
    *parts[i] = i < 2 ? target.substr(0, slash) : target;
    if (parts[i]->empty()) return std::nullopt;
    if (i < 2) target.remove_prefix(slash + 1);
  }
  return p;
}

// The blocking jobs, made outside the coroutines that await them: a lambda with captures made
// inside a co_await expression is not destroyed safely by this compiler.
asio::awaitable<Result<std::shared_ptr<OpenFile>>> open_on_pool(runtime::BlockingPool& pool,
                                                                captures::CaptureStore store,
                                                                std::string id, std::string name) {
  return runtime::run_blocking(pool, "player media open",
                               [store = std::move(store), id = std::move(id),
                                name = std::move(name)] { return open_media(store, id, name); });
}
asio::awaitable<Result<std::string>> read_on_pool(runtime::BlockingPool& pool,
                                                  std::shared_ptr<OpenFile> file,
                                                  std::uint64_t offset, std::size_t length) {
  return runtime::run_blocking(pool, "player media read", [file = std::move(file), offset, length] {
    return read_chunk(*file, offset, length);
  });
}

// Runs a task of the route, its steps named `name` for the stall watch.
template <class Executor, class Awaitable>
void spawn_task(Executor executor, std::string name, Awaitable task) {
  auto failed = [](std::optional<std::string_view> what) {
    log::emit_limited(log::Level::warn, kLog, "media-connection-failed", "",
                      what ? "a player media connection failed: " + std::string(*what)
                           : std::string("a player media connection failed"));
  };
  runtime::spawn_reported(executor, std::move(name), std::move(task), failed);
}

}  // namespace

RangeAsk read_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeAsk whole;
  if (!header) return whole;
  std::string_view h = trimmed(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (h.size() < kUnit.size()) return whole;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    const char c = h[i] >= 'A' && h[i] <= 'Z' ? static_cast<char>(h[i] - 'A' + 'a') : h[i];
    if (c != kUnit[i]) return whole;
  }
  h = trimmed(h.substr(kUnit.size()));
  // Several ranges are answered with the whole file.
  if (h.find(',') != std::string_view::npos) return whole;
  const auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view a = trimmed(h.substr(0, dash));
  const std::string_view b = trimmed(h.substr(dash + 1));
  RangeAsk out;
  out.kind = RangeAsk::Kind::part;
  if (a.empty()) {
    // The last n bytes.
    const auto n = number_of(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {RangeAsk::Kind::unsatisfiable, 0, 0};
    out.first = *n >= size ? 0 : size - *n;
    out.last = size - 1;
    return out;
  }
  const auto first = number_of(a);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = number_of(b);
    if (!last || *last < *first) return whole;
  }
  if (*first >= size) return {RangeAsk::Kind::unsatisfiable, 0, 0};
  out.first = *first;
  out.last = last && *last < size ? *last : size - 1;
  return out;
}

json::Value media_addresses(std::string_view base, std::string_view token,
                            std::string_view capture_id) {
  const std::string at = std::string(base) + std::string(kPrefix) + std::string(token) + "/" +
                         std::string(capture_id) + "/";
  json::Value channels = json::Value::object();
  channels["system"] = at + "system";
  channels["microphone"] = at + "microphone";
  json::Value out = json::Value::object();
  out["video"] = at + "video";
  out["channels"] = std::move(channels);
  return out;
}

struct MediaRoute::State : std::enable_shared_from_this<MediaRoute::State> {
  mutable std::mutex mu;
  std::vector<Grant> grants;
  std::string base;  // empty until listening
  std::uint16_t port = 0;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<runtime::BlockingPool> pool;

  // The grant whose token is `token`, compared in constant time with every token held.
  std::optional<Grant> find(std::string_view token) const {
    std::lock_guard lock(mu);
    std::optional<Grant> found;
    for (const Grant& g : grants) {
      if (base::constant_time_equal(g.token, token) && !found) found = g;
    }
    return found;
  }

  bool host_allowed(std::string_view host) const {
    const std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  using Response = http::response<http::string_body>;
  template <class Request>
  static Response plain(const Request& req, http::status status, std::string_view text) {
    Response res{status, req.version()};
    res.set(http::field::server, "orvane");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.content_length(text.size());
    if (req.method() != http::verb::head) res.body() = std::string(text);
    return res;
  }

  // Writes a whole answer; false when the connection must close.
  static asio::awaitable<bool> send(beast::tcp_stream& stream, Response res) {
    const bool keep = res.keep_alive();
    boost::system::error_code ec;
    stream.expires_after(kIdleTime);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec && keep;
  }

  // Answers one request on the stream; false when the connection must close.
  asio::awaitable<bool> answer(beast::tcp_stream& stream,
                               const http::request<http::empty_body>& req) {
    boost::system::error_code ec;
    const auto host = req.find(http::field::host);
    if (host == req.end() ||
        !host_allowed(std::string_view(host->value().data(), host->value().size()))) {
      co_return co_await send(stream, plain(req, http::status::forbidden, "Forbidden"));
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      Response res = plain(req, http::status::method_not_allowed, "Method Not Allowed");
      res.set(http::field::allow, "GET, HEAD");
      co_return co_await send(stream, std::move(res));
    }
    const std::string_view target(req.target().data(), req.target().size());
    const auto path = media_path(target);
    if (!path) co_return co_await send(stream, plain(req, http::status::not_found, "Not Found"));
    const auto grant = find(path->token);
    if (!grant) co_return co_await send(stream, plain(req, http::status::forbidden, "Forbidden"));
    if (grant->capture_id != path->capture_id) {
      co_return co_await send(stream, plain(req, http::status::not_found, "Not Found"));
    }
    const std::string name(path->name);
    auto opened = co_await open_on_pool(*pool, grant->store, grant->capture_id, name);
    if (!opened.ok() || !*opened) {
      co_return co_await send(stream, plain(req, http::status::not_found, "Not Found"));
    }
    std::shared_ptr<OpenFile> file = *opened;

    const auto range_header = req.find(http::field::range);
    std::optional<std::string_view> range;
    if (range_header != req.end())
      range = std::string_view(range_header->value().data(), range_header->value().size());
    // A range of a file that changed since the page's first answer is not mixed with it.
    if (const auto if_range = req.find(http::field::if_range);
        range && if_range != req.end() &&
        std::string_view(if_range->value().data(), if_range->value().size()) != file->etag) {
      range.reset();
    }
    const RangeAsk ask = read_range(range, file->size);

    http::response<http::empty_body> res{http::status::ok, req.version()};
    res.set(http::field::server, "orvane");
    res.set(http::field::accept_ranges, "bytes");
    res.set(http::field::cache_control, "no-store");
    res.set(http::field::etag, file->etag);
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    std::uint64_t first = 0, length = file->size;
    if (ask.kind == RangeAsk::Kind::unsatisfiable) {
      Response refused = plain(req, http::status::range_not_satisfiable, "Range Not Satisfiable");
      refused.set(http::field::content_range, "bytes */" + std::to_string(file->size));
      refused.set(http::field::accept_ranges, "bytes");
      co_return co_await send(stream, std::move(refused));
    }
    res.set(http::field::content_type, file->content_type);
    if (ask.kind == RangeAsk::Kind::part) {
      res.result(http::status::partial_content);
      first = ask.first;
      length = ask.last - ask.first + 1;
      res.set(http::field::content_range, "bytes " + std::to_string(ask.first) + "-" +
                                              std::to_string(ask.last) + "/" +
                                              std::to_string(file->size));
    }
    res.content_length(length);
    http::response_serializer<http::empty_body> head(res);
    stream.expires_after(kIdleTime);
    co_await http::async_write_header(stream, head, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    if (req.method() == http::verb::head) co_return res.keep_alive();

    std::uint64_t at = first;
    const std::uint64_t end = first + length;
    while (at < end) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, end - at));
      auto chunk = co_await read_on_pool(*pool, file, at, n);
      // A file cut short under the route cannot keep the length promised: the connection ends.
      if (!chunk.ok() || chunk->size() != n) co_return false;
      stream.expires_after(kIdleTime);
      co_await asio::async_write(stream, asio::buffer(*chunk),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
      at += n;
    }
    co_return res.keep_alive();
  }

  asio::awaitable<void> serve_connection(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::empty_body> parser;
      parser.header_limit(kHeaderLimit);
      boost::system::error_code ec;
      stream.expires_after(kIdleTime);
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      if (!co_await answer(stream, parser.get())) break;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> listener) {
    auto self = shared_from_this();
    auto& io = static_cast<asio::io_context&>(listener->get_executor().context());
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await runtime::accept_cloexec(*listener, io, ec);
      if (ec) {
        if (!listener->is_open()) co_return;
        log::emit_limited(log::Level::warn, kLog, "media-accept", "",
                          "player media: accept error: " + ec.message());
        asio::steady_timer pause(io, std::chrono::milliseconds(10));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      const tcp::endpoint remote = socket.remote_endpoint(ec);
      if (ec || !remote.address().is_loopback()) continue;
      socket.set_option(tcp::no_delay(true), ec);
      spawn_task(asio::make_strand(io), "a player media connection",
                 self->serve_connection(std::move(socket)));
    }
  }
};

MediaRoute::MediaRoute() : state_(std::make_shared<State>()) {}

MediaRoute::~MediaRoute() {
  std::lock_guard lock(state_->mu);
  if (state_->acceptor) {
    boost::system::error_code ignored;
    state_->acceptor->close(ignored);
  }
}

Result<std::string> MediaRoute::serve(const std::shared_ptr<runtime::Runtime>& runtime) {
  std::lock_guard lock(state_->mu);
  if (!state_->base.empty()) return state_->base;
  if (!runtime) return fail(ErrorKind::failed, "the player's media route has no runtime");
  auto& io = runtime->io();
  auto acceptor = std::make_shared<tcp::acceptor>(io);
  boost::system::error_code ec;
  acceptor->open(tcp::v4(), ec);
  if (!ec) {
    ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC);
    acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  }
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint local;
  if (!ec) local = acceptor->local_endpoint(ec);
  if (ec) {
    return fail(ErrorKind::failed,
                "the player's media route could not listen on 127.0.0.1: " + ec.message());
  }
  state_->port = local.port();
  state_->base = "http://127.0.0.1:" + std::to_string(local.port());
  state_->acceptor = acceptor;
  state_->pool = runtime->blocking_pool();
  log::emit(log::Level::info, kLog, "player media route listening on " + state_->base);
  spawn_task(io.get_executor(), "the player media accept", state_->accept_loop(acceptor));
  return state_->base;
}

std::string MediaRoute::grant(const std::string& window, const captures::CaptureStore& store,
                              const std::string& capture_id) {
  std::lock_guard lock(state_->mu);
  auto& grants = state_->grants;
  for (auto it = grants.begin(); it != grants.end(); ++it) {
    if (it->window != window) continue;
    if (it->capture_id == capture_id) return it->token;
    grants.erase(it);
    break;
  }
  Grant g{base::hex_lower(base::random_bytes(kTokenBytes)), window, capture_id, store};
  grants.push_back(g);
  return g.token;
}

void MediaRoute::revoke_window(const std::string& window) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->grants, [&](const Grant& g) { return g.window == window; });
}

std::size_t MediaRoute::grant_count() const {
  std::lock_guard lock(state_->mu);
  return state_->grants.size();
}

MediaRoute& media_route() {
  static MediaRoute* route = new MediaRoute();  // lives as long as the process
  return *route;
}

Result<json::Value> open_player_media(MediaRoute& route,
                                      const std::shared_ptr<runtime::Runtime>& runtime,
                                      const captures::CaptureStore& store,
                                      const std::string& window, const std::string& capture_id) {
  ORVANE_ASSIGN(captures::CaptureRecord record, captures::get_capture(store, capture_id));
  if (record.media_type != captures::MediaType::video) {
    return fail(ErrorKind::invalid_input, "capture " + capture_id + " is not a recording");
  }
  ORVANE_ASSIGN(std::string base, route.serve(runtime));
  return media_addresses(base, route.grant(window, store, capture_id), capture_id);
}

}  // namespace orvane::player_media
