#include "server/net/turn_server.hpp"

#include "orvane/json/reader.hpp"

namespace orvane::net {

Status read_json(json::Reader& r, TurnServer& out) {
  return r.read_record("struct TurnServer",
                       {json::required("urls", out.urls), json::required("username", out.username),
                        json::required("credential", out.credential),
                        json::optional("expiresAt", out.expires_at).omittable_at_end()});
}

Result<TurnServer> read_turn_server(const json::Value& value) {
  return json::decode_value<TurnServer>(value);
}

}  // namespace orvane::net
