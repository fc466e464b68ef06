// The MCP stdio bridge: the proxy between a coding agent's standard streams and the
// desktop program's /mcp endpoint, its token cache and its OAuth authorization.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::cli {

struct TokenRecord {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_at = 0;  // whole seconds since 1970
};

struct ClientRecord {
  std::string client_id;
  std::vector<std::string> redirect_uris;
};

struct BridgeState {
  std::string endpoint;
  std::string origin;
  std::string label;
  std::filesystem::path cache_dir;
  std::vector<std::uint16_t> callback_ports{36402, 36403, 36404};
  std::optional<TokenRecord> tokens;
  std::optional<std::string> session_id;
  std::optional<json::Value> remembered_initialize;
  bool open_browser = true;
  bool endpoint_pinned = false;
};

// The cache files' key: lower-case letters and digits, "-" for anything else, no "-" at
// the ends, "default" when nothing is left.
std::string cache_key(std::string_view label);
// The scheme and authority of a URL.
std::string origin_of(std::string_view url);
// A token answer of the authorization server, or none without a string "access_token".
std::optional<TokenRecord> parse_token_response(const json::Value& value);
// The failure page's reason made safe for HTML.
std::string html_escape(std::string_view text);
// Callback ports as ORVANE_BRIDGE_CALLBACK_PORTS gives them ("36402,36403"), or none when
// an item is not a port number.
std::optional<std::vector<std::uint16_t>> parse_callback_ports(std::string_view text);

// Opens the URL in the default browser (xdg-open, the URL one argument, no shell) and
// returns at once; a failure to start it is reported and otherwise ignored.
void open_browser(const std::string& url);

}  // namespace orvane::cli
