// The answers of the session server's JSON routes, apart from the HTTP framework: each takes
// the request body's text and gives a status, a content type and a body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/lists.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::server {

struct RouteAnswer {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// {"status":"ok","hostId":…,"hostName":…,"protocolVersion":3}
RouteAnswer health_answer(hub::Hub& hub);
// 403 {"message": text}
RouteAnswer forbidden_json(std::string_view text);

// POST "/api/pair" and "/api/pair/dismiss". `content_type` is the request's header; a body
// that is not JSON (415), does not parse (400) or does not hold the record (422) is refused
// before anything else happens. `peer` is the address the request came from.
RouteAnswer pair_answer(hub::Hub& hub, std::string_view content_type, std::string_view body,
                        std::string_view peer);
RouteAnswer dismiss_answer(hub::Hub& hub, std::string_view content_type, std::string_view body);

// One computer of the cloud account (the cloud client's record).
using CloudHost = cloud::CloudHost;

// The account's computer list, as the cloud gave it or why it could not be had.
struct CloudHostsFetch {
  std::optional<std::vector<CloudHost>> hosts;
  std::string reason;  // when there is no list
};

// The process-wide list of the account's computers is the cloud client's
// (cloud::cached_cloud_hosts and its neighbours).

// Joins the one fetch of the list that runs on its own thread (starting it when none runs)
// and calls `done` with its outcome on that thread; never blocks the caller. A fetched list
// is cached.
void join_cloud_hosts_fetch(std::shared_ptr<hub::Hub> hub,
                            std::function<void(const CloudHostsFetch&)> done);

// Fetches the list from the cloud through the cloud client (8 seconds at most, blocking),
// which caches it.
CloudHostsFetch fetch_cloud_hosts(hub::Hub& hub);

// POST "/api/desk/pair". Calls `done` once, on some thread: at once when roam is off or the
// cached list answers, else when the cloud fetch that this request joins (concurrent misses
// share one) has ended.
void desk_pair_answer(std::shared_ptr<hub::Hub> hub, std::string_view content_type,
                      std::string_view body, std::function<void(RouteAnswer)> done);

}  // namespace orvane::server
