#include "cli.hpp"

#include <cstdio>
#include <cstdlib>

#include "orvane/base/fs.hpp"
#include "orvane/base/text.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/json/value.hpp"
#include "platform/folders/folders.hpp"
#include "skills.hpp"
#include "version.hpp"

namespace orvane::cli {

namespace {

constexpr std::string_view kUsageRest = R"TEXT(
USAGE:
    orvane <command>

COMMANDS:
    watch [--name <name>]   Stream capture events the operator sends from the app.
                            The name labels the app's "Send to <name>" button.
                            Prints one CAPTURE line per hand-off; exits after
                            30 idle minutes.
    poll [--name <name>]    Polling sibling of watch, for agents without a live
                            subscription. With no argument, opens a session and
                            prints its id (CVCVC-CCVCVC). Poll it with
                            `orvane poll <session-id>` to print the CAPTURE lines
                            queued since the last poll; `orvane poll stop
                            [<session-id>]` retires it. Idle-expires after 30 min.
    send <path> --to <device> Offer a file to a connected device. It moves only
                            once the person holding the device accepts, under
                            the same consent as the app's Send file. `orvane
                            send` alone lists the devices a file may go to.
    mcp-bridge [--name <label>] [<url>]
                            stdio<->HTTP MCP bridge for coding agents: proxies
                            MCP to the app's loopback server and handles its
                            OAuth flow (browser consent on first use). The label
                            names the agent in the app's Authorized apps list.
    cloud login|logout|status
                            Sign this machine in to Orvane Cloud (opens the
                            browser to approve, stores an API key locally).
                            Works without the desktop app running.
    cloud upload <file>     Upload a file to Orvane Cloud and print its stable
                            URL on stdout (public tier). Requires `cloud login`.
    cloud files             List the files stored in your Orvane Cloud account.
    plugin check <dir>      Validate a plugin directory and report what it
                            provides: one JSON object per line, non-zero exit if
                            anything is wrong. Needs no running app, so it can be
                            the loop an author works in.
    plugin path             Print the folder installed plugins live in, creating
                            it if needed: `cp -R ./my-plugin "$(orvane plugin
                            path)"` installs one. Needs no running app.
    skill list|files|read|install|remove
                            The Orvane skills: what a capture holds, and how to
                            write a plugin. `install` writes them where Claude
                            Code reads them (~/.claude/skills, or --dir <path>);
                            `read` prints a page instead, for a session that
                            wants it once. Needs no running app.

OPTIONS:
    -h, --help       Print this help
    -V, --version    Print the version

Except for `cloud`, `plugin` and `skill`, the Orvane desktop app must be running;
this CLI is a client to it.
)TEXT";

// An IPv4 address in dotted-decimal form: four numbers from 0 to 255.
std::optional<int> ipv4_first(std::string_view host) {
  int parts = 0;
  int first = -1;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && i - start < 3) {
      value = value * 10 + (host[i] - '0');
      ++i;
    }
    if (i == start || value > 255) return std::nullopt;
    if (i - start > 1 && host[start] == '0') return std::nullopt;
    if (parts == 0) first = value;
    ++parts;
    if (i == host.size()) break;
    if (host[i] != '.' || parts == 4) return std::nullopt;
    ++i;
  }
  if (parts != 4) return std::nullopt;
  return first;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the text is an IPv6 address equal to ::1 in any written form.
bool ipv6_loopback(std::string_view host) {
  std::vector<std::string_view> groups;
  std::size_t gap = std::string_view::npos;
  if (host.find("::") != std::string_view::npos) {
    gap = host.find("::");
    if (host.find("::", gap + 1) != std::string_view::npos) return false;
  }
  auto split = [](std::string_view part, std::vector<std::string_view>& into) {
    if (part.empty()) return true;
    std::size_t from = 0;
    while (true) {
      auto colon = part.find(':', from);
      auto g = part.substr(from, colon == std::string_view::npos ? part.npos : colon - from);
      if (g.empty() || g.size() > 4) return false;
      for (char c : g) {
        if (hex_value(c) < 0) return false;
      }
      into.push_back(g);
      if (colon == std::string_view::npos) return true;
      from = colon + 1;
    }
  };
  std::vector<std::string_view> head, tail;
  if (gap == std::string_view::npos) {
    if (!split(host, head) || head.size() != 8) return false;
  } else {
    if (!split(host.substr(0, gap), head) || !split(host.substr(gap + 2), tail)) return false;
    if (head.size() + tail.size() > 7) return false;
  }
  std::vector<unsigned> values(8, 0);
  for (std::size_t i = 0; i < head.size(); ++i) {
    values[i] = static_cast<unsigned>(std::strtoul(std::string(head[i]).c_str(), nullptr, 16));
  }
  for (std::size_t i = 0; i < tail.size(); ++i) {
    values[8 - tail.size() + i] =
        static_cast<unsigned>(std::strtoul(std::string(tail[i]).c_str(), nullptr, 16));
  }
  for (int i = 0; i < 7; ++i) {
    if (values[i] != 0) return false;
  }
  return values[7] == 1;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the UTF-8 sequence that ends the text when it is white space, else 0.
std::size_t trailing_space(std::string_view t) {
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    auto tail = t.substr(t.size() - n);
    if (n > 1 && (static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) continue;
    auto points = base::utf8_code_points(tail);
    if (points && points->size() == 1) return unicode_space((*points)[0]) ? n : 0;
  }
  return 0;
}

std::size_t leading_space(std::string_view t) {
  for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
    auto points = base::utf8_code_points(t.substr(0, n));
    if (points && points->size() == 1) return unicode_space((*points)[0]) ? n : 0;
  }
  return 0;
}

}  // namespace

const std::string_view kPluginHelp = R"TEXT(orvane plugin: work with Orvane plugins.

  orvane plugin check <dir>   Validate a plugin directory and report what it provides.
  orvane plugin path          Print the folder installed plugins live in.

`check` needs no running app. It prints one JSON object per line and exits non-zero
if anything is wrong, so it can be the loop an author (or an agent) works in.
  --frames [dir]   also write a PNG of every frame, ground, surface and cursor
                   (into <plugin>/frames without a folder)
  --loop           render a looping layer across its wrap and say whether it jumps
  --extremes       render every layer with each slider at both ends
  --all            --loop and --extremes

`path` prints one line and creates the folder if it is not there yet, so installing a
plugin is `cp -R ./my-plugin "$(orvane plugin path)"`. The app re-reads the folder
whenever it next needs a plugin; a surface already open has Rescan in Settings → Plugins.

)TEXT";

const std::string_view kSkillHelp =
    R"TEXT(orvane skill: the Orvane skills. Install them, or read them where they are.

  orvane skill list                    What ships, and what is installed.
  orvane skill files [<name>…]         The pages each skill carries, and how big they are.
  orvane skill read <name> [<file>]    Print one page. Defaults to the skill's SKILL.md.
  orvane skill install [<name>…]       Install or update. No name installs every skill.
  orvane skill remove <name>           Remove one.

Skills go to ~/.claude/skills/<name>, which is where Claude Code reads them from. `--dir
<path>` writes somewhere else instead: `--dir .claude/skills` keeps a copy in a repository,
where it is checked in and everyone working there has it.

Installing rewrites the files, so it is also the update. Needs no running app.

`read` prints a page rather than installing anything, for a session that wants the
contract once without a folder appearing in anyone's home directory:

  orvane skill read orvane-plugin              the router
  orvane skill read orvane-plugin MANIFEST.md  one of the pages it points at

)TEXT";

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void flush_out() {
  std::fflush(stdout);
}

std::string debug_quote(std::string_view text) {
  return json::debug_quoted(text);
}

std::string joined(const Words& words, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) s += ' ';
    s += words[i];
  }
  return s;
}

std::string_view trim_end(std::string_view text) {
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_end(text);
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  return text;
}

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text);
  std::size_t chars = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++chars;
  }
  if (chars < width) s.append(width - chars, ' ');
  return s;
}

void print_usage() {
  out(std::string("orvane_cli ") + kVersion +
      ": command-line companion to the Orvane desktop app\n");
  out(kUsageRest);
  flush_out();
}

std::optional<std::filesystem::path> app_data_dir() {
  auto folders = platform::user_folders();
  if (!folders.ok()) return std::nullopt;
  return folders->data;
}

std::optional<std::string> read_connection_file() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  auto bytes = base::read_file(*dir / "mcp" / "connection.json");
  if (!bytes.ok()) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  const auto& url = json::member_or_null(*value, "url");
  if (!url.is_string()) return std::nullopt;
  const auto& text = url.get_ref<const std::string&>();
  if (is_loopback_url(text)) return text;
  err("orvane: ignoring non-loopback url " + debug_quote(text) +
      " in connection.json. The Orvane app only serves on 127.0.0.1.\n");
  return std::nullopt;
}

bool is_loopback_url(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view rest = url.substr(start);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? authority.npos : close - 1);
  } else {
    auto colon = authority.rfind(':');
    host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
  }
  if (host == "localhost") return true;
  if (auto first = ipv4_first(host)) return *first == 127;
  return ipv6_loopback(host);
}

std::string encode_query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      s += static_cast<char>(c);
    } else {
      s += '%';
      s += kHex[c >> 4];
      s += kHex[c & 15];
    }
  }
  return s;
}

int cli_main(const Words& words) {
  if (words.empty()) {
    print_usage();
    return 0;
  }
  const std::string& first = words[0];
  if (words.size() == 1 && (first == "-h" || first == "--help" || first == "help")) {
    print_usage();
    return 0;
  }
  if (words.size() == 1 && (first == "-V" || first == "--version" || first == "version")) {
    out(std::string("orvane_cli ") + kVersion + "\n");
    flush_out();
    return 0;
  }
  const Words rest(words.begin() + 1, words.end());
  if (first == "watch") return watch_main(rest);
  if (first == "poll") return poll_main(rest);
  if (first == "send") return send_main(rest);
  if (first == "mcp-bridge") return bridge_main(rest);
  if (first == "cloud") return cloud_main(rest);
  if (first == "plugin") return plugin_main(rest);
  if (first == "skill") return skill_main(rest);
  err("orvane: unknown command: " + joined(words) + "\n\n");
  print_usage();
  return 1;
}

}  // namespace orvane::cli
