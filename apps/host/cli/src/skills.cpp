// The skill pages command and the plugin command: neither needs the desktop program.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>
#include <variant>

#include "cli.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/text.hpp"
#include "orvane/skill_pages/pages.hpp"
#include "plugin/check.hpp"
#include "skills.hpp"

namespace orvane::cli {

namespace fs = std::filesystem;

namespace {

struct Skill {
  std::string_view name;
  std::string_view description;
  std::span<const skill_pages::Page> pages;
};

const std::vector<Skill>& skills() {
  static const std::vector<Skill> table = {
      {"orvane", "capture file formats, the MCP capture tools, the live capture watch",
       skill_pages::orvane_pages()},
      {"orvane-plugin",
       "writing a plugin: the manifest, the five kinds, the shader tier, the check loop",
       skill_pages::plugin_pages()},
  };
  return table;
}

std::string skill_names() {
  std::string s;
  for (const auto& skill : skills()) {
    if (!s.empty()) s += ", ";
    s += skill.name;
  }
  return s;
}

struct SkillArgs {
  std::optional<std::string> dir;
  Words names;
};

// Options of list, install and remove; a message when they cannot be read.
std::variant<SkillArgs, std::string> parse_skill_args(const Words& words) {
  SkillArgs args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--dir") {
      if (i + 1 >= words.size()) return std::string("--dir needs a path");
      args.dir = words[++i];
    } else if (w.rfind("--dir=", 0) == 0) {
      args.dir = w.substr(6);
    } else if (!w.empty() && w[0] == '-') {
      return "unknown option " + w;
    } else {
      args.names.push_back(w);
    }
  }
  return args;
}

std::variant<fs::path, std::string> skills_dir(const std::optional<std::string>& dir) {
  if (dir) return fs::path(*dir);
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr || *home == '\0') {
    return std::string("no home directory, so pass --dir <path>");
  }
  return fs::path(home) / ".claude" / "skills";
}

std::variant<std::vector<const Skill*>, std::string> find_skills(const Words& names) {
  std::vector<const Skill*> found;
  for (const auto& name : names) {
    const Skill* match = nullptr;
    for (const auto& skill : skills()) {
      if (skill.name == name) match = &skill;
    }
    if (match == nullptr) {
      return "no skill called \"" + name + "\". This build ships: " + skill_names();
    }
    found.push_back(match);
  }
  return found;
}

std::string version_or_mark(std::string_view text) {
  auto v = read_skill_version(text);
  return v ? std::string(*v) : std::string("?");
}

int skill_list(const Words& words) {
  auto parsed = parse_skill_args(words);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    err("orvane skill list: " + *message + "\n");
    return 1;
  }
  auto& args = std::get<SkillArgs>(parsed);
  if (!args.names.empty()) {
    err("usage: orvane skill list [--dir <path>]\n");
    return 1;
  }
  auto dir = skills_dir(args.dir);
  if (auto* message = std::get_if<std::string>(&dir)) {
    err("orvane skill: " + *message + "\n");
    return 1;
  }
  const fs::path& folder = std::get<fs::path>(dir);
  for (const auto& skill : skills()) {
    std::string status = "not installed";
    auto installed = base::read_file(folder / skill.name / skill.pages[0].name);
    if (installed.ok() && base::utf8_valid(*installed)) {
      status = "installed " + version_or_mark(*installed);
    }
    out(padded(skill.name, 14) + " ships " + padded(version_or_mark(skill.pages[0].text), 8) + " " +
        status + "\n");
    out(std::string(15, ' ') + std::string(skill.description) + "\n");
  }
  out("into " + folder.string() + "\n");
  flush_out();
  return 0;
}

int skill_files(const Words& words) {
  for (const auto& w : words) {
    if (!w.empty() && w[0] == '-') {
      err("orvane skill files: unknown option " + w + "\n");
      return 1;
    }
  }
  std::vector<const Skill*> chosen;
  if (words.empty()) {
    for (const auto& skill : skills()) chosen.push_back(&skill);
  } else {
    auto found = find_skills(words);
    if (auto* message = std::get_if<std::string>(&found)) {
      err("orvane skill files: " + *message + "\n");
      return 1;
    }
    chosen = std::get<std::vector<const Skill*>>(found);
  }
  for (const auto* skill : chosen) {
    for (const auto& page : skill->pages) {
      out(padded(std::string(skill->name) + "/" + std::string(page.name), 28) + " " +
          std::to_string(page.text.size()) + " bytes\n");
    }
  }
  flush_out();
  return 0;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int skill_read(const Words& words) {
  std::string name;
  std::optional<std::string> page_name;
  if (words.size() == 1) {
    auto slash = words[0].find('/');
    if (slash != std::string::npos) {
      name = words[0].substr(0, slash);
      page_name = words[0].substr(slash + 1);
    } else {
      name = words[0];
    }
  } else if (words.size() == 2) {
    name = words[0];
    page_name = words[1];
  } else {
    err("usage: orvane skill read <name> [<file>]\n");
    return 1;
  }
  const Skill* skill = nullptr;
  for (const auto& s : skills()) {
    if (s.name == name) skill = &s;
  }
  if (skill == nullptr) {
    err("orvane skill read: no skill called \"" + name + "\". This build ships: " + skill_names() +
        "\n");
    return 1;
  }
  const skill_pages::Page* page = nullptr;
  if (!page_name) {
    if (skill->pages.empty()) {
      err("orvane skill read: " + name + " carries no pages\n");
      return 1;
    }
    page = &skill->pages[0];
  } else {
    for (const auto& p : skill->pages) {
      if (page == nullptr && same_ignoring_ascii_case(p.name, *page_name)) page = &p;
    }
    if (page == nullptr) {
      std::string carried;
      for (const auto& p : skill->pages) {
        if (!carried.empty()) carried += ", ";
        carried += p.name;
      }
      err("orvane skill read: " + name + " has no \"" + *page_name + "\". It carries: " + carried +
          "\n");
      return 1;
    }
  }
  out(page->text);
  flush_out();
  return 0;
}

int skill_install(const Words& words) {
  auto parsed = parse_skill_args(words);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    err("orvane skill install: " + *message + "\n");
    return 1;
  }
  auto& args = std::get<SkillArgs>(parsed);
  auto dir = skills_dir(args.dir);
  if (auto* message = std::get_if<std::string>(&dir)) {
    err("orvane skill install: " + *message + "\n");
    return 1;
  }
  std::vector<const Skill*> chosen;
  if (args.names.empty()) {
    for (const auto& skill : skills()) chosen.push_back(&skill);
  } else {
    auto found = find_skills(args.names);
    if (auto* message = std::get_if<std::string>(&found)) {
      err("orvane skill install: " + *message + "\n");
      return 1;
    }
    chosen = std::get<std::vector<const Skill*>>(found);
  }
  for (const auto* skill : chosen) {
    const fs::path folder = std::get<fs::path>(dir) / skill->name;
    auto failed = [&](const std::string& why) {
      err("orvane skill install: " + std::string(skill->name) + " could not be written: " + why +
          "\n");
      return 1;
    };
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failed(ec.message());
    for (const auto& page : skill->pages) {
      const fs::path target = folder / page.name;
      const fs::path temporary = folder / fs::path(page.name).replace_extension("tmp-orvane");
      {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(page.text.data(), static_cast<std::streamsize>(page.text.size()));
        file.close();
        if (!file) {
          std::error_code remove_ec;
          fs::remove(temporary, remove_ec);
          return failed(std::error_code(errno ? errno : EIO, std::generic_category()).message());
        }
      }
      fs::rename(temporary, target, ec);
      if (ec) {
        std::error_code remove_ec;
        fs::remove(temporary, remove_ec);
        return failed(ec.message());
      }
    }
    out("installed " + std::string(skill->name) + " " + version_or_mark(skill->pages[0].text) +
        " \u2192 " + folder.string() + "\n");
    flush_out();
  }
  return 0;
}

int skill_remove(const Words& words) {
  auto parsed = parse_skill_args(words);
  if (auto* message = std::get_if<std::string>(&parsed)) {
    err("orvane skill remove: " + *message + "\n");
    return 1;
  }
  auto& args = std::get<SkillArgs>(parsed);
  if (args.names.empty()) {
    err("usage: orvane skill remove <name>\n");
    return 1;
  }
  auto dir = skills_dir(args.dir);
  if (auto* message = std::get_if<std::string>(&dir)) {
    err("orvane skill remove: " + *message + "\n");
    return 1;
  }
  auto found = find_skills(args.names);
  if (auto* message = std::get_if<std::string>(&found)) {
    err("orvane skill remove: " + *message + "\n");
    return 1;
  }
  for (const auto* skill : std::get<std::vector<const Skill*>>(found)) {
    const fs::path folder = std::get<fs::path>(dir) / skill->name;
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (ec || !fs::exists(status)) {
      out(std::string(skill->name) + " was not installed\n");
      flush_out();
      continue;
    }
    fs::remove_all(folder, ec);
    if (ec) {
      err("orvane skill remove: " + std::string(skill->name) +
          " could not be removed: " + ec.message() + "\n");
      return 1;
    }
    out("removed " + std::string(skill->name) + "\n");
    flush_out();
  }
  return 0;
}

}  // namespace

std::optional<std::string_view> read_skill_version(std::string_view text) {
  std::size_t body;
  if (text.rfind("---\n", 0) == 0) {
    body = 4;
  } else if (text.rfind("---\r\n", 0) == 0) {
    body = 5;
  } else {
    return std::nullopt;
  }
  std::string_view rest = text.substr(body);
  auto end = rest.find("\n---");
  std::string_view front = end == std::string_view::npos ? rest : rest.substr(0, end);
  bool in_metadata = false;
  std::size_t from = 0;
  while (from <= front.size()) {
    auto nl = front.find('\n', from);
    std::string_view line =
        front.substr(from, nl == std::string_view::npos ? front.npos : nl - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (in_metadata) {
        std::string_view t = trim(line);
        constexpr std::string_view kMarker = "orvane-skill-version:";
        if (t.rfind(kMarker, 0) == 0) {
          std::string_view v = trim(t.substr(kMarker.size()));
          while (!v.empty() && v.front() == '"') v.remove_prefix(1);
          while (!v.empty() && v.back() == '"') v.remove_suffix(1);
          return trim(v);
        }
      }
    } else {
      in_metadata = trim_end(line) == "metadata:";
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return std::nullopt;
}

int skill_main(const Words& words) {
  if (words.empty() ||
      (words.size() == 1 && (words[0] == "-h" || words[0] == "--help" || words[0] == "help"))) {
    out(kSkillHelp);
    flush_out();
    return 0;
  }
  const Words rest(words.begin() + 1, words.end());
  if (words[0] == "list") return skill_list(rest);
  if (words[0] == "files") return skill_files(rest);
  if (words[0] == "read") return skill_read(rest);
  if (words[0] == "install") return skill_install(rest);
  if (words[0] == "remove") return skill_remove(rest);
  err("orvane skill: unknown command: " + joined(words) + "\n\n");
  out(kSkillHelp);
  flush_out();
  return 1;
}

int plugin_main(const Words& words) {
  auto help = [] {
    out(kPluginHelp);
    flush_out();
  };
  if (words.empty() ||
      (words.size() == 1 && (words[0] == "-h" || words[0] == "--help" || words[0] == "help"))) {
    help();
    return 0;
  }
  if (words[0] == "check") {
    bool has_dir = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (words[i].empty() || words[i][0] != '-') has_dir = true;
    }
    if (!has_dir) {
      err("usage: orvane plugin check <dir> [--frames [dir]] [--loop] [--extremes] [--all]\n");
      return 1;
    }
    return plugin::parse_check_args(Words(words.begin() + 1, words.end()));
  }
  if (words[0] == "path") {
    if (words.size() > 1) {
      err("usage: orvane plugin path\n");
      return 1;
    }
    auto data = app_data_dir();
    if (!data) {
      err("orvane plugin: no home directory, so the plugins folder cannot be located\n");
      return 1;
    }
    const fs::path folder = *data / "plugins";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      err("orvane plugin: " + folder.string() + " could not be created: " + ec.message() + "\n");
      return 1;
    }
    out(folder.string() + "\n");
    flush_out();
    return 0;
  }
  err("orvane plugin: unknown command: " + joined(words) + "\n\n");
  help();
  return 1;
}

}  // namespace orvane::cli
