#include "server/dispatch/sources.hpp"

#include "access/access.hpp"
#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/dispatch.hpp"
#include "sources/monitors.hpp"
#include "sources/sharing.hpp"

namespace orvane::dispatch {

namespace {

std::optional<net::host::MediaSource> media_source_of(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto id = v.find("id");
  if (id == v.end() || !id->is_string()) return std::nullopt;
  net::host::MediaSource s;
  s.id = id->get<std::string>();
  if (s.id.rfind("window:", 0) == 0) {
    s.kind = net::host::MediaSourceKind::window;
  } else if (s.id.rfind("display:", 0) != 0) {
    return std::nullopt;
  }
  s.title = v.value("title", std::string());
  s.width = v.value("width", 0u);
  s.height = v.value("height", 0u);
  if (auto origin = v.find("origin"); origin != v.end() && origin->is_object()) {
    net::host::SourceOrigin o;
    o.x = origin->value("x", 0.0);
    o.y = origin->value("y", 0.0);
    s.origin = o;
  }
  if (auto app = v.find("app"); app != v.end() && app->is_string()) {
    s.app = app->get<std::string>();
  }
  if (auto w = v.find("contentWidth"); w != v.end() && w->is_number()) {
    s.content_width = w->get<double>();
  }
  if (auto h = v.find("contentHeight"); h != v.end() && h->is_number()) {
    s.content_height = h->get<double>();
  }
  return s;
}

// Whether the id names a client's virtual monitor (also one still being placed).
bool is_client_monitor(hub::Hub& hub, std::string_view id) {
  return sources::is_virtual_monitor_display(hub, id) ||
         sources::virtual_monitor_owner(hub, id).has_value();
}

}  // namespace

std::vector<net::host::MediaSource> sources_for_client(
    hub::Hub& hub, const std::optional<std::string>& client_id) {
  std::vector<net::host::MediaSource> out;
  const auto list = access::slots::shared_sources.get();
  const json::Value shared = list ? list() : json::Value::array();
  if (shared.is_array()) {
    for (const auto& v : shared) {
      auto s = media_source_of(v);
      // A virtual monitor is listed only for the client it was made for.
      if (s && !is_client_monitor(hub, s->id)) out.push_back(std::move(*s));
    }
  }
  if (client_id) {
    if (auto m = sources::client_virtual_monitor(hub, *client_id)) {
      std::optional<net::host::MediaSource> listed;
      for (const auto& d : sources::list_displays(hub)) {
        if (d.id == m->source_id) listed = media_source_of(sources::media_source_json(d));
      }
      if (!listed) {
        listed.emplace();
        listed->id = m->source_id;
        listed->title = m->name;
        listed->width = m->width;
        listed->height = m->height;
      }
      out.push_back(std::move(*listed));
    }
  }
  return out;
}

// Kept out of line: an inlined coroutine ramp misleads g++ 12 about the frame's allocator.
[[gnu::noinline]] boost::asio::awaitable<Result<std::vector<net::host::MediaSource>>>
read_sources_for_client(std::shared_ptr<hub::Hub> hub, std::optional<std::string> client_id) {
  auto job = [hub, client_id] { return sources_for_client(*hub, client_id); };
  auto runtime = hub->runtime();
  if (!runtime) co_return job();
  auto listing = runtime::run_blocking(runtime->blocking(), "a client's list of sources", job);
  co_return co_await std::move(listing);
}

bool is_shared_with_client(hub::Hub& hub, std::string_view source_id,
                           const std::optional<std::string>& client_id) {
  return sources::is_shared_with_client(hub, client_id, source_id);
}

std::optional<std::string> first_unshared_source(const std::vector<std::string>& ids, hub::Hub& hub,
                                                 const std::optional<std::string>& client_id) {
  for (const auto& id : ids) {
    if (!is_shared_with_client(hub, id, client_id)) return id;
  }
  return std::nullopt;
}

}  // namespace orvane::dispatch

namespace orvane::dispatch {

void wire_client_monitors(const std::shared_ptr<hub::Hub>& hub_ref) {
  std::weak_ptr<hub::Hub> weak = hub_ref;
  access::slots::create_client_virtual_monitor.fill(
      [weak](std::string_view client_id, std::string_view name, std::uint32_t width,
             std::uint32_t height, double scale) -> access::LentMonitor {
        auto hub = weak.lock();
        if (!hub) return access::MonitorRefusal::unsupported;
        return sources::create_client_virtual_monitor(*hub, client_id, name, width, height,
                                                      scale > 0 ? scale : 1.0);
      });
}

}  // namespace orvane::dispatch
