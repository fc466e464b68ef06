#include "orvane/base/log.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "orvane/base/time.hpp"

namespace orvane::log {

class FilterBuilder {
 public:
  static std::optional<Filter> build(std::string_view text, bool lenient) {
    Filter f;
    f.text_.assign(text);
    bool have_default = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t comma = text.find(',', pos);
      std::string_view part =
          text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos);
      pos = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
      part = trim(part);
      if (part.empty()) continue;
      std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        auto lvl = parse_level(part);
        if (lvl) {
          f.default_level_ = *lvl;
          have_default = true;
          continue;
        }
        // A bare target means "everything" for that target.
        if (!valid_target(part)) {
          if (lenient) continue;
          return std::nullopt;
        }
        add(f, std::string(part), Level::trace);
        continue;
      }
      std::string_view target = trim(part.substr(0, eq));
      auto lvl = parse_level(trim(part.substr(eq + 1)));
      if (!lvl || !valid_target(target)) {
        if (lenient) continue;
        return std::nullopt;
      }
      add(f, std::string(target), *lvl);
    }
    if (!have_default) f.default_level_ = Level::error;
    std::stable_sort(f.directives_.begin(), f.directives_.end(), [](const auto& a, const auto& b) {
      return a.target.size() > b.target.size();
    });
    return f;
  }

 private:
  static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }
  static bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '_' || c == ':' || c == '-' || c == '.';
    });
  }
  static void add(Filter& f, std::string target, Level level) {
    for (auto& d : f.directives_) {
      if (d.target == target) {
        d.level = level;  // a later directive for the same target wins
        return;
      }
    }
    f.directives_.push_back({std::move(target), level});
  }
};

namespace {

bool target_matches(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size()) return false;
  if (target.compare(0, directive.size(), directive) != 0) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// Made on first use and never destroyed: a thread still at work while the process exits
// may log.
std::mutex& filter_mu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::shared_ptr<const Filter>& filter_slot() {
  static auto* slot = new std::shared_ptr<const Filter>;
  return *slot;
}
std::atomic<Sink> g_sink{nullptr};

std::shared_ptr<const Filter> filter_ptr() {
  std::lock_guard lock(filter_mu());
  auto& filter = filter_slot();
  if (!filter) filter = std::make_shared<const Filter>(Filter::parse_lenient(kDefaultFilter));
  return filter;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace:
      return "trace";
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warn:
      return "warn";
    case Level::error:
      return "error";
    case Level::off:
      return "off";
  }
  return "off";
}

std::optional<Level> parse_level(std::string_view text) {
  std::string t(text);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  if (t == "trace") return Level::trace;
  if (t == "debug") return Level::debug;
  if (t == "info") return Level::info;
  if (t == "warn" || t == "warning") return Level::warn;
  if (t == "error") return Level::error;
  if (t == "off") return Level::off;
  return std::nullopt;
}

std::optional<Filter> Filter::parse(std::string_view text) {
  return FilterBuilder::build(text, false);
}
Filter Filter::parse_lenient(std::string_view text) {
  return *FilterBuilder::build(text, true);
}

Level Filter::level_for(std::string_view target) const {
  for (const auto& d : directives_) {
    if (target_matches(d.target, target)) return d.level;
  }
  return default_level_;
}

Level Filter::most_verbose() const {
  Level l = default_level_;
  for (const auto& d : directives_) l = std::min(l, d.level);
  return l;
}

void set_filter(Filter filter) {
  auto next = std::make_shared<const Filter>(std::move(filter));
  std::lock_guard lock(filter_mu());
  filter_slot() = std::move(next);
}

Filter current_filter() {
  return *filter_ptr();
}

bool enabled(Level level, std::string_view target) {
  return filter_ptr()->enabled(level, target);
}

bool install_sink(Sink sink) {
  Sink expected = nullptr;
  return g_sink.compare_exchange_strong(expected, sink);
}

namespace {

bool is_c1_lead(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

bool needs_escape(std::string_view s, bool keep_line_feeds) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && !(keep_line_feeds && c == '\n')) || c == 0x7F || is_c1_lead(s, i)) {
      return true;
    }
  }
  return false;
}

void append_escaped(std::string& out, std::string_view s, bool keep_line_feeds) {
  if (!needs_escape(s, keep_line_feeds)) {
    out += s;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n' && !keep_line_feeds) {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if ((c < 0x20 && c != '\n') || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (is_c1_lead(s, i)) {
      auto code = static_cast<unsigned char>(s[++i]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

std::string escape_control(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

std::string format_line(const Record& r) {
  static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO",
                                                " WARN", "ERROR", "  OFF"};
  std::string line = base::rfc3339_micros(r.time);
  line += ' ';
  line += kNames[static_cast<int>(r.level)];
  line += ' ';
  append_escaped(line, r.target, false);
  line += ": ";
  append_escaped(line, r.message, r.keeps_line_breaks);
  if (r.fields) {
    for (const auto& f : *r.fields) {
      line += ' ';
      append_escaped(line, f.name, false);
      line += '=';
      append_escaped(line, f.value, false);
    }
  }
  return line;
}

namespace {

void deliver(const Record& r) {
  if (Sink s = g_sink.load()) {
    s(r);
  } else {
    std::string line = format_line(r);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace

void emit(Level level, std::string_view target, std::string_view message,
          std::vector<Field> fields) {
  if (!enabled(level, target)) return;
  Record r{std::chrono::system_clock::now(), level, target, message, &fields};
  deliver(r);
}

void emit_report(Level level, std::string_view target, std::string_view text) {
  if (!enabled(level, target)) return;
  std::vector<Field> none;
  Record r{std::chrono::system_clock::now(), level, target, text, &none, true};
  deliver(r);
}

bool rate_limit_log(std::string_view key, std::chrono::milliseconds interval) {
  struct Passed {
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds interval;
  };
  static std::mutex mu;
  static std::unordered_map<std::string, Passed> last;
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  auto it = last.find(std::string(key));
  if (it != last.end()) {
    if (now - it->second.at < it->second.interval) return false;
    it->second = {now, interval};
    return true;
  }
  if (last.size() >= kRateLimitKeys) {
    std::erase_if(last, [&](const auto& entry) {
      return now - entry.second.at >= entry.second.interval;
    });
    if (last.size() >= kRateLimitKeys) return false;
  }
  last.emplace(std::string(key), Passed{now, interval});
  return true;
}

namespace {

// What emit_limited held back of one key since the key's last line.
struct HeldBack {
  Level level;
  std::string target;
  std::string event;
  std::string source;
  // By then the interval of the key's last line has run out (it passed before the first
  // event held back).
  std::chrono::steady_clock::time_point due;
  std::uint64_t count = 0;
};

// Bounded as the rate table is: a key that finds it full is not counted.
struct HeldTable {
  std::mutex mu;
  std::unordered_map<std::string, HeldBack> keys;
};
HeldTable& held_table() {
  // Never destroyed: threads may still log while the process ends.
  static auto* table = new HeldTable();
  return *table;
}

// The budget of the lines that outside input causes, for all sources together.
struct OutsideBudget {
  std::mutex mu;
  std::size_t bytes = kOutsideBytesPerMinute;
  std::chrono::steady_clock::duration minute = std::chrono::minutes(1);
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::size_t spent = 0;
  std::uint64_t held_lines = 0;
  std::uint64_t held_bytes = 0;
};
OutsideBudget& outside_budget() {
  static auto* budget = new OutsideBudget();  // never destroyed, as the held table
  return *budget;
}

struct OverBudget {
  std::uint64_t lines;
  std::uint64_t bytes;
};

// Starts a new minute once the last one is over; answers what the budget held back in it.
std::optional<OverBudget> roll_minute(OutsideBudget& b, std::chrono::steady_clock::time_point now) {
  if (now - b.started < b.minute) return std::nullopt;
  std::optional<OverBudget> over;
  if (b.held_lines > 0) over = OverBudget{b.held_lines, b.held_bytes};
  b.started = now;
  b.spent = 0;
  b.held_lines = 0;
  b.held_bytes = 0;
  return over;
}

void write_over_budget(const OverBudget& over) {
  emit(Level::info, "orvane::log",
       "held back " + std::to_string(over.lines) +
           (over.lines == 1 ? " line" : " lines") +
           " that peers caused past their share of the log in the last minute",
       {{"bytes", std::to_string(over.bytes)}});
}

// Whether a line of about `bytes` that outside input caused fits this minute's budget; one
// that does not is counted.
bool within_outside_budget(std::size_t bytes) {
  std::optional<OverBudget> over;
  bool fits = false;
  {
    OutsideBudget& b = outside_budget();
    std::lock_guard lock(b.mu);
    over = roll_minute(b, std::chrono::steady_clock::now());
    fits = b.spent + bytes <= b.bytes;
    if (fits) {
      b.spent += bytes;
    } else {
      ++b.held_lines;
      b.held_bytes += bytes;
    }
  }
  if (over) write_over_budget(*over);
  return fits;
}

// About what a line takes in the file: its time, level and separators beside its texts.
std::size_t line_bytes(std::string_view target, std::string_view message,
                       const std::vector<Field>& fields) {
  std::size_t n = 40 + target.size() + message.size();
  for (const auto& f : fields) n += 2 + f.name.size() + f.value.size();
  return n;
}

void write_held_back(const HeldBack& h) {
  std::vector<Field> fields{{"event", h.event}};
  if (!h.source.empty()) fields.push_back({"source", h.source});
  std::string message = "held back " + std::to_string(h.count) +
                        (h.count == 1 ? " repeated event" : " repeated events");
  if (!within_outside_budget(line_bytes(h.target, message, fields))) return;
  emit(h.level, h.target, message, std::move(fields));
}

}  // namespace

void emit_limited(Level level, std::string_view target, std::string_view event,
                  std::string_view source, std::string_view message, std::vector<Field> fields,
                  std::chrono::milliseconds interval) {
  if (!enabled(level, target)) return;
  std::string key;
  key.reserve(target.size() + event.size() + source.size() + 2);
  key.append(target).append(1, '\x1f').append(event).append(1, '\x1f').append(source);
  std::optional<HeldBack> earlier;
  {
    const bool passes = rate_limit_log(key, interval);
    HeldTable& held = held_table();
    std::lock_guard lock(held.mu);
    auto it = held.keys.find(key);
    if (!passes) {
      if (it != held.keys.end()) {
        ++it->second.count;
      } else if (held.keys.size() < kRateLimitKeys) {
        held.keys.emplace(std::move(key), HeldBack{level, std::string(target), std::string(event),
                                                   std::string(source),
                                                   std::chrono::steady_clock::now() + interval, 1});
      }
      return;
    }
    if (it != held.keys.end()) {
      earlier = std::move(it->second);
      held.keys.erase(it);
    }
  }
  // The count of what was held back comes before the key's next line.
  if (earlier) write_held_back(*earlier);
  if (!within_outside_budget(line_bytes(target, message, fields))) return;
  emit(level, target, message, std::move(fields));
}

void set_outside_budget(std::size_t bytes, std::chrono::milliseconds minute) {
  OutsideBudget& b = outside_budget();
  std::lock_guard lock(b.mu);
  b.bytes = bytes;
  b.minute = minute;
  b.started = std::chrono::steady_clock::now();
  b.spent = 0;
  b.held_lines = 0;
  b.held_bytes = 0;
}

void report_held_back() {
  std::optional<OverBudget> over;
  {
    OutsideBudget& b = outside_budget();
    std::lock_guard lock(b.mu);
    over = roll_minute(b, std::chrono::steady_clock::now());
  }
  if (over) write_over_budget(*over);
  std::vector<HeldBack> due;
  {
    const auto now = std::chrono::steady_clock::now();
    HeldTable& held = held_table();
    std::lock_guard lock(held.mu);
    for (auto it = held.keys.begin(); it != held.keys.end();) {
      if (it->second.due <= now) {
        due.push_back(std::move(it->second));
        it = held.keys.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::sort(due.begin(), due.end(),
            [](const HeldBack& a, const HeldBack& b) { return a.due < b.due; });
  for (const auto& h : due) write_held_back(h);
}

}  // namespace orvane::log
