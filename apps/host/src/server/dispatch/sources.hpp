// What a client may see: the sources the operator shares, checks of requested ids against
// them, and the virtual-monitor record.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/model.hpp"
#include "orvane/base/result.hpp"
#include "server/net/host_message.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::dispatch {

// The sources shared with clients; records that are not sources are skipped.
std::vector<net::host::MediaSource> sources_for_client(hub::Hub& hub,
                                                       const std::optional<std::string>& client_id);
// The same, read on the runtime's blocking pool (listing them asks the display server about
// every window) while the awaiting task holds no worker; at once without a runtime. Fails
// only when the pool could not run the job (it has stopped).
boost::asio::awaitable<Result<std::vector<net::host::MediaSource>>> read_sources_for_client(
    std::shared_ptr<hub::Hub> hub, std::optional<std::string> client_id);
// The first id that is not shared with the client, or none.
std::optional<std::string> first_unshared_source(const std::vector<std::string>& ids, hub::Hub& hub,
                                                 const std::optional<std::string>& client_id);
bool is_shared_with_client(hub::Hub& hub, std::string_view source_id,
                           const std::optional<std::string>& client_id);

}  // namespace orvane::dispatch
