// Code themes: a colour theme resolved into the colours that typesetting a small TypeScript
// sample (the scope fixture) gives, and the code theme step of the plugin check.
#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "plugin/check.hpp"

namespace orvane::cli::plugin {

namespace {

constexpr char kScopeFixture[] = R"({"lang":"typescript","stacks":{
"comment":["source.ts","comment.line.double-slash.ts","punctuation.definition.comment.ts"],
"keyword":["source.ts","meta.function.ts","keyword.control.export.ts"],
"type":["source.ts","meta.type.declaration.ts","entity.name.type.alias.ts"],
"string":["source.ts","meta.function.ts","meta.block.ts","string.template.ts"],
"number":["source.ts","meta.function.ts","meta.block.ts","constant.numeric.decimal.ts"],
"function":["source.ts","meta.function.ts","meta.definition.function.ts","entity.name.function.ts"]}})";
constexpr const char* kFixtureKinds[] = {"comment", "keyword", "type",
                                         "string",  "number",  "function"};
constexpr char kFallbackBackground[] = "#0d1117";

bool truthy(const json::Value* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct ThemeRule {
  std::string scope;
  std::optional<std::vector<std::string>> parents;
  std::size_t index = 0;
  std::optional<std::string> foreground;
};

struct ParentRule {
  int depth = 0;
  std::vector<std::string> parents;
  std::optional<std::string> foreground;
};

struct TrieNode {
  int depth = 0;
  std::optional<std::string> foreground;
  std::vector<ParentRule> rules;
  std::map<std::string, std::unique_ptr<TrieNode>> children;
};

bool valid_hex_colour(const std::string& s) {
  const std::size_t n = s.size() - 1;
  if (n != 3 && n != 4 && n != 6 && n != 8) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

void insert(TrieNode& node, std::string_view scope, int depth, const ThemeRule& rule) {
  if (!scope.empty()) {
    const std::size_t dot = scope.find('.');
    const std::string head(scope.substr(0, dot));
    const std::string_view tail =
        dot == std::string_view::npos ? std::string_view() : scope.substr(dot + 1);
    auto& child = node.children[head];
    if (!child) {
      child = std::make_unique<TrieNode>();
      child->depth = node.depth;
      child->foreground = node.foreground;
      child->rules = node.rules;
    }
    insert(*child, tail, depth + 1, rule);
    return;
  }
  if (!rule.parents) {
    node.depth = std::max(node.depth, depth);
    if (rule.foreground) node.foreground = rule.foreground;
    return;
  }
  for (auto& r : node.rules) {
    if (r.parents == *rule.parents) {
      r.depth = std::max(r.depth, depth);
      if (rule.foreground) r.foreground = rule.foreground;
      return;
    }
  }
  node.rules.push_back({depth, *rule.parents, rule.foreground ? rule.foreground : node.foreground});
}

bool scope_matches(const std::string& pattern, const std::string& name) {
  return name == pattern ||
         (name.size() > pattern.size() && name.compare(0, pattern.size(), pattern) == 0 &&
          name[pattern.size()] == '.');
}

// `ancestors` nearest first.
bool parents_match(const std::vector<std::string>& patterns,
                   const std::vector<std::string>& ancestors) {
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i] == ">") {
      if (i + 1 == patterns.size()) return false;
      ++i;
      if (cursor >= ancestors.size() || !scope_matches(patterns[i], ancestors[cursor]))
        return false;
      ++cursor;
      continue;
    }
    while (cursor < ancestors.size() && !scope_matches(patterns[i], ancestors[cursor])) ++cursor;
    if (cursor >= ancestors.size()) return false;
    ++cursor;
  }
  return true;
}

// Negative when a is more specific than b.
int compare_specificity(int da, const std::vector<std::string>& pa, int db,
                        const std::vector<std::string>& pb) {
  if (da != db) return db - da;
  std::size_t i = 0, j = 0;
  while (i < pa.size() && j < pb.size()) {
    if (pa[i] == ">") {
      ++i;
      continue;
    }
    if (pb[j] == ">") {
      ++j;
      continue;
    }
    if (pa[i].size() != pb[j].size())
      return static_cast<int>(pb[j].size()) - static_cast<int>(pa[i].size());
    ++i;
    ++j;
  }
  return static_cast<int>(pb.size()) - static_cast<int>(pa.size());
}

}  // namespace

std::optional<ThemePalette> check_code_theme(const json::Value& input) {
  json::Value theme = input;
  if (theme.is_object() && theme.contains("default")) theme = json::Value(theme["default"]);
  if (!theme.is_object()) return std::nullopt;
  if (truthy(member(theme, "tokenColors")) && !truthy(member(theme, "settings"))) {
    theme["settings"] = json::Value(theme["tokenColors"]);
    theme.erase("tokenColors");
  }
  const bool light = member(theme, "type") && *member(theme, "type") == "light";
  std::map<std::string, std::string> replacements;
  if (const json::Value* cr = member(theme, "colorReplacements"); cr && cr->is_object()) {
    for (auto it = cr->begin(); it != cr->end(); ++it) {
      if (it->is_string()) replacements[lower(it.key())] = it->get<std::string>();
    }
  }
  json::Value settings = json::Value::array();
  if (const json::Value* s = member(theme, "settings"); truthy(s)) {
    if (!s->is_array()) return std::nullopt;
    settings = *s;
  }
  json::Value fg = theme.contains("fg") ? json::Value(theme["fg"]) : json::Value();
  json::Value bg = theme.contains("bg") ? json::Value(theme["bg"]) : json::Value();
  if (!truthy(&fg) || !truthy(&bg)) {
    for (const auto& e : settings) {
      if (e.is_null()) return std::nullopt;
      if (!truthy(member(e, "name")) && !truthy(member(e, "scope"))) {
        if (const json::Value* st = member(e, "settings")) {
          if (truthy(member(*st, "foreground"))) fg = *member(*st, "foreground");
          if (truthy(member(*st, "background"))) bg = *member(*st, "background");
        }
        break;
      }
    }
    const json::Value* colors = member(theme, "colors");
    if (!truthy(&fg) && colors && truthy(member(*colors, "editor.foreground")))
      fg = *member(*colors, "editor.foreground");
    if (!truthy(&bg) && colors && truthy(member(*colors, "editor.background")))
      bg = *member(*colors, "editor.background");
    if (!truthy(&fg)) fg = light ? "#333333" : "#bbbbbb";
    if (!truthy(&bg)) bg = light ? "#fffffe" : "#1e1e1e";
  }
  if (!fg.is_string() || !bg.is_string()) return std::nullopt;
  if (settings.empty() ||
      !(truthy(member(settings[0], "settings")) && !truthy(member(settings[0], "scope")))) {
    json::Value first = json::Value::object();
    first["settings"] = json::Value{{"foreground", fg}, {"background", bg}};
    settings.insert(settings.begin(), std::move(first));
  }
  for (const auto& e : settings) {
    if (e.is_null()) return std::nullopt;
    if (const json::Value* st = member(e, "settings")) {
      for (const char* k : {"foreground", "background"}) {
        const json::Value* c = member(*st, k);
        if (truthy(c) && !c->is_string()) return std::nullopt;
      }
    }
  }
  if (const json::Value* colors = member(theme, "colors"); colors && colors->is_object()) {
    for (auto it = colors->begin(); it != colors->end(); ++it) {
      const std::string& k = it.key();
      if (k == "editor.foreground" || k == "editor.background" ||
          k.compare(0, 13, "terminal.ansi") == 0) {
        if (!it->is_null() && !it->is_string()) return std::nullopt;
      }
    }
  }

  std::vector<ThemeRule> rules;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const json::Value& e = settings[i];
    const json::Value* st = member(e, "settings");
    if (!truthy(st)) continue;
    std::vector<std::string> scopes;
    const json::Value* scope = member(e, "scope");
    if (scope && scope->is_string()) {
      std::string s = scope->get<std::string>();
      while (!s.empty() && s.front() == ',') s.erase(s.begin());
      while (!s.empty() && s.back() == ',') s.pop_back();
      std::size_t start = 0;
      for (;;) {
        const std::size_t comma = s.find(',', start);
        scopes.push_back(
            s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (scope && scope->is_array()) {
      for (const auto& x : *scope) {
        if (!x.is_string()) return std::nullopt;
        scopes.push_back(x.get<std::string>());
      }
    } else {
      scopes.emplace_back();
    }
    std::optional<std::string> foreground;
    if (const json::Value* f = member(*st, "foreground");
        f && f->is_string() && !f->get_ref<const std::string&>().empty()) {
      const std::string& t = f->get_ref<const std::string&>();
      if (t[0] != '#' || valid_hex_colour(t)) foreground = t;
    }
    for (const auto& entry : scopes) {
      const auto b = entry.find_first_not_of(" \t\n\r\f\v");
      const auto en = entry.find_last_not_of(" \t\n\r\f\v");
      const std::string trimmed = b == std::string::npos ? "" : entry.substr(b, en - b + 1);
      std::vector<std::string> pieces;
      std::size_t start = 0;
      for (;;) {
        const std::size_t sp = trimmed.find(' ', start);
        pieces.push_back(
            trimmed.substr(start, sp == std::string::npos ? std::string::npos : sp - start));
        if (sp == std::string::npos) break;
        start = sp + 1;
      }
      ThemeRule r;
      r.scope = pieces.back();
      if (pieces.size() > 1)
        r.parents = std::vector<std::string>(pieces.rbegin() + 1, pieces.rend());
      r.index = i;
      r.foreground = foreground;
      rules.push_back(std::move(r));
    }
  }
  std::stable_sort(rules.begin(), rules.end(), [](const ThemeRule& a, const ThemeRule& b) {
    if (a.scope != b.scope) return a.scope < b.scope;
    if (a.parents.has_value() != b.parents.has_value()) return !a.parents.has_value();
    if (a.parents && b.parents) {
      if (a.parents->size() != b.parents->size()) return a.parents->size() < b.parents->size();
      if (*a.parents != *b.parents) return *a.parents < *b.parents;
    }
    return a.index < b.index;
  });
  std::string default_fg = "#000000";
  std::size_t k = 0;
  for (; k < rules.size() && rules[k].scope.empty(); ++k) {
    if (rules[k].foreground) default_fg = *rules[k].foreground;
  }
  TrieNode root;
  for (; k < rules.size(); ++k) insert(root, rules[k].scope, 0, rules[k]);

  auto resolve = [&](const std::vector<std::string>& stack) {
    std::string colour = default_fg;
    for (std::size_t p = 0; p < stack.size(); ++p) {
      const TrieNode* node = &root;
      std::string_view rest = stack[p];
      while (!rest.empty()) {
        const std::size_t dot = rest.find('.');
        auto it = node->children.find(std::string(rest.substr(0, dot)));
        if (it == node->children.end()) break;
        node = it->second.get();
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
      }
      struct Candidate {
        int depth;
        const std::vector<std::string>* parents;
        const std::optional<std::string>* fg;
      };
      static const std::vector<std::string> none;
      std::vector<Candidate> cands;
      for (const auto& r : node->rules) cands.push_back({r.depth, &r.parents, &r.foreground});
      cands.push_back({node->depth, &none, &node->foreground});
      std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
        return compare_specificity(a.depth, *a.parents, b.depth, *b.parents) < 0;
      });
      std::vector<std::string> ancestors(stack.rend() - static_cast<long>(p), stack.rend());
      for (const auto& c : cands) {
        if (parents_match(*c.parents, ancestors)) {
          if (*c.fg) colour = **c.fg;
          break;
        }
      }
    }
    return colour;
  };
  auto replace = [&](const std::string& c) {
    auto it = replacements.find(lower(c));
    return it == replacements.end() ? c : it->second;
  };

  auto fixture = json::parse(kScopeFixture);
  if (!fixture.ok()) throw std::logic_error("the scope fixture is generated JSON");
  ThemePalette palette;
  palette.background = replace(bg.get<std::string>());
  palette.foreground = replace(fg.get<std::string>());
  for (const char* kind : kFixtureKinds) {
    std::vector<std::string> stack =
        fixture.value()["stacks"][kind].get<std::vector<std::string>>();
    palette.scopes.emplace_back(kind, replace(resolve(stack)));
  }
  return palette;
}

void check_code_themes(const fs::path& plugin_folder, const std::string& plugin_id,
                       const std::vector<json::Value>& items, CheckReport& report) {
  auto text = [](const json::Value& item, const char* key) {
    const json::Value* v = member(item, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  for (const auto& item : items) {
    const std::string subject = plugin_id + "/" + text(item, "id");
    const std::string file = text(item, "file");
    auto bytes = read_file_bytes(plugin_folder / file);
    json::Value theme;
    if (bytes.index() == 1) {
      report.line("error", subject, file + " couldn't be read as JSON",
                  json::Value{{"reason", std::get<1>(bytes)}});
      continue;
    }
    json::Fault fault;
    auto parsed = json::parse(std::get<0>(bytes), json::ParseOptions{}, &fault);
    if (!parsed.ok()) {
      report.line("error", subject, file + " couldn't be read as JSON",
                  json::Value{{"reason", fault.text()}});
      continue;
    }
    theme = std::move(parsed.value());
    const json::Value declared =
        theme.is_object() && theme.contains("bg") ? json::Value(theme["bg"]) : json::Value();
    auto palette = check_code_theme(theme);
    if (!palette) {
      report.line("error", subject,
                  "the palette didn't load, so the fixture was typeset in the fallback",
                  json::Value{{"declared", declared}, {"drawnIn", kFallbackBackground}});
      continue;
    }
    if (declared.is_string() && lower(declared.get<std::string>()) != lower(palette->background)) {
      report.line("error", subject,
                  "the palette didn't load, so the fixture was typeset in the fallback",
                  json::Value{{"declared", declared}, {"drawnIn", palette->background}});
      continue;
    }
    json::Value uncoloured = json::Value::array();
    json::Value scopes = json::Value::object();
    for (const auto& [kind, colour] : palette->scopes) {
      if (!colour || lower(*colour) == lower(palette->foreground)) uncoloured.push_back(kind);
      scopes[kind] = colour ? json::Value(*colour) : json::Value();
    }
    if (!uncoloured.empty()) {
      report.line("warn", subject, "the fixture has scopes this palette doesn't color",
                  json::Value{{"uncoloured", uncoloured}});
    }
    json::Value detail = json::Value::object();
    detail["background"] = palette->background;
    detail["foreground"] = palette->foreground;
    detail["scopes"] = std::move(scopes);
    report.line("ok", subject,
                text(item, "label") + " (" + text(item, "appearance") + ") typeset the fixture",
                std::move(detail));
  }
}

}  // namespace orvane::cli::plugin
