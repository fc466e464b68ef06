// Structured log events: a level, a target naming the module ("orvane::identity"),
// a message and named fields. Every module logs through here; the desktop program
// installs the sink that writes the events out (files, standard output).
#pragma once

#include <fmt/core.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::log {

enum class Level : int { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

std::string_view level_name(Level level);  // "trace", "debug", ...
std::optional<Level> parse_level(std::string_view text);

struct Field {
  std::string name;
  std::string value;
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::info;
  std::string_view target;
  std::string_view message;
  const std::vector<Field>* fields = nullptr;
  // A report of the program's own making (a crash report with its stack) whose line
  // breaks are kept; its outside values are escaped by whoever built it.
  bool keeps_line_breaks = false;
};

// A list of comma-separated directives, each a bare level (the default for every
// target) or target=level. A target matches itself and the targets below it
// ("orvane" covers "orvane::identity"); the most specific matching directive wins.
class Filter {
 public:
  // Strict: answers nothing when any directive does not parse.
  static std::optional<Filter> parse(std::string_view text);
  // Lenient: directives that do not parse are skipped.
  static Filter parse_lenient(std::string_view text);

  Level level_for(std::string_view target) const;
  bool enabled(Level level, std::string_view target) const {
    return level != Level::off && level >= level_for(target);
  }
  // The most verbose level any directive lets through.
  Level most_verbose() const;
  const std::string& text() const { return text_; }

 private:
  struct Directive {
    std::string target;  // empty for the default
    Level level;
  };
  std::vector<Directive> directives_;  // most specific first
  Level default_level_ = Level::error;
  std::string text_;
  friend class FilterBuilder;
};

inline constexpr std::string_view kDefaultFilter = "info,orvane=debug,orvane::client=debug";

// The filter every emitting thread checks. Replaceable at any time.
void set_filter(Filter filter);
Filter current_filter();
bool enabled(Level level, std::string_view target);

using Sink = void (*)(const Record& record);
// Installs the process-wide sink once; a second installation answers false and
// leaves the first in place. Without a sink events go to standard error.
bool install_sink(Sink sink);

void emit(Level level, std::string_view target, std::string_view message,
          std::vector<Field> fields = {});

// Emits a report whose line breaks are its own layout (see Record). Every value put
// into `text` from outside must have gone through escape_control first.
void emit_report(Level level, std::string_view target, std::string_view text);

// Formats "<time> <LEVEL> <target>: <message> name=value ..." without colour. Control
// characters in the target, the message and the fields are escaped (escape_control),
// so that one event is one line and no logged value can forge another.
std::string format_line(const Record& record);

// `text` with its control characters written out: line feed, carriage return and tab
// as \n, \r and \t, the other C0 controls and DEL as \xNN, the C1 controls (U+0080 to
// U+009F) as \u00NN. Everything else, backslashes included, stays as it is.
std::string escape_control(std::string_view text);

// True when the caller should log now: at most once per interval for each key. The table
// of keys is bounded: once it holds kRateLimitKeys keys still within their interval, a new
// key answers false, so that keys made of outside input cannot grow it without end.
bool rate_limit_log(std::string_view key, std::chrono::milliseconds interval);
inline constexpr std::size_t kRateLimitKeys = 4096;

// How often an event that outside input can cause is written for one source.
inline constexpr std::chrono::milliseconds kRepeatInterval{10000};

// Emits an event that a peer or client can cause at will (a message it sent, a connection
// it made): at most once per `interval` for each `event` and `source` (the peer's address),
// through rate_limit_log. Events the filter drops take no place in the table. What is held
// back is counted, and the count is written as a line of its own at the same level, "held
// back N repeated events" with the event and the source: before the next line of the same
// event and source, or by report_held_back once the interval has run out.
void emit_limited(Level level, std::string_view target, std::string_view event,
                  std::string_view source, std::string_view message, std::vector<Field> fields = {},
                  std::chrono::milliseconds interval = kRepeatInterval);

// Writes the counts of what emit_limited held back whose interval has run out, and the sum
// of what the budget below held back once its minute is over. The program calls it once in
// a while (every second), so that the count of a flood that stopped is written too.
void report_held_back();

// The lines that outside input causes (those of emit_limited and their counts of what was
// held back) share one budget of bytes a minute, whatever their source, so that strangers
// cannot fill the day's share of the log file with them: once it is spent, such lines are
// counted, and one line sums them up when the minute is over. Every other line (the owner's,
// paired devices' and agents' own actions) is written as it comes.
inline constexpr std::size_t kOutsideBytesPerMinute = 16 * 1024;
// Replaces the budget and its minute (a test may shorten the minute).
void set_outside_budget(std::size_t bytes, std::chrono::milliseconds minute);

template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level, target)) return;
  emit(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::trace, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  write(Level::error, target, f, std::forward<Args>(args)...);
}

}  // namespace orvane::log
