#include "terminals/tmux.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "access/terminal.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"

namespace orvane::terminals {

namespace pty = platform::pty;

namespace {

constexpr std::string_view kTmuxLog = "orvane::tmux";

// How long one run of tmux (or of the login shell that looks for it) may take before it is
// killed and counts as failed.
constexpr auto kTmuxRunLimit = std::chrono::seconds(10);

pty::Deadline tmux_deadline() {
  return std::chrono::steady_clock::now() + kTmuxRunLimit;
}

enum class ProbeState : std::uint8_t { not_probed, unavailable, available };
struct ProbeCache {
  std::mutex mu;
  ProbeState state = ProbeState::not_probed;
  TmuxHost host;
};
ProbeCache& probe_cache() {
  static ProbeCache cache;
  return cache;
}

bool is_space(char32_t c) {
  return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim(std::string_view text) {
  auto cps = base::utf8_code_points(base::utf8_lossy(text)).value_or(std::u32string());
  std::size_t b = 0, e = cps.size();
  while (b < e && is_space(cps[b])) ++b;
  while (e > b && is_space(cps[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) out += base::utf8_of(cps[i]);
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view t, bool allow_plus) {
  if (allow_plus && !t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

Result<pty::Captured> run_tmux(const TmuxHost& host, const std::vector<std::string>& args) {
  auto c = tmux_command(host);
  c.args.insert(c.args.end(), args.begin(), args.end());
  return pty::run_captured(c, tmux_deadline());
}

std::string uuid_hex() {
  std::string u = base::uuid_v4();
  u.erase(std::remove(u.begin(), u.end(), '-'), u.end());
  return u;
}

// A line made only of white space and escape sequences.
bool blank_line(std::string_view line) {
  auto cps = base::utf8_code_points(base::utf8_lossy(line)).value_or(std::u32string());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == 0x1B) {
      i += 1;  // the character after ESC
      while (i + 1 < cps.size() && !(cps[i + 1] >= 0x40 && cps[i + 1] <= 0x7E)) ++i;
      if (i + 1 < cps.size()) ++i;
      continue;
    }
    if (!is_space(cps[i])) return false;
  }
  return true;
}

bool server_went_away(std::string_view err) {
  return err.find("server exited unexpectedly") != std::string_view::npos ||
         err.find("lost server") != std::string_view::npos;
}

}  // namespace

bool TmuxHost::ignore_size_capable() const {
  return version && (version->first > 3 || (version->first == 3 && version->second >= 2));
}

std::vector<std::string> output_lines(std::string_view text) {
  const std::string s = base::utf8_lossy(text);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    auto end = s.find('\n', start);
    std::string line = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_tmux_version(std::string_view text) {
  const auto first = text.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t end = first;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
  const std::string_view run = text.substr(first, end - first);
  const auto dot = run.find('.');
  const auto major = parse_u32(run.substr(0, dot), false);
  if (!major) return std::nullopt;
  std::uint32_t minor = 0;
  if (dot != std::string_view::npos) {
    auto rest = run.substr(dot + 1);
    rest = rest.substr(0, rest.find('.'));
    minor = parse_u32(rest, false).value_or(0);
  }
  return std::make_pair(*major, minor);
}

std::optional<TmuxHost> probe_tmux() {
  auto& cache = probe_cache();
  std::lock_guard lock(cache.mu);
  if (cache.state != ProbeState::not_probed) {
    if (cache.state == ProbeState::available) return cache.host;
    return std::nullopt;
  }
  pty::Command script;
  script.program = "/bin/sh";
  script.args = {"-lc", "command -v tmux; printf '%s\\n' \"${TMUX_TMPDIR-}\"; printf '%s\\n' \"${HOME-}\""};
  auto out = pty::run_captured(script, tmux_deadline());
  const auto lines =
      out && !out->past_deadline ? output_lines(out->out) : std::vector<std::string>{};
  const std::string path = lines.empty() ? std::string() : trim(lines[0]);
  if (path.empty()) {
    cache.state = ProbeState::unavailable;
    return std::nullopt;
  }
  TmuxHost host;
  host.tmux = path;
  if (lines.size() > 1 && !trim(lines[1]).empty()) host.tmpdir = trim(lines[1]);
  if (lines.size() > 2 && !trim(lines[2]).empty()) host.home = trim(lines[2]);
  if (auto v = run_tmux(host, {"-V"})) host.version = parse_tmux_version(v->out);
  log::emit(log::Level::info, kTmuxLog, "tmux is available",
            {{"path", host.tmux},
             {"version", host.version ? std::to_string(host.version->first) + "." + std::to_string(host.version->second)
                                      : std::string("unknown")}});
  cache.state = ProbeState::available;
  cache.host = host;
  return host;
}

bool tmux_probed() {
  auto& cache = probe_cache();
  std::lock_guard lock(cache.mu);
  return cache.state != ProbeState::not_probed;
}

void reset_tmux_probe() {
  auto& cache = probe_cache();
  std::lock_guard lock(cache.mu);
  cache.state = ProbeState::not_probed;
}

bool tmux_available() { return probe_tmux().has_value(); }

pty::Command tmux_command(const TmuxHost& host) {
  pty::Command c;
  c.program = host.tmux;
  if (host.tmpdir) c.set_env("TMUX_TMPDIR", *host.tmpdir);
  c.unset_env("TMUX");
  return c;
}

std::string exact_target(std::string_view name) { return "=" + std::string(name); }
std::string exact_pane_target(std::string_view name) { return "=" + std::string(name) + ":"; }

Status tmux_new_session(const std::string& name, const std::string& directory, const std::vector<std::string>& shell) {
  auto host = probe_tmux();
  if (!host) return fail(ErrorKind::unavailable, "tmux is not installed on this computer");
  std::vector<std::string> args{"new-session", "-d", "-s", name, "-c", directory};
  // A shell of its own is given as separate words, which tmux runs without a shell line.
  if (!shell.empty()) {
    args.push_back("--");
    args.insert(args.end(), shell.begin(), shell.end());
    if (shell.size() == 1) args.push_back("-l");
  }
  const std::string t = exact_pane_target(name);
  for (auto opt : {std::vector<std::string>{"status", "off"}, {"set-titles", "on"}, {"set-titles-string", "#{pane_title}"}}) {
    args.insert(args.end(), {";", "set-option", "-t", t, opt[0], opt[1]});
  }
  // A server whose last session has just ended is on its way out: a client that reached it
  // then is told so, and the next one starts a server of its own.
  auto r = run_tmux(*host, args);
  for (int again = 0; again < 3 && r && !r->success() && server_went_away(r->err); ++again) {
    r = run_tmux(*host, args);
  }
  if (!r) return r.error();
  if (!r->success()) return fail("tmux could not create a session: " + trim(r->err));
  auto has = run_tmux(*host, {"has-session", "-t", exact_target(name)});
  if (!has || !has->success()) return fail("the tmux session went away as it was created");
  return {};
}

std::vector<TmuxSession> parse_session_list(std::string_view text) {
  std::vector<TmuxSession> out;
  for (const auto& line : output_lines(text)) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
      auto bar = line.find('|', start);
      pieces.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    TmuxSession s;
    s.name = trim(pieces[0]);
    if (s.name.empty()) continue;
    s.attached = pieces.size() > 1 && trim(pieces[1]) != "0";
    s.windows = pieces.size() > 2 ? parse_u32(trim(pieces[2]), true).value_or(1) : 1;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> tmux_list_args() {
  return {"list-sessions", "-F", "#{session_name}|#{session_attached}|#{session_windows}"};
}

std::vector<TmuxSession> tmux_list_sessions() {
  auto host = probe_tmux();
  if (!host) return {};
  auto r = run_tmux(*host, tmux_list_args());
  if (!r || !r->success()) return {};
  return parse_session_list(r->out);
}

void kill_tmux_session(const std::string& name) {
  auto host = probe_tmux();
  if (!host) return;
  auto r = run_tmux(*host, {"kill-session", "-t", exact_target(name)});
  if (r && !r->success()) {
    log::emit(log::Level::debug, kTmuxLog, "tmux session was already gone", {{"session", name}, {"stderr", trim(r->err)}});
  }
}

std::string choose_session_name_among(std::string_view label, const std::vector<std::string>& taken) {
  std::string slug;
  for (unsigned char c : std::string(label)) {
    if (c >= '0' && c <= '9') {
      slug += static_cast<char>(c);
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      slug += static_cast<char>(c | 0x20);
    } else if ((c & 0xC0) == 0x80) {
      continue;  // the rest of a character already counted
    } else if (slug.empty() || slug.back() != '-') {
      slug += '-';
    }
  }
  while (!slug.empty() && slug.front() == '-') slug.erase(0, 1);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() > 24) slug.resize(24);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "device";
  const std::string base = "orvane-" + slug;
  auto is_taken = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
  if (!is_taken(base)) return base;
  for (int i = 2; i <= 64; ++i) {
    std::string n = base + "-" + std::to_string(i);
    if (!is_taken(n)) return n;
  }
  return base + "-" + uuid_hex();
}

std::string choose_tmux_session_name(std::string_view label) {
  std::vector<std::string> taken;
  for (auto& s : tmux_list_sessions()) taken.push_back(s.name);
  return choose_session_name_among(label, taken);
}

std::optional<std::string> tmux_session_of_tty(std::string_view tty) {
  auto host = probe_tmux();
  if (!host) return std::nullopt;
  auto r = run_tmux(*host, {"list-clients", "-F", "#{client_tty}|#{client_session}"});
  if (!r || !r->success()) return std::nullopt;
  auto normal = [](std::string_view text) {
    std::string n = std::filesystem::path(std::string(text)).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
  };
  const std::string want = normal(tty);
  for (const auto& line : output_lines(r->out)) {
    const auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    if (normal(trim(line.substr(0, bar))) == want) return trim(line.substr(bar + 1));
  }
  return std::nullopt;
}

std::map<std::string, PaneSnapshot> parse_snapshot(std::string_view out, std::string_view marker,
                                                   const std::vector<std::string>& names) {
  std::map<std::string, PaneSnapshot> result;
  std::optional<std::string> current;
  const std::string prefix = std::string(marker) + "|";
  for (const auto& line : output_lines(out)) {
    if (line.compare(0, prefix.size(), prefix) == 0) {
      const auto rest = line.substr(prefix.size());
      const auto bar = rest.find('|');
      if (bar != std::string::npos) {
        const auto index = parse_u32(rest.substr(0, bar), true);
        if (index && *index < names.size()) {
          // tmux still prints the line for a session it cannot find, with no session
          // name: only a line that names the session asked for announces it.
          const auto& name = names[*index];
          const std::string named = rest.substr(bar + 1);
          if (named.compare(0, name.size() + 1, name + "|") == 0) {
            result[name] = PaneSnapshot{trim(named.substr(name.size() + 1)), {}};
            current = name;
          } else {
            current.reset();
          }
          continue;
        }
      }
    }
    if (current) result[*current].lines.push_back(line);
  }
  for (auto& [name, snap] : result) {
    while (!snap.lines.empty() && blank_line(snap.lines.back())) snap.lines.pop_back();
  }
  return result;
}

std::map<std::string, PaneSnapshot> snapshot_tmux_sessions(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  auto host = probe_tmux();
  if (!host) return {};
  const std::string marker = "orvane-" + uuid_hex();
  std::vector<std::string> args;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) args.push_back(";");
    const std::string t = exact_pane_target(names[i]);
    args.insert(args.end(), {"display-message", "-p", "-t", t, marker + "|" + std::to_string(i) + "|#{session_name}|#{pane_current_command}",
                             ";", "capture-pane", "-pe", "-t", t});
  }
  auto r = run_tmux(*host, args);
  if (!r) return {};
  if (!r->success()) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ",") + n;
    log::emit(log::Level::debug, kTmuxLog, "tmux would not answer about every session",
              {{"stderr", trim(r->err)}, {"names", list}});
  }
  return parse_snapshot(r->out, marker, names);
}

std::vector<std::string> tmux_attach_args(const TmuxHost& host, const std::string& name) {
  std::vector<std::string> a{"attach-session"};
  if (host.ignore_size_capable()) a.insert(a.end(), {"-f", "ignore-size"});
  a.insert(a.end(), {"-t", exact_target(name)});
  return a;
}

std::string shell_quote(std::string_view text) { return base::shell_single_quoted(text); }

std::string tmux_attach_command_line(const std::string& name) {
  auto host = probe_tmux();
  std::string line = "tmux attach -t " + shell_quote(exact_target(name));
  if (host && host->ignore_size_capable()) line += " -f ignore-size";
  return line;
}

std::optional<PtyAttach> tmux_pty_attach_command(const std::string& name) {
  auto host = probe_tmux();
  if (!host) return std::nullopt;
  PtyAttach a;
  a.command = tmux_command(*host);
  a.command.args = tmux_attach_args(*host, name);
  return a;
}

Status open_join_window(const std::string& name, const std::optional<std::string>& app) {
  auto host = probe_tmux();
  if (!host) return fail(ErrorKind::unavailable, "tmux is not installed on this computer");
  std::string program;
  std::error_code ec;
  if (app && std::filesystem::is_regular_file(*app, ec)) {
    program = *app;
  } else {
    const char* path = std::getenv("PATH");
    auto found = access::list_join_apps(path != nullptr ? path : "");
    if (found.empty()) return fail(ErrorKind::unavailable, "open a terminal window: no terminal application is installed");
    program = found.front().path;
  }
  std::vector<std::string> argv = access::join_argv(program, exact_target(name));
  // argv: the application, "-e" (or "--"), then "tmux attach-session -t =name": the tmux
  // word becomes the probed program, the attach arguments this tmux takes.
  std::vector<std::string> attach{host->tmux};
  for (auto& a : tmux_attach_args(*host, name)) attach.push_back(a);
  argv.resize(2);
  argv.insert(argv.end(), attach.begin(), attach.end());
  // A fixed launcher line: the window runs on its own, nothing waits for it.
  pty::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", "\"$@\" </dev/null >/dev/null 2>&1 &", "orvane"};
  c.args.insert(c.args.end(), argv.begin(), argv.end());
  if (host->tmpdir) c.set_env("TMUX_TMPDIR", *host->tmpdir);
  c.unset_env("TMUX");
  auto r = pty::run_captured(c, tmux_deadline());
  if (!r) return fail("open a terminal window: " + r.error().text());
  if (!r->success()) return fail("open a terminal window: " + trim(r->err));
  return {};
}

std::optional<std::string> busy_command(std::string_view command) {
  const std::string t = trim(command);
  static constexpr std::string_view kShells[] = {"sh",   "nu",   "zsh",  "ksh",  "csh",   "bash",
                                                 "fish", "dash", "mksh", "tcsh", "xonsh", "elvish"};
  if (t.empty() || std::find(std::begin(kShells), std::end(kShells), t) != std::end(kShells)) return std::nullopt;
  return t;
}

}  // namespace orvane::terminals
