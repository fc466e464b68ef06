#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>
#include <system_error>

#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/value.hpp"
#include "server/http/session_server.hpp"
#include "server_source_dir.hpp"

namespace orvane::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClientDistLog = "orvane::server::client_dist";
// The agent endpoint's lines, where the connection file is told of.
constexpr std::string_view kConnectionFileLog = "orvane::mcp::transport";

fs::path build_tree_client() {
  return fs::path(kServerSourceDir) / "../../client/dist";
}

std::string path_for_log(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path.string() : canonical.string();
}

std::optional<std::time_t> modified_time(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim.tv_sec;
}

std::string age_of(std::time_t when) {
  const std::time_t now = std::time(nullptr);
  return age_text(std::chrono::seconds(now - when));
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The port of a Host value ("name:port", "[v6]:port"), and the name without it.
std::pair<std::string_view, std::string_view> split_host(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return {host, {}};
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') return {host.substr(0, close + 1), rest.substr(1)};
    return {host.substr(0, close + 1), {}};
  }
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return {host, {}};
  return {host.substr(0, colon), host.substr(colon + 1)};
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_ipv4_literal(std::string_view s) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool is_ipv6_literal(std::string_view s) {
  if (s.size() < 4 || s.front() != '[' || s.back() != ']') return false;
  for (char c : s.substr(1, s.size() - 2)) {
    if (!(is_hex(c) || c == ':' || c == '.')) return false;
  }
  return true;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         equal_ignoring_case(s.substr(s.size() - suffix.size()), suffix);
}

// A host name that only this network or tailnet can resolve, which a site on the internet
// therefore cannot rebind to this host: a single label (a local or MagicDNS short name), a
// multicast DNS name (".local") or a MagicDNS name (".ts.net"), with an optional final dot.
bool local_network_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos) {
    return false;
  }
  // Digits and dots alone are an address, never a name.
  bool letter = false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    letter = letter || std::isalpha(u) != 0;
    if (std::isalnum(u) == 0 && c != '-' && c != '.' && c != '_') return false;
  }
  if (!letter) return false;
  return name.find('.') == std::string_view::npos || ends_with_ignoring_case(name, ".local") ||
         ends_with_ignoring_case(name, ".ts.net");
}

bool origin_matches(std::optional<std::string_view> origin, std::string_view host) {
  if (!origin) return true;
  const std::string expected = "http://" + std::string(host);
  return equal_ignoring_case(*origin, expected);
}

}  // namespace

fs::path client_dir(const std::optional<fs::path>& resources) {
  // Set (even empty) and valid UTF-8: used verbatim, whether or not it exists.
  if (const char* env = std::getenv("ORVANE_CLIENT_DIR"); env != nullptr && base::utf8_valid(env)) {
    return fs::path(env);
  }
  // The copy installed with the program, where there is one.
  if (resources) {
    std::error_code ec;
    const fs::path installed = *resources / "client-dist";
    (void)fs::status(installed, ec);
    if (!ec && fs::exists(installed, ec)) return installed;
  }
  return build_tree_client();
}

void check_client_dir(const fs::path& dir) {
  const auto served = modified_time(dir / "index.html");
  if (!served) {
    log::emit(log::Level::warn, kClientDistLog,
              "serving web client from " + path_for_log(dir) +
                  " \xE2\x80\x94 no index.html there, so every page will 404; build and stage "
                  "the client (`ORVANE_CLIENT_DIR=<built client> orvane`)");
    return;
  }
  log::emit(log::Level::info, kClientDistLog,
            "serving web client from " + path_for_log(dir) + " (built " + age_of(*served) + ")");
  const fs::path tree = build_tree_client();
  std::error_code e1, e2;
  const fs::path a = fs::canonical(tree, e1);
  const fs::path b = fs::canonical(dir, e2);
  if (!e1 && !e2 && a == b) return;
  const auto newer = modified_time(tree / "index.html");
  if (!newer) return;
  if (*newer > *served + 2) {
    log::emit(log::Level::warn, kClientDistLog,
              "this tree has a NEWER web client at " + path_for_log(tree) + " (" + age_of(*newer) +
                  ") than the one being served (" + age_of(*served) +
                  ") \xE2\x80\x94 the served copy is stale; set ORVANE_CLIENT_DIR or re-stage");
  }
}

std::string age_text(std::chrono::seconds age) {
  const long long s = age.count();
  if (s < 91) return "just now";
  if (s < 3600) return std::to_string(s / 60) + "m ago";
  if (s < 86400) return fmt::format("{}h{:02}m ago", s / 3600, (s % 3600) / 60);
  return std::to_string(s / 86400) + "d ago";
}

std::optional<fs::path> client_file_for(const fs::path& root, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path.front() != '/') return std::nullopt;
  // Percent-decoding; an encoded "/" or "\" or NUL is never a file name.
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size() || !is_hex(path[i + 1]) || !is_hex(path[i + 2])) {
        return std::nullopt;
      }
      c = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
      i += 2;
    } else if (c == '\\') {
      return std::nullopt;
    }
    decoded.push_back(c);
  }
  fs::path relative;
  std::size_t start = 1;
  while (start <= decoded.size()) {
    const auto slash = decoded.find('/', start);
    const std::string segment =
        decoded.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") relative /= segment;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::error_code ec;
  const fs::path base = fs::canonical(root.is_absolute() ? root : fs::current_path() / root, ec);
  if (ec) return std::nullopt;
  fs::path candidate = base / relative;
  if (fs::is_directory(candidate, ec)) candidate /= "index.html";
  const fs::path resolved = fs::canonical(candidate, ec);
  if (ec || !fs::is_regular_file(resolved, ec)) return std::nullopt;
  // Below the directory, links resolved: the first components must be the directory's.
  auto b = base.begin();
  auto r = resolved.begin();
  for (; b != base.end(); ++b, ++r) {
    if (r == resolved.end() || *r != *b) return std::nullopt;
  }
  return resolved;
}

bool same_site_request(std::string_view host, std::optional<std::string_view> origin,
                       std::string_view machine_name) {
  const auto [name, port] = split_host(host);
  if (!port.empty() && !all_digits(port)) return false;
  const bool known = is_ipv4_literal(name) || is_ipv6_literal(name) ||
                     equal_ignoring_case(name, "localhost") ||
                     (!machine_name.empty() && equal_ignoring_case(name, machine_name)) ||
                     local_network_name(name);
  if (!known) return false;
  return origin_matches(origin, host);
}

bool agent_request_allowed(std::string_view host, std::optional<std::string_view> origin,
                           std::uint16_t port) {
  const std::string p = std::to_string(port);
  if (host != "127.0.0.1:" + p && host != "localhost:" + p) return false;
  return origin_matches(origin, host);
}

std::uint16_t agent_port_for(std::optional<std::uint16_t> session_port) {
  if (!session_port) return 36401;
  return static_cast<std::uint16_t>(*session_port + 1);
}

std::string connection_json_text(std::string_view base_url) {
  return "{\n  \"url\": " + json::json_string(base_url) + "\n}";
}

namespace {

// Keeps a lock on a connection file's lock file for the life of the process: the system
// lets go of it when the process ends.
void hold_for_good(int fd) {
  static std::mutex mu;
  static std::vector<int> held;
  std::lock_guard lock(mu);
  held.push_back(fd);
}

}  // namespace

Result<bool> claim_connection_file(const std::filesystem::path& connection_file,
                                   std::string_view base_url) {
  ORVANE_TRY(base::ensure_dir(connection_file.parent_path()));
  const std::string lock_path = connection_file.string() + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("could not open " + lock_path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return fail("could not lock " + lock_path + ": " + std::strerror(err));
    }
    // Another running copy owns the file. A thread waits for its lock, which the system
    // lets go of when that copy ends however it ends, and then names this copy.
    std::thread waiter = base::spawn_named(
        "connection file", [fd, file = connection_file, url = std::string(base_url)] {
          int locked;
          while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
          }
          if (locked != 0) {
            ::close(fd);
            return;
          }
          hold_for_good(fd);
          auto written = base::write_file_atomically(file, connection_json_text(url));
          if (!written.ok()) {
            log::emit(log::Level::warn, kConnectionFileLog,
                      "could not write " + file.string() + ": " + written.error_text());
            return;
          }
          log::emit(log::Level::info, kConnectionFileLog,
                    "the copy of Orvane that owned " + file.string() +
                        " ended; it names this copy now");
        });
    waiter.detach();
    return false;
  }
  hold_for_good(fd);
  ORVANE_TRY(base::write_file_atomically(connection_file, connection_json_text(base_url)));
  return true;
}

}  // namespace orvane::server
