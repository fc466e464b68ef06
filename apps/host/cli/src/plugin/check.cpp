// The plugin check's report lines, its shared helpers and the command's frame.
#include "plugin/check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "orvane/base/text.hpp"
#include "orvane/plugin_api/manifest.hpp"

namespace orvane::cli::plugin {

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// ---- Report lines --------------------------------------------------------------------------

json::Value normalize_detail(const json::Value& detail) {
  if (detail.is_number_float()) {
    const double v = detail.get<double>();
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.007e15) {
      return json::Value(static_cast<std::int64_t>(v));
    }
    return detail;
  }
  if (detail.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& e : detail) out.push_back(normalize_detail(e));
    return out;
  }
  if (detail.is_object()) {
    json::Value out = json::Value::object();
    for (auto it = detail.begin(); it != detail.end(); ++it) out[it.key()] = normalize_detail(*it);
    return out;
  }
  return detail;
}

void CheckReport::line(std::string_view level, std::string_view subject, std::string message,
                       std::optional<json::Value> detail) {
  if (level == "error") failed = true;
  json::Value obj = json::Value::object();
  obj["level"] = std::string(level);
  obj["subject"] = std::string(subject);
  obj["message"] = std::move(message);
  if (detail) obj["detail"] = normalize_detail(*detail);
  if (echo) {
    out(json::write(obj) + "\n");
    flush_out();
  }
  lines.push_back(std::move(obj));
}

std::variant<std::string, std::string> read_file_bytes(const fs::path& path) {
  using Read = std::variant<std::string, std::string>;
  auto fail = [](std::string reason) { return Read(std::in_place_index<1>, std::move(reason)); };
  // Opened without blocking, so a FIFO or a device never holds the run; only a regular file
  // is read, and never more than the limit and one byte, even when it grows meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  const std::string too_large = "larger than the " +
                                std::to_string(kMaxItemFileBytes / (1024 * 1024)) +
                                " MiB a plugin file may hold";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxItemFileBytes) return fail(too_large);
  std::string bytes;
  char buf[65536];
  while (bytes.size() <= kMaxItemFileBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kMaxItemFileBytes) return fail(too_large);
  return Read(std::in_place_index<0>, std::move(bytes));
}

void write_frame_file(const std::optional<fs::path>& frames_dir, const std::string& name,
                      const std::string& png_bytes, std::string_view subject, CheckReport& report) {
  if (!frames_dir) return;
  const fs::path path = *frames_dir / name;
  const std::string file_text = path.string();
  auto fail = [&](const std::string& reason) {
    report.line("error", subject, "the frame couldn't be written",
                json::Value{{"file", file_text}, {"reason", reason}});
  };
  std::error_code ec;
  fs::create_directories(*frames_dir, ec);
  if (ec) return fail(ec.message());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < png_bytes.size()) {
    const ssize_t n = ::write(fd, png_bytes.data() + done, png_bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail(std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  report.line("info", subject, "wrote a frame", json::Value{{"file", file_text}});
}

static std::string text_member(const json::Value& v, std::string_view key) {
  const json::Value& m = json::member_or_null(v, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

bool check_item_file(const fs::path& plugin_folder, const json::Value& item,
                     std::string_view subject, CheckReport& report) {
  const std::string file = text_member(item, "file");
  auto read = read_file_bytes(plugin_folder / file);
  if (read.index() == 1) {
    report.line("error", subject, file + " couldn't be read",
                json::Value{{"reason", std::get<1>(read)}});
    return false;
  }
  return true;
}

std::string format_seconds(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", std::fabs(x));
  std::string t = buf;
  const bool zero = t == "0.000";
  std::string whole = t.substr(0, t.find('.'));
  std::string frac = t.substr(t.find('.') + 1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  std::string s = (x < 0 && !zero) ? "-" : "";
  s += grouped;
  if (!frac.empty()) s += "." + frac;
  return s;
}

std::string loop_message_jumps(double secs) {
  return "it doesn't close its own loop, so the picture jumps every " + format_seconds(secs) + "s";
}
std::string loop_message_still(double secs) {
  return "declares animated and a " + format_seconds(secs) + "s loop, but the picture never moves";
}
std::string loop_message_closes(double secs) {
  return "the picture closes its " + format_seconds(secs) + "s loop";
}
std::string loop_message_too_little(double secs) {
  return "moves too little over its " + format_seconds(secs) +
         "s loop to tell whether the wrap is seamless";
}

void uniforms_to_json(const std::vector<Uniform>& uniforms, json::Value& list) {
  for (const auto& u : uniforms) {
    json::Value o = json::Value::object();
    o["name"] = u.name;
    o["type"] = u.type;
    o["slot"] = u.slot;
    list.push_back(std::move(o));
  }
}

std::string note_key(const plugin_api::PluginNote& note) {
  return note.stage + " " + note.text;
}

std::vector<plugin_api::PluginNote> drop_seen_notes(
    const std::vector<plugin_api::PluginNote>& notes, const std::set<std::string>& seen) {
  std::vector<plugin_api::PluginNote> kept;
  for (const auto& n : notes) {
    if (!seen.contains(note_key(n))) kept.push_back(n);
  }
  return kept;
}

// ---- The command ---------------------------------------------------------------------------

fs::path normalize_dir(std::string_view text) {
  fs::path p{std::string(text)};
  if (!text.empty()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) p = cwd / p;
  }
  fs::path out = p.root_path();
  std::vector<fs::path> parts;
  for (const auto& part : p.relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (const auto& part : parts) out /= part;
  return out;
}

CheckOptions check_options(const std::vector<std::string>& args) {
  CheckOptions o;
  std::vector<std::string> positional;
  bool frames = false, all = false, loop = false, extremes = false;
  for (const auto& w : args) {
    if (w.size() < 2 || w.compare(0, 2, "--") != 0) {
      positional.push_back(w);
      continue;
    }
    if (w == "--frames") frames = true;
    if (w == "--all") all = true;
    if (w == "--loop") loop = true;
    if (w == "--extremes") extremes = true;
  }
  if (!positional.empty()) o.plugin_folder = normalize_dir(positional[0]);
  if (frames) {
    o.frames_dir =
        positional.size() >= 2 ? normalize_dir(positional[1]) : o.plugin_folder / "frames";
  }
  o.loop = all || loop;
  o.extremes = all || extremes;
  return o;
}

int parse_check_args(const std::vector<std::string>& args) {
  const CheckOptions o = check_options(args);
  CheckReport report;
  report.echo = true;
  plugin_check_main(o.plugin_folder, o.frames_dir, o.loop, o.extremes, report);
  return report.failed ? 1 : 0;
}

static std::string api_text(double api) {
  if (api == std::floor(api) && std::fabs(api) < 1e15) {
    return std::to_string(static_cast<long long>(api));
  }
  return json::format_float(api);
}

void plugin_check_main(const fs::path& plugin_folder, const std::optional<fs::path>& frames_dir,
                       bool loop, bool extremes, CheckReport& report) {
  const std::string dir_text = base::utf8_lossy(plugin_folder.string());
  const std::string folder_name = base::utf8_lossy(plugin_folder.filename().string());
  // The program's own limits: a manifest that leads out of the folder or is larger than
  // the program reads is refused before anything of it is read.
  auto text = plugin_api::read_manifest_text(plugin_folder);
  if (!text.ok() && !text.error().is(ErrorKind::not_found)) {
    report.line("error", "manifest", folder_name + "/manifest.json: " + text.error_text(),
                json::Value{{"dir", dir_text}});
    return;
  }
  if (!text.ok() || !base::utf8_valid(*text)) {
    report.line("error", "manifest", "no manifest.json here", json::Value{{"dir", dir_text}});
    return;
  }
  auto checked = validate_manifest(*text, folder_name);
  if (auto* problems = std::get_if<Problems>(&checked)) {
    std::size_t i = 0;
    for (const auto& p : *problems) {
      std::string message = folder_name + "/manifest.json";
      if (!p.path.empty()) message += " `" + p.path + "`";
      message += ": " + p.message;
      report.line("error", "manifest", message, json::Value{{"path", p.path}, {"index", i}});
      ++i;
    }
    return;
  }
  const CheckedManifest& m = std::get<CheckedManifest>(checked);
  report.line("info", "manifest", m.name + " \xC2\xB7 api " + api_text(m.api) + ", " + m.license,
              json::Value{{"id", m.id}, {"dir", dir_text}});

  std::vector<std::pair<std::string, std::string>> refs;
  if (m.icon) refs.emplace_back("icon", *m.icon);
  if (m.readme) refs.emplace_back("readme", *m.readme);
  for (const auto& a : m.assets) refs.emplace_back("assets." + a.name + ".file", a.file);
  std::size_t total = 0;
  for (std::string_view kind : kProvidedKinds) {
    const auto* items = m.items(kind);
    if (!items) continue;
    total += items->size();
    for (const auto& item : *items) {
      refs.emplace_back("provides." + std::string(kind) + "[" + text_member(item, "id") + "].file",
                        text_member(item, "file"));
    }
  }
  for (const auto& [label, file] : refs) {
    std::error_code ec;
    const auto st = fs::status(plugin_folder / file, ec);
    if (ec || !fs::exists(st)) {
      report.line("error", "manifest", label + ": " + file + " isn't there");
    } else if (!fs::is_regular_file(st)) {
      report.line("error", "manifest", label + ": " + file + " isn't a file");
    }
  }

  if (const auto* themes = m.items("codeThemes")) {
    check_code_themes(plugin_folder, m.id, *themes, report);
  }
  check_framing_kinds(plugin_folder, m, frames_dir, loop, extremes, report);
  check_cursors(plugin_folder, m, frames_dir, report);

  if (!report.failed) {
    report.line("ok", "plugin",
                total == 1 ? "1 renderable, loadable"
                           : std::to_string(total) + " renderables, all loadable");
  } else {
    report.line("error", "plugin", "not loadable as it stands");
  }
}

}  // namespace orvane::cli::plugin
