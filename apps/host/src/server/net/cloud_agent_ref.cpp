#include "server/net/cloud_agent_ref.hpp"

namespace orvane::net {

Status read_json(json::Reader& r, CloudAgentRef& out) {
  CloudAgentRef ref;
  ORVANE_TRY(r.read_record("struct CloudAgentRef",
                           {json::required("id", ref.id), json::required("name", ref.name)}));
  out = std::move(ref);
  return {};
}

}  // namespace orvane::net
