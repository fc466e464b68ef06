// Build step of the application context: turns the data files of the permission catalogue
// and of the window capabilities, and the program's icon, into C++ sources.
//
//   orvane_config_gen permissions <permissions.json> <out.cpp>
//   orvane_config_gen capabilities <capabilities.json> <permissions.json> <out.cpp>
//   orvane_config_gen icon <icon.png> <out.cpp>
//
// permissions.json: {"modules": {<name>: {"commands": [...], "default": [...],
//   "extra": [{"identifier", "allow"?, "deny"?, "scope"?: {"allow"?, "deny"?}}]?}}}.
// Every command c gives "allow-c'" (allowing c) and "deny-c'" (denying c), c' being c with
// "_" replaced by "-"; "extra" adds entries outside that rule. Default members name entries of
// the module or "<module>:default" of another module.
//
// capabilities.json: {"capabilities": [{"identifier", "windows": [...], "webviews"?: [...],
//   "permissions": ["<module>:<identifier>", ...]}]}, "<module>:default" naming a default set.
#include <png.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"

namespace {

using orvane::Error;
using orvane::Result;
using orvane::Status;
using orvane::json::Value;

struct Entry {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<Value> scope_allow;
  std::optional<Value> scope_deny;
};

struct Module {
  std::vector<std::string> commands;
  std::vector<std::string> default_members;
  std::map<std::string, Entry> entries;
};

using Modules = std::map<std::string, Module>;

Error bad(const std::string& where, const std::string& why) {
  return Error(where + ": " + why);
}

bool lower_word_chars(const std::string& s, char joiner) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == joiner)) {
      return false;
    }
  }
  return s.front() != joiner && s.back() != joiner;
}

Result<std::vector<std::string>> strings(const Value& v, const std::string& where) {
  if (!v.is_array()) return bad(where, "expected an array of strings");
  std::vector<std::string> out;
  for (const Value& s : v) {
    if (!s.is_string()) return bad(where, "expected an array of strings");
    out.push_back(s.get<std::string>());
  }
  return out;
}

Result<Value> read_json(const std::string& path) {
  ORVANE_ASSIGN(std::string text, orvane::base::read_file(path));
  orvane::json::ParseOptions options;
  options.refuse_duplicate_keys = true;
  Result<Value> v = orvane::json::parse(text, options);
  if (!v.ok()) return bad(path, v.error_text());
  return v;
}

std::string identifier_for(const char* prefix, const std::string& command) {
  std::string id = prefix;
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

Result<Modules> load_modules(const std::string& path) {
  ORVANE_ASSIGN(Value root, read_json(path));
  if (!root.is_object() || !root.contains("modules") || !root["modules"].is_object()) {
    return bad(path, "expected {\"modules\": {...}}");
  }
  Modules modules;
  for (auto it = root["modules"].begin(); it != root["modules"].end(); ++it) {
    const std::string name = it.key();
    const std::string where = path + ": module " + name;
    const Value& m = it.value();
    if (!m.is_object()) return bad(where, "expected an object");
    bool core = name == "core" || name.rfind("core:", 0) == 0;
    std::string bare = name.rfind("core:", 0) == 0 ? name.substr(5) : name;
    if (!lower_word_chars(bare, '-')) return bad(where, "invalid module name");
    for (auto f = m.begin(); f != m.end(); ++f) {
      if (f.key() != "commands" && f.key() != "default" && f.key() != "extra") {
        return bad(where, "unknown key " + f.key());
      }
    }
    Module mod;
    if (!m.contains("commands") || !m.contains("default")) {
      return bad(where, "needs \"commands\" and \"default\"");
    }
    ORVANE_ASSIGN(mod.commands, strings(m["commands"], where + " commands"));
    ORVANE_ASSIGN(mod.default_members, strings(m["default"], where + " default"));
    for (std::size_t i = 0; i < mod.commands.size(); ++i) {
      const std::string& c = mod.commands[i];
      if (!lower_word_chars(c, '_')) return bad(where, "invalid command name " + c);
      if (i > 0 && !(mod.commands[i - 1] < c)) {
        return bad(where, "commands must be unique and in ascending order (" + c + ")");
      }
    }
    auto add = [&](const std::string& id, Entry e) -> Status {
      if (id == "default") return bad(where, "\"default\" names the default set");
      if (!mod.entries.emplace(id, std::move(e)).second) {
        return bad(where, "permission " + id + " is defined twice");
      }
      return {};
    };
    for (const std::string& c : mod.commands) {
      ORVANE_TRY(add(identifier_for("allow-", c), Entry{{c}, {}, {}, {}}));
      ORVANE_TRY(add(identifier_for("deny-", c), Entry{{}, {c}, {}, {}}));
    }
    if (m.contains("extra")) {
      if (core) return bad(where, "core modules follow the naming rule without exceptions");
      if (!m["extra"].is_array()) return bad(where, "\"extra\" must be an array");
      for (const Value& x : m["extra"]) {
        if (!x.is_object() || !x.contains("identifier") || !x["identifier"].is_string()) {
          return bad(where, "an extra entry needs an identifier");
        }
        const std::string id = x["identifier"].get<std::string>();
        if (!lower_word_chars(id, '-')) return bad(where, "invalid identifier " + id);
        Entry e;
        for (auto f = x.begin(); f != x.end(); ++f) {
          if (f.key() == "identifier") continue;
          if (f.key() == "allow") {
            ORVANE_ASSIGN(e.allow, strings(f.value(), where + " " + id));
          } else if (f.key() == "deny") {
            ORVANE_ASSIGN(e.deny, strings(f.value(), where + " " + id));
          } else if (f.key() == "scope") {
            const Value& s = f.value();
            if (!s.is_object()) return bad(where, id + ": scope must be an object");
            for (auto k = s.begin(); k != s.end(); ++k) {
              if (!k.value().is_array() || (k.key() != "allow" && k.key() != "deny")) {
                return bad(where, id + ": scope holds \"allow\" and \"deny\" arrays");
              }
              (k.key() == "allow" ? e.scope_allow : e.scope_deny) = k.value();
            }
          } else {
            return bad(where, id + ": unknown key " + f.key());
          }
        }
        for (const std::string& c : e.allow) {
          if (std::find(mod.commands.begin(), mod.commands.end(), c) == mod.commands.end()) {
            return bad(where, id + " names the unknown command " + c);
          }
        }
        for (const std::string& c : e.deny) {
          if (std::find(mod.commands.begin(), mod.commands.end(), c) == mod.commands.end()) {
            return bad(where, id + " names the unknown command " + c);
          }
        }
        ORVANE_TRY(add(id, std::move(e)));
      }
    }
    modules.emplace(name, std::move(mod));
  }
  // Default members: entries of the module, or "<module>:default" of another module.
  for (const auto& [name, mod] : modules) {
    std::set<std::string> seen;
    for (const std::string& member : mod.default_members) {
      if (!seen.insert(member).second)
        return bad(path, name + ": default member " + member + " twice");
      std::size_t colon = member.rfind(':');
      if (colon == std::string::npos) {
        if (!mod.entries.count(member))
          return bad(path, name + ": unknown default member " + member);
        if (member.rfind("deny-", 0) == 0) return bad(path, name + ": a default set allows only");
        continue;
      }
      std::string other = member.substr(0, colon);
      if (member.substr(colon + 1) != "default" || !modules.count(other) || other == name) {
        return bad(path, name + ": unknown set reference " + member);
      }
    }
  }
  return modules;
}

// A C++ string literal of arbitrary bytes.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string string_array(const std::string& name, const std::vector<std::string>& items) {
  std::string out = "constexpr std::string_view " + name + "[] = {";
  if (items.empty()) return "constexpr std::span<const std::string_view> " + name + ";\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + literal(items[i]);
  }
  return out + "};\n";
}

const char* kHeader =
    "// Generated when the program is built; do not edit.\n"
    "#include <span>\n"
    "#include <string_view>\n\n"
    "#include \"config/permission_data.hpp\"\n\n"
    "namespace orvane::config::data {\nnamespace {\n\n";

Status write_out(const std::string& path, const std::string& text) {
  // Leave an unchanged file alone so nothing that depends on it rebuilds.
  Result<std::string> old = orvane::base::read_file(path);
  if (old.ok() && *old == text) return {};
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return orvane::base::write_file_atomic(path, text, {.private_mode = false, .sync = false});
}

Status gen_permissions(const std::string& in, const std::string& out_path) {
  ORVANE_ASSIGN(Modules modules, load_modules(in));
  std::string out = kHeader;
  std::string module_rows;
  std::size_t mi = 0;
  for (const auto& [name, mod] : modules) {
    const std::string m = "m" + std::to_string(mi);
    out += "// " + name + "\n";
    out += string_array(m + "_default", mod.default_members);
    std::string entry_rows;
    std::size_t ei = 0;
    for (const auto& [id, e] : mod.entries) {
      const std::string en = m + "_e" + std::to_string(ei++);
      out += string_array(en + "_allow", e.allow);
      out += string_array(en + "_deny", e.deny);
      entry_rows += "    {" + literal(id) + ", " + en + "_allow, " + en + "_deny, " +
                    (e.scope_allow ? "true, " + literal(orvane::json::write(*e.scope_allow))
                                   : std::string("false, {}")) +
                    ", " +
                    (e.scope_deny ? "true, " + literal(orvane::json::write(*e.scope_deny))
                                  : std::string("false, {}")) +
                    "},\n";
    }
    if (mod.entries.empty()) {
      out += "constexpr std::span<const EntryRow> " + m + "_entries;\n\n";
    } else {
      out += "constexpr EntryRow " + m + "_entries[] = {\n" + entry_rows + "};\n\n";
    }
    module_rows += "    {" + literal(name) + ", " + m + "_default, " + m + "_entries},\n";
    ++mi;
  }
  out += "constexpr ModuleRow kModules[] = {\n" + module_rows + "};\n\n}  // namespace\n\n";
  out += "std::span<const ModuleRow> permission_modules() { return kModules; }\n\n";
  out += "}  // namespace orvane::config::data\n";
  return write_out(out_path, out);
}

Status gen_capabilities(const std::string& in, const std::string& permissions,
                        const std::string& out_path) {
  ORVANE_ASSIGN(Modules modules, load_modules(permissions));
  ORVANE_ASSIGN(Value root, read_json(in));
  if (!root.is_object() || !root.contains("capabilities") || !root["capabilities"].is_array() ||
      root["capabilities"].empty()) {
    return bad(in, "expected {\"capabilities\": [...]}");
  }
  std::string out = kHeader;
  std::string rows;
  std::set<std::string> identifiers;
  std::size_t ci = 0;
  for (const Value& cap : root["capabilities"]) {
    const std::string c = "c" + std::to_string(ci++);
    if (!cap.is_object() || !cap.contains("identifier") || !cap["identifier"].is_string()) {
      return bad(in, "a capability needs an identifier");
    }
    const std::string id = cap["identifier"].get<std::string>();
    const std::string where = in + ": capability " + id;
    if (!identifiers.insert(id).second) return bad(where, "defined twice");
    for (auto f = cap.begin(); f != cap.end(); ++f) {
      if (f.key() != "identifier" && f.key() != "windows" && f.key() != "webviews" &&
          f.key() != "permissions") {
        return bad(where, "unknown key " + f.key());
      }
    }
    std::vector<std::string> windows, webviews, perms;
    if (cap.contains("windows")) {
      ORVANE_ASSIGN(windows, strings(cap["windows"], where));
    }
    if (cap.contains("webviews")) {
      ORVANE_ASSIGN(webviews, strings(cap["webviews"], where));
    }
    if (windows.empty() && webviews.empty()) return bad(where, "names no window");
    if (!cap.contains("permissions")) return bad(where, "names no permission");
    ORVANE_ASSIGN(perms, strings(cap["permissions"], where));
    std::string refs;
    for (const std::string& p : perms) {
      std::size_t colon = p.rfind(':');
      if (colon == std::string::npos) return bad(where, "permission " + p + " names no module");
      std::string module = p.substr(0, colon), identifier = p.substr(colon + 1);
      auto m = modules.find(module);
      if (m == modules.end()) return bad(where, "unknown module in " + p);
      if (identifier != "default" && !m->second.entries.count(identifier)) {
        return bad(where, "unknown permission " + p);
      }
      refs += "{" + literal(module) + ", " + literal(identifier) + "}, ";
    }
    out += string_array(c + "_windows", windows);
    out += string_array(c + "_webviews", webviews);
    out += "constexpr PermissionRefRow " + c + "_permissions[] = {" + refs + "};\n\n";
    rows += "    {" + literal(id) + ", " + c + "_windows, " + c + "_webviews, " + c +
            "_permissions},\n";
  }
  out += "constexpr CapabilityRow kCapabilities[] = {\n" + rows + "};\n\n}  // namespace\n\n";
  out += "std::span<const CapabilityRow> capability_rows() { return kCapabilities; }\n\n";
  out += "}  // namespace orvane::config::data\n";
  return write_out(out_path, out);
}

Status gen_icon(const std::string& in, const std::string& out_path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, in.c_str())) {
    return bad(in, std::string("cannot read the icon: ") + image.message);
  }
  if (image.width != 32 || image.height != 32) {
    png_image_free(&image);
    return bad(in, "the icon must be 32 x 32");
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    return bad(in, std::string("cannot decode the icon: ") + image.message);
  }
  std::string out =
      "// Generated when the program is built from the program's icon; do not edit.\n"
      "#include <cstdint>\n\n"
      "namespace orvane::config::data {\n"
      "extern const std::uint8_t kDefaultIconRgba[32 * 32 * 4];\n"
      "const std::uint8_t kDefaultIconRgba[32 * 32 * 4] = {\n";
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%u,", pixels[i]);
    out += buf;
    out += (i % 16 == 15) ? "\n" : " ";
  }
  out += "};\n}  // namespace orvane::config::data\n";
  return write_out(out_path, out);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Status status =
      Error("usage: orvane_config_gen permissions|capabilities|icon <inputs...> <out.cpp>");
  if (args.size() == 3 && args[0] == "permissions") {
    status = gen_permissions(args[1], args[2]);
  } else if (args.size() == 4 && args[0] == "capabilities") {
    status = gen_capabilities(args[1], args[2], args[3]);
  } else if (args.size() == 3 && args[0] == "icon") {
    status = gen_icon(args[1], args[2]);
  }
  if (!status.ok()) {
    std::fprintf(stderr, "orvane_config_gen: %s\n", status.error_text().c_str());
    return 1;
  }
  return 0;
}
