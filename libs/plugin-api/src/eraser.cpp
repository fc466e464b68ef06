#include "orvane/plugin_api/eraser.hpp"

#include <cctype>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace orvane::plugin_api {
namespace {

enum class Kind { ident, punct, literal, end };

struct Token {
  Kind kind;
  std::size_t start, end;
  std::string text;
  bool space_before = false;    // white space or a comment right before it
  bool newline_before = false;  // a line break before it (since the previous token)
};

struct Unerasable : std::runtime_error {
  std::size_t at;
  Unerasable(std::size_t where, const std::string& what) : std::runtime_error(what), at(where) {}
};

bool ident_start(unsigned char c) {
  return std::isalpha(c) || c == '_' || c == '$' || c >= 0x80;
}
bool ident_char(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

// Splits the text into tokens; strings, template literals (with their ${} parts read as one
// literal), regular expressions and comments are passed over whole.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t i = 0;
  bool space = false, newline = false;
  std::vector<bool> braces;  // open braces; true for a template's ${
  auto regex_allowed = [&]() {
    if (out.empty()) return true;
    const Token& t = out.back();
    if (t.kind == Kind::literal) return false;
    if (t.kind == Kind::ident) {
      static const std::set<std::string> kw = {"return", "typeof", "case", "do",     "else",
                                               "in",     "of",     "new",  "delete", "void",
                                               "throw",  "yield",  "await"};
      return kw.count(t.text) > 0;
    }
    return !(t.text == ")" || t.text == "]" || t.text == "}");
  };
  while (i < s.size()) {
    const unsigned char c = s[i];
    if (c == '\n') {
      newline = space = true;
      ++i;
      continue;
    }
    if (std::isspace(c)) {
      space = true;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      space = true;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      auto e = s.find("*/", i + 2);
      std::size_t stop = e == std::string_view::npos ? s.size() : e + 2;
      if (s.substr(i, stop - i).find('\n') != std::string_view::npos) newline = true;
      i = stop;
      space = true;
      continue;
    }
    Token t{Kind::punct, i, i, "", space, newline};
    space = newline = false;
    if (ident_start(c)) {
      while (i < s.size() && ident_char(s[i])) ++i;
      t.kind = Kind::ident;
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < s.size() && std::isdigit((unsigned char)s[i + 1]))) {
      while (i < s.size() && (ident_char(s[i]) || s[i] == '.')) ++i;
      t.kind = Kind::literal;
    } else if (c == '"' || c == '\'') {
      ++i;
      while (i < s.size() && s[i] != c && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
      i = std::min(i + 1, s.size());
      t.kind = Kind::literal;
    } else if (c == '`' || (c == '}' && !braces.empty() && braces.back())) {
      // A template literal, or its continuation after a ${...} substitution: the text up to
      // the closing backquote or the next substitution is one literal.
      if (c == '}') braces.pop_back();
      ++i;
      while (i < s.size() && s[i] != '`') {
        if (s[i] == '\\') {
          i += 2;
          continue;
        }
        if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') break;
        ++i;
      }
      if (i < s.size() && s[i] == '$') {
        i += 2;
        braces.push_back(true);
      } else {
        i = std::min(i + 1, s.size());
      }
      t.kind = Kind::literal;
    } else if (c == '/' && regex_allowed()) {
      ++i;
      bool cls = false;
      while (i < s.size() && s[i] != '\n') {
        if (s[i] == '\\') {
          i += 2;
          continue;
        }
        if (s[i] == '[') cls = true;
        if (s[i] == ']') cls = false;
        if (s[i] == '/' && !cls) break;
        ++i;
      }
      ++i;
      while (i < s.size() && ident_char(s[i])) ++i;
      t.kind = Kind::literal;
    } else {
      static const char* multi[] = {"===", "!==", "...", "=>", "==", "!=", "&&", "||", "??",
                                    "?.",  "++",  "--",  "<=", "+=", "-=", "*=", "/="};
      std::size_t len = 1;
      for (const char* m : multi) {
        std::string_view mv(m);
        if (s.substr(i, mv.size()) == mv) {
          len = mv.size();
          break;
        }
      }
      if (c == '{') braces.push_back(false);
      if (c == '}' && !braces.empty()) braces.pop_back();
      i += len;
    }
    t.end = std::min(i, s.size());
    t.text = std::string(s.substr(t.start, t.end - t.start));
    out.push_back(std::move(t));
  }
  out.push_back(Token{Kind::end, s.size(), s.size(), "", space, newline});
  return out;
}

class Eraser {
 public:
  explicit Eraser(std::string_view text) : out_(text), t_(tokenize(text)) {}

  std::string run() {
    std::size_t i = 0;
    statements(i, "");
    return out_;
  }

 private:
  std::string out_;
  std::vector<Token> t_;

  const Token& at(std::size_t i) const { return t_[std::min(i, t_.size() - 1)]; }
  bool is(std::size_t i, std::string_view text) const {
    return at(i).kind != Kind::literal && at(i).text == text;
  }
  bool ident(std::size_t i) const { return at(i).kind == Kind::ident; }

  void blank(std::size_t from, std::size_t to) {  // token range [from, to)
    if (to <= from) return;
    const std::size_t a = at(from).start, b = at(to - 1).end;
    for (std::size_t k = a; k < b; ++k)
      if (out_[k] != '\n' && out_[k] != '\r') out_[k] = ' ';
  }

  // Index of the token that closes the bracket opened at i.
  std::size_t matching(std::size_t i) const {
    const std::string open = at(i).text;
    const std::string close = open == "(" ? ")" : open == "[" ? "]" : open == "{" ? "}" : ">";
    int depth = 0;
    for (std::size_t k = i; at(k).kind != Kind::end; ++k) {
      if (at(k).kind == Kind::literal) continue;
      if (at(k).text == open) ++depth;
      if (at(k).text == close && --depth == 0) return k;
      if (open == "<" && (at(k).text == ";" || (at(k).text == "{" && depth == 0)))
        return t_.size() - 1;
    }
    return t_.size() - 1;
  }

  bool term_end(std::size_t i) const {
    const Token& t = at(i);
    return t.kind == Kind::ident || t.kind == Kind::literal || t.text == ")" || t.text == "]" ||
           t.text == "}" || t.text == ">";
  }

  // The end (exclusive) of a type starting at i. `arrow_ends`: a "=>" at depth 0 ends it;
  // `brace_ends`: a "{" after a complete term ends it (a body follows).
  std::size_t skip_type(std::size_t i, bool arrow_ends, bool brace_ends, bool expression = false) {
    std::size_t k = i;
    bool have_term = false;
    while (at(k).kind != Kind::end) {
      const Token& tk = at(k);
      if (k > i && have_term && tk.newline_before && tk.kind != Kind::punct) break;
      if (tk.kind == Kind::literal && have_term) break;
      if (tk.kind == Kind::literal || tk.kind == Kind::ident) {
        if (have_term && tk.kind == Kind::ident &&
            !(tk.text == "extends" || tk.text == "keyof" || tk.text == "is" || tk.text == "infer" ||
              tk.text == "typeof")) {
          if (!is(k - 1, ".") && !is(k - 1, "|") && !is(k - 1, "&") && !is(k - 1, "extends") &&
              !is(k - 1, "keyof") && !is(k - 1, "typeof") && !is(k - 1, "is") &&
              !is(k - 1, "infer") && !is(k - 1, "readonly") && !is(k - 1, "unique") &&
              !is(k - 1, "new") && !is(k - 1, "asserts"))
            break;
        }
        have_term = true;
        ++k;
        continue;
      }
      const std::string& p = tk.text;
      if (p == "(" || p == "[" || p == "<" || (p == "{" && !(brace_ends && have_term))) {
        if (p == "{" && brace_ends && have_term) break;
        k = matching(k) + 1;
        have_term = true;
        continue;
      }
      if (p == "=>") {
        if (arrow_ends) break;
        have_term = false;
        ++k;
        continue;
      }
      if (p == "." || p == "|" || p == "&" || p == "..." || p == "-") {
        have_term = false;
        ++k;
        continue;
      }
      if (!expression && (p == "?" || p == ":") && have_term) {
        // A conditional type: A extends B ? C : D.
        bool conditional = false;
        for (std::size_t b = k; b > i; --b)
          if (is(b - 1, "extends")) conditional = true;
        if (conditional) {
          have_term = false;
          ++k;
          continue;
        }
      }
      break;
    }
    return k;
  }

  [[noreturn]] void refuse(std::size_t i, const std::string& what) {
    throw Unerasable(at(i).start, what);
  }

  // A parameter list from its "(" at i; `ctor` refuses parameter properties.
  std::size_t params(std::size_t i, bool ctor) {
    const std::size_t close = matching(i);
    std::size_t k = i + 1;
    while (k < close) {
      // One parameter.
      static const std::set<std::string> mods = {"public", "private", "protected", "readonly",
                                                 "override"};
      if (ident(k) && mods.count(at(k).text) &&
          (ident(k + 1) || is(k + 1, "{") || is(k + 1, "["))) {
        if (ctor) refuse(k, "parameter properties are not erasable");
      }
      if (is(k, "this") && (is(k + 1, ":"))) {
        std::size_t e = skip_type(k + 2, false, false);
        if (is(e, ",")) ++e;
        blank(k, e);
        k = e;
        continue;
      }
      int depth = 0;
      bool name_done = false;
      while (k < close) {
        const Token& tk = at(k);
        if (tk.kind != Kind::literal && (tk.text == "(" || tk.text == "[" || tk.text == "{")) {
          if (!name_done && tk.text != "(") {
            k = matching(k) + 1;
            name_done = true;
            continue;
          }
          ++depth;
        } else if (tk.kind != Kind::literal &&
                   (tk.text == ")" || tk.text == "]" || tk.text == "}")) {
          --depth;
        } else if (depth == 0 && tk.text == ",") {
          ++k;
          break;
        } else if (depth == 0 && tk.text == "?" &&
                   (is(k + 1, ":") || is(k + 1, ",") || is(k + 1, "=") || k + 1 == close)) {
          blank(k, k + 1);
        } else if (depth == 0 && tk.text == ":") {
          std::size_t e = skip_type(k + 1, false, false);
          blank(k, e);
          k = e;
          name_done = true;
          continue;
        } else if (depth == 0 && tk.text == "=") {
          name_done = true;
          k = expression(k + 1, close);
          continue;
        }
        if (tk.kind == Kind::ident) name_done = true;
        ++k;
      }
    }
    return close + 1;
  }

  // Walks an expression region [i, stop) looking for erasable syntax; returns where it stopped
  // (at a "," at depth 0, or at stop).
  std::size_t expression(std::size_t i, std::size_t stop) {
    std::size_t k = i;
    while (k < stop && at(k).kind != Kind::end) {
      if (at(k).kind == Kind::punct && at(k).text == ",") return k;
      k = step(k, false);
    }
    return k;
  }

  // An arrow function's parameters at "(" i: the end of ") [: T] =>" or none.
  std::optional<std::size_t> arrow_params(std::size_t i) {
    const std::size_t close = matching(i);
    if (is(close + 1, "=>")) return close + 1;
    if (is(close + 1, ":")) {
      std::size_t e = skip_type(close + 2, true, false);
      if (is(e, "=>")) return e;
    }
    return std::nullopt;
  }

  // After a parameter list closing before i: a return type and the body or ";".
  std::size_t return_type(std::size_t i, bool arrow) {
    if (is(i, ":")) {
      std::size_t e = skip_type(i + 1, arrow, !arrow);
      blank(i, e);
      return e;
    }
    return i;
  }

  std::size_t generics(std::size_t i) {
    if (!is(i, "<")) return i;
    std::size_t e = matching(i) + 1;
    blank(i, e);
    return e;
  }

  bool type_like_args(std::size_t open, std::size_t close) const {
    for (std::size_t k = open + 1; k < close; ++k) {
      const Token& t = at(k);
      if (t.kind == Kind::ident || t.kind == Kind::literal) continue;
      static const std::set<std::string> ok = {",", ".", "[", "]", "<", ">", "|",  "&",
                                               "{", "}", ":", ";", "(", ")", "=>", "?"};
      if (!ok.count(t.text)) return false;
    }
    return close > open + 1 && close < t_.size() - 1;
  }

  // One step of the walk at token k; returns the next token to look at.
  std::size_t step(std::size_t k, bool statement_start) {
    const Token& tk = at(k);
    if (tk.kind == Kind::literal) return k + 1;
    if (tk.kind == Kind::ident) {
      const std::string& w = tk.text;
      if (statement_start) {
        if (auto e = declaration(k)) return *e;
      }
      if (w == "function") {
        std::size_t n = k + 1;
        if (is(n, "*")) ++n;
        if (ident(n)) ++n;
        n = generics(n);
        if (is(n, "(")) {
          n = params(n, false);
          std::size_t e = return_type(n, false);
          if (is(e, ";") || at(e).kind == Kind::end) {  // an overload: no body
            blank(k, is(e, ";") ? e + 1 : e);
            return e + 1;
          }
          return e;
        }
        return n;
      }
      if (w == "class") return class_decl(k);
      if ((w == "as" || w == "satisfies") && k > 0 && term_end(k - 1) && !at(k).newline_before) {
        std::size_t e = is(k + 1, "const") ? k + 2 : skip_type(k + 1, true, true, true);
        blank(k, e);
        return e;
      }
      if (w == "let" || w == "const" || w == "var") {
        if (w == "const" && is(k + 1, "enum")) refuse(k, "enum is not erasable");
        std::size_t n = k + 1;
        if (is(n, "{") || is(n, "["))
          n = matching(n) + 1;
        else if (ident(n))
          ++n;
        if (is(n, "!")) blank(n, n + 1), ++n;
        if (is(n, ":")) {
          std::size_t e = skip_type(n + 1, false, false);
          blank(n, e);
          return e;
        }
        return n;
      }
      // name<T>(...): explicit type arguments of a call or new.
      if (is(k + 1, "<") && !at(k + 1).space_before) {
        std::size_t close = matching(k + 1);
        if (is(close + 1, "(") && type_like_args(k + 1, close)) {
          blank(k + 1, close + 1);
          return close + 1;
        }
      }
      // A method of an object literal: name(params) {.
      if (is(k + 1, "(") && !keyword(w)) {
        std::size_t close = matching(k + 1);
        if (is(close + 1, "{") || (is(close + 1, ":") && !statement_start)) {
          if (is(close + 1, ":")) {
            std::size_t e = skip_type(close + 2, false, true);
            if (!is(e, "{")) return k + 1;
          }
          std::size_t n = params(k + 1, false);
          return return_type(n, false);
        }
      }
      return k + 1;
    }
    const std::string& p = tk.text;
    if (p == "!" && k > 0 && term_end(k - 1) && !tk.space_before && !is(k + 1, "=")) {
      blank(k, k + 1);
      return k + 1;
    }
    if (p == "(") {
      if (auto arrow = arrow_params(k)) {
        std::size_t close = matching(k);
        params(k, false);
        return_type(close + 1, true);
        return *arrow + 1;
      }
      return k + 1;
    }
    if (p == "<" && (k == 0 || !term_end(k - 1))) {
      // <T>(x: T) => ...: generic arrow parameters.
      std::size_t close = matching(k);
      if (is(close + 1, "(") && arrow_params(close + 1)) {
        blank(k, close + 1);
        return close + 1;
      }
      return k + 1;
    }
    if (p == "{") {
      std::size_t n = k + 1;
      statements(n, "}");
      return n + 1;
    }
    return k + 1;
  }

  static bool keyword(const std::string& w) {
    static const std::set<std::string> kw = {
        "if",       "for",   "while", "switch", "catch", "with", "return", "typeof",
        "function", "await", "yield", "new",    "do",    "else", "super",  "import"};
    return kw.count(w) > 0;
  }

  // A type-only declaration at a statement start; the token after it, or none.
  std::optional<std::size_t> declaration(std::size_t k) {
    std::size_t s = k;
    if (is(s, "export")) {
      ++s;
      if (is(s, "default") && is(s + 1, "interface")) ++s;
    }
    const std::string w = at(s).text;
    auto end_of_statement = [&](std::size_t from) {
      std::size_t e = from;
      while (at(e).kind != Kind::end && !is(e, ";")) {
        if (is(e, "{") || is(e, "(") || is(e, "[")) e = matching(e);
        ++e;
        if (at(e).newline_before && !is(e, "|") && !is(e, "&") && !is(e, ".") && !is(e, "=") &&
            !is(e, "=>") && !is(e, "{") && !is(e - 1, "=") && !is(e - 1, "|") && !is(e - 1, "&") &&
            !is(e - 1, ",") && !is(e - 1, "=>"))
          return e;
      }
      return is(e, ";") ? e + 1 : e;
    };
    if (w == "enum" && ident(s + 1)) refuse(s, "enum is not erasable");
    if (w == "const" && is(s + 1, "enum")) refuse(s, "enum is not erasable");
    if ((w == "namespace" || w == "module") && ident(s + 1) && (is(s + 2, "{") || is(s + 2, ".")))
      refuse(s, w + " is not erasable");
    if (w == "declare" && (ident(s + 1) || is(s + 1, "{"))) {
      std::size_t e = end_of_statement(s + 1);
      blank(k, e);
      return e;
    }
    if (w == "interface" && ident(s + 1)) {
      std::size_t e = s + 2;
      while (!is(e, "{") && at(e).kind != Kind::end) ++e;
      e = matching(e) + 1;
      blank(k, e);
      return e;
    }
    if (w == "type" && ident(s + 1) && (is(s + 2, "=") || is(s + 2, "<"))) {
      std::size_t e = s + 2;
      if (is(e, "<")) e = matching(e) + 1;
      e = skip_type(e + 1, false, false);
      if (is(e, ";")) ++e;
      blank(k, e);
      return e;
    }
    if (w == "type" && is(s + 1, "{") && s != k) {  // export type { A, B } [from "x"];
      std::size_t e = matching(s + 1) + 1;
      if (is(e, "from")) e += 2;
      if (is(e, ";")) ++e;
      blank(k, e);
      return e;
    }
    if (is(k, "import")) {
      if (is(k + 1, "type") && !is(k + 2, "from") && !is(k + 2, "=")) {
        std::size_t e = k + 2;
        while (at(e).kind != Kind::end && !is(e, "from")) ++e;
        e += 2;
        if (is(e, ";")) ++e;
        blank(k, e);
        return e;
      }
    }
    if ((is(k, "import") || is(k, "export"))) {
      // import { type A, B } and export { type A }: the type-only specifiers go.
      std::size_t open = k + 1;
      while (at(open).kind != Kind::end && !is(open, "{") && !is(open, ";") && !is(open, "from") &&
             open < k + 4)
        ++open;
      if (is(open, "{")) {
        std::size_t close = matching(open);
        for (std::size_t n = open + 1; n < close; ++n) {
          if (is(n, "type") && ident(n + 1)) {
            std::size_t e = n + 2;
            if (is(e, "as")) e += 2;
            if (is(e, ",")) ++e;
            blank(n, e);
            n = e - 1;
          }
        }
      }
    }
    if (w == "abstract" && is(s + 1, "class")) {
      blank(s, s + 1);
      return class_decl(s + 1);
    }
    return std::nullopt;
  }

  std::size_t class_decl(std::size_t k) {
    std::size_t n = k + 1;
    if (ident(n) && !is(n, "extends") && !is(n, "implements")) ++n;
    n = generics(n);
    if (is(n, "extends")) {
      ++n;
      while (at(n).kind != Kind::end && !is(n, "{") && !is(n, "implements")) {
        if (is(n, "<") && !at(n).space_before && n > 0 && ident(n - 1)) {
          std::size_t e = matching(n) + 1;
          blank(n, e);
          n = e;
          continue;
        }
        if (is(n, "(")) n = matching(n);
        ++n;
      }
    }
    if (is(n, "implements")) {
      std::size_t e = n;
      while (at(e).kind != Kind::end && !is(e, "{")) ++e;
      blank(n, e);
      n = e;
    }
    if (!is(n, "{")) return n;
    const std::size_t close = matching(n);
    std::size_t m = n + 1;
    while (m < close) m = member(m, close);
    return close + 1;
  }

  // One class member starting at m.
  std::size_t member(std::size_t m, std::size_t close) {
    if (is(m, ";")) return m + 1;
    std::size_t start = m;
    static const std::set<std::string> mods = {"public",   "private",  "protected", "readonly",
                                               "override", "abstract", "declare"};
    bool drop_whole = false;
    while (
        ident(m) && mods.count(at(m).text) &&
        !(is(m + 1, "(") || is(m + 1, "=") || is(m + 1, ";") || is(m + 1, ":") || is(m + 1, "?"))) {
      if (at(m).text == "abstract" || at(m).text == "declare") drop_whole = true;
      blank(m, m + 1);
      ++m;
    }
    std::size_t name = m;
    while (ident(m) &&
           (at(m).text == "static" || at(m).text == "async" || at(m).text == "get" ||
            at(m).text == "set" || at(m).text == "accessor") &&
           !(is(m + 1, "(") || is(m + 1, "=") || is(m + 1, ";") || is(m + 1, ":")))
      ++m;
    if (is(m, "*")) ++m;
    if (is(m, "[")) {
      // An index signature [key: T]: U; is a type.
      std::size_t e = matching(m);
      bool signature = is(m + 2, ":") && ident(m + 1);
      if (signature) {
        std::size_t end = e + 1;
        while (end < close && !is(end, ";") && !at(end).newline_before) ++end;
        if (is(end, ";")) ++end;
        blank(start, end);
        return end;
      }
      m = e + 1;
    } else if (is(m, "#")) {
      m += 2;
    } else {
      ++m;  // the name
    }
    (void)name;
    if (is(m, "?") || is(m, "!")) blank(m, m + 1), ++m;
    m = generics(m);
    if (is(m, "(")) {
      const bool ctor = at(m - 1).text == "constructor";
      std::size_t n = params(m, ctor);
      std::size_t e = return_type(n, false);
      if (drop_whole || is(e, ";") || !is(e, "{")) {  // no body: an overload or abstract
        std::size_t end = is(e, ";") ? e + 1 : e;
        blank(start, end);
        return end;
      }
      std::size_t body_end = matching(e);
      std::size_t inner = e + 1;
      statements(inner, "}");
      return body_end + 1;
    }
    if (is(m, ":")) {
      std::size_t e = skip_type(m + 1, false, false);
      blank(m, e);
      m = e;
    }
    std::size_t end = m;
    if (is(end, "=")) {
      end = end + 1;
      while (end < close && !is(end, ";") && !(at(end).newline_before && !is(end - 1, "=")))
        end = step(end, false);
    }
    if (is(end, ";")) ++end;
    if (drop_whole) blank(start, end);
    return end > start ? end : start + 1;
  }

  // Statements until the closing token `until` (or the end).
  void statements(std::size_t& i, std::string_view until) {
    bool start = true;
    while (at(i).kind != Kind::end) {
      if (!until.empty() && is(i, until)) return;
      std::size_t next = step(i, start || at(i).newline_before);
      start = is(i, ";") || is(i, "}") || is(i, "{");
      i = next;
    }
  }
};

}  // namespace

Result<std::string> erase_typescript(std::string_view text) {
  Eraser eraser(text);
  try {
    return eraser.run();
  } catch (const Unerasable& e) {
    std::size_t line = 1, col = 1;
    for (std::size_t k = 0; k < e.at && k < text.size(); ++k) {
      if (text[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return fail(std::to_string(line) + ":" + std::to_string(col) + ": " + e.what());
  }
}

}  // namespace orvane::plugin_api
