#include "server/dispatch/watchdogs.hpp"

#include <boost/asio/redirect_error.hpp>

#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "runtime/asio.hpp"
#include "runtime/runtime.hpp"

namespace orvane::dispatch {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kWatchLog = "orvane::server::client_message";

// Sleeps, then logs `warning()` when `count()` still reads `start`.
asio::awaitable<void> watch_counter(std::shared_ptr<hub::Hub> hub,
                                    std::function<std::uint64_t(hub::Hub&)> count,
                                    std::function<std::string(hub::Hub&)> warning) {
  const std::uint64_t start = count(*hub);
  asio::steady_timer timer(co_await asio::this_coro::executor, kInboundWatch);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (count(*hub) != start) co_return;
  log::emit(log::Level::warn, kWatchLog, warning(*hub));
}

void start_watch(std::shared_ptr<hub::Hub> hub, std::string name,
                 std::function<std::uint64_t(hub::Hub&)> count,
                 std::function<std::string(hub::Hub&)> warning) {
  auto& io = hub->runtime()->io();
  asio::co_spawn(runtime::NamedSteps(io.get_executor(), std::move(name)),
                 watch_counter(std::move(hub), std::move(count), std::move(warning)),
                 asio::detached);
}

std::string seconds_text() {
  return std::to_string(kInboundWatch.count()) + "s \xE2\x80\x94";  // "5s —"
}

}  // namespace

void watch_inbound_camera(std::shared_ptr<hub::Hub> hub) {
  start_watch(
      std::move(hub), "the inbound camera's watch",
      [](hub::Hub& h) { return h.camera_inflow().fed.load(); },
      [](hub::Hub& h) {
        return "inbound camera: the client says its camera is on, but no frame has arrived in " +
               seconds_text() + " the stream isn't reaching this host (blocked frames so far: " +
               std::to_string(h.camera_inflow().blocked.load()) + ")";
      });
}

void watch_inbound_microphone(std::shared_ptr<hub::Hub> hub) {
  start_watch(
      std::move(hub), "the inbound microphone's watch",
      [](hub::Hub& h) { return h.mic_flow().decoded.load(); },
      [](hub::Hub&) {
        return "inbound microphone: the client says its mic is on, but no audio has arrived in " +
               seconds_text() + " the stream isn't reaching this host";
      });
}

}  // namespace orvane::dispatch
