// The MCP endpoint's OAuth clients and tokens as the store keeps them: registration,
// consent, token issue, bearer and refresh checks, tool-call counting, the operator's
// list and revocation. Token texts are handed out once; the store holds their SHA-256.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "store/rows.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::access {

using hub::Hub;

inline constexpr std::int64_t kAccessTokenSeconds = 3600;
inline constexpr std::chrono::seconds kVerifiedTokenLife{30};

struct AccessToken {
  std::string access_token;
  std::int64_t expires_in = kAccessTokenSeconds;
};
struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = kAccessTokenSeconds;
};

Result<std::string> register_oauth_client(Hub& hub, std::string_view name,
                                          const std::vector<std::string>& redirect_uris);
std::optional<store::OAuthClientRow> oauth_client_by_id(Hub& hub, std::string_view client_id);
// The name an agent app goes by on the operator's prompts and lists: its name, with the
// short id of its client where another app that is not revoked bears the same name, as
// devices are told apart ("agentD (1a2b3c)").
std::string shown_app_name(Hub& hub, std::string_view client_id, std::string_view name);
void mark_oauth_client_authorized(Hub& hub, std::string_view client_id);
Result<TokenPair> issue_token_pair(Hub& hub, std::string_view client_id, std::string_view scope);
Result<AccessToken> issue_access_token(Hub& hub, std::string_view client_id,
                                       std::string_view scope);
// The token's scope when it is a live refresh token of that client.
std::optional<std::string> check_refresh_token(Hub& hub, std::string_view refresh_token,
                                               std::string_view client_id);
// The client id when the bearer token is a live access token of a live client, read from
// the store; the token is then remembered as verified for kVerifiedTokenLife.
std::optional<std::string> authenticate_access_token(Hub& hub, std::string_view bearer);
// Whether the bearer token is one of an app the operator revoked (a store read).
bool token_of_revoked_app(Hub& hub, std::string_view bearer);
// The client id of a token the store verified less than kVerifiedTokenLife ago, without a
// store read: none once the token expires or its client is revoked, and none for a token
// not verified lately (the caller then asks authenticate_access_token). The use is stamped
// on the client's last_used by the next check from the store or the operator's list.
std::optional<std::string> recently_verified_client(Hub& hub, std::string_view bearer);
void count_tool_call(Hub& hub, std::string_view client_id);
json::Value list_oauth_clients(Hub& hub);
bool revoke_oauth_client(Hub& hub, std::string_view client_id);

}  // namespace orvane::access
