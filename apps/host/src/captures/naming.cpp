#include "captures/naming.hpp"

#include <ctime>
#include <vector>

#include "captures/text.hpp"
#include "orvane/base/time.hpp"

namespace orvane::captures {

namespace {

constexpr std::string_view kTokens[] = {"app",      "window",  "kind",     "date",   "time",
                                        "datetime", "shortid", "headline", "summary"};

bool is_token(std::string_view name) {
  for (auto t : kTokens) {
    if (t == name) return true;
  }
  return false;
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string date_text(const LocalDateTime& t) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}
std::string time_text(const LocalDateTime& t) {
  return two(t.hour) + "-" + two(t.minute) + "-" + two(t.second);
}

std::optional<std::string> value_of(std::string_view token, const NamingContext& c) {
  std::optional<std::string> v;
  if (token == "app")
    v = c.app;
  else if (token == "window")
    v = c.window;
  else if (token == "kind")
    v = c.kind;
  else if (token == "shortid")
    v = c.shortid;
  else if (token == "headline")
    v = c.headline;
  else if (token == "summary")
    v = c.summary;
  else if (c.time) {
    if (token == "date")
      v = date_text(*c.time);
    else if (token == "time")
      v = time_text(*c.time);
    else if (token == "datetime")
      v = date_text(*c.time) + " at " + time_text(*c.time);
  }
  if (v && text::trim_unicode_space(*v).empty()) v.reset();
  return v;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Splits at white space, drops control characters, joins the words with single spaces.
std::string fold_spaces(std::string_view s) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    char32_t c = text::next_code_point(s, i);
    if (text::is_unicode_space(c)) {
      flush();
    } else if (!is_control(c)) {
      word.append(s.substr(start, i - start));
    }
  }
  flush();
  return out;
}

std::string shorten(const std::string& s) {
  std::size_t i = 0;
  std::size_t count = 0;
  std::size_t end60 = 0;
  while (i < s.size()) {
    text::next_code_point(s, i);
    ++count;
    if (count == 60) end60 = i;
  }
  if (count <= 60) return s;
  std::string_view first(s.data(), end60);
  std::size_t space = first.rfind(' ');
  if (space != std::string_view::npos && space >= 21) return std::string(first.substr(0, space));
  return std::string(first);
}

bool is_trimmed(char32_t c) {
  return c == ' ' || c == ',' || c == '-' || c == 0x2013 || c == 0x2014 || c == ':' || c == ';';
}

std::string trim_marks(const std::string& s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    char32_t c = text::next_code_point(s, i);
    if (!is_trimmed(c)) {
      if (begin == s.size()) begin = start;
      end = i;
    }
  }
  if (begin >= end) return {};
  return s.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> capture_display_name(std::string_view tpl,
                                                const NamingContext& context) {
  std::string out;
  std::string pending;
  enum { none, filled, empty } state = none;
  auto token = [&](std::string_view name) {
    if (auto v = value_of(name, context)) {
      out += pending;
      out += *v;
      pending.clear();
      state = filled;
    } else {
      pending.clear();
      state = empty;
    }
  };
  std::size_t pos = 0;
  while (pos < tpl.size()) {
    std::size_t open = tpl.find('{', pos);
    if (open == std::string_view::npos) {
      pending.append(tpl.substr(pos));
      break;
    }
    std::size_t close = tpl.find('}', open + 1);
    std::string_view name;
    bool ok = close != std::string_view::npos;
    if (ok) {
      name = tpl.substr(open + 1, close - open - 1);
      ok = !name.empty() && name.find('{') == std::string_view::npos && is_token(name);
    }
    if (!ok) {
      pending.append(tpl.substr(pos, open + 1 - pos));
      pos = open + 1;
      continue;
    }
    pending.append(tpl.substr(pos, open - pos));
    token(name);
    pos = close + 1;
  }
  if (state != empty) out += pending;
  std::string result = trim_marks(shorten(fold_spaces(out)));
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<LocalDateTime> local_time_of(std::string_view rfc3339) {
  auto t = base::parse_rfc3339(rfc3339);
  if (!t) return std::nullopt;
  auto secs = std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (::localtime_r(&tt, &tm) == nullptr) return std::nullopt;
  return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

}  // namespace orvane::captures
