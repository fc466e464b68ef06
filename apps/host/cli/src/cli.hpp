// orvane_cli: the command-line companion of the desktop program. Every command runs on the
// process's one thread with blocking I/O; data goes to standard output, messages to
// standard error, and the exit status is 0 or 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli {

using Words = std::vector<std::string>;

// The dispatch on the first word; answers the exit status.
int cli_main(const Words& words);
void print_usage();

// The desktop program's data folder, shared with it; none without a home folder.
std::optional<std::filesystem::path> app_data_dir();
// The loopback base URL the desktop program wrote into mcp/connection.json, or none.
std::optional<std::string> read_connection_file();
// Whether the URL's host is localhost, an IPv4 address in 127.0.0.0/8 or ::1.
bool is_loopback_url(std::string_view url);
// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~.
std::string encode_query_value(std::string_view text);

// The entry of each command, taking the words after the command word.
int watch_main(const Words& words);
int poll_main(const Words& words);
int send_main(const Words& words);
int skill_main(const Words& words);
int plugin_main(const Words& words);
int bridge_main(const Words& words);
int cloud_main(const Words& words);

// Output helpers: standard output for data, standard error for messages.
void out(std::string_view text);
void err(std::string_view text);
void flush_out();
// The text between double quotes, with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);
// Words joined by one blank.
std::string joined(const Words& words, std::size_t from = 0);
// Removes white space at the end (ASCII and Unicode white space) or at both ends.
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);
// Left-aligned in a field of `width` characters.
std::string padded(std::string_view text, std::size_t width);

}  // namespace orvane::cli
