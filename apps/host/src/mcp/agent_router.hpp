// The agent endpoint on the loopback agent listener: MCP JSON-RPC over HTTP at "/mcp" behind
// a bearer gate, with agent sessions named by "mcp-session-id", and the program's own OAuth
// authorization server (discovery, registration, consent, tokens) that issues its tokens.
//
// Beast stays out of this header; mcp/agent_http.hpp carries the HTTP types for the routes.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane::hub {
class Hub;
}

namespace orvane::mcp {

// Fills the listener's route slot with this endpoint's router, bound to the Hub.
void wire_agent_router(std::shared_ptr<hub::Hub> hub);

// ---- pieces with no network ----

// The bearer token of an Authorization value: "Bearer " (exact case, one blank) and the rest
// unchanged; none for anything else, an unprintable byte included.
std::optional<std::string> bearer_token(std::string_view authorization);
// Whether a header value holds only tabs and bytes 0x20..0x7E.
bool printable_header_value(std::string_view value);
// Whether a Content-Type names JSON: application/json or application/<x>+json, with any
// parameters.
bool json_content_type(std::string_view content_type);
// Whether a client may register this redirect URI: at most 512 bytes, no "*", no control
// character or space, absolute, no fragment, and https with a host or http on localhost,
// 127.x.x.x or [::1].
bool is_allowed_redirect_uri(std::string_view uri);
// RFC 7636 S256: base64url(SHA-256(verifier)) equals the challenge, compared in constant time.
bool pkce_s256_matches(std::string_view verifier, std::string_view challenge);
// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view text);
// The five HTML specials escaped.
std::string html_escape(std::string_view text);
// The tools that may not run now: the setting overrides and the gated groups.
std::set<std::string> disabled_tools(hub::Hub& hub);
// The registered name of the OAuth client, else the client id.
std::string caller_label(hub::Hub& hub, std::string_view client_id);

}  // namespace orvane::mcp
