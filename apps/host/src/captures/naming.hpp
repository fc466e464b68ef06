// Display names of captures without a title, rendered from the operator's naming template
// ("{app} - {window}"). Tokens: app, window, kind, date, time, datetime, shortid, headline,
// summary; anything else in braces stays as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::captures {

struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct NamingContext {
  std::optional<LocalDateTime> time;
  std::string kind;  // "Screenshot", "Recording", "Canvas" or "Code"
  std::string shortid;
  std::optional<std::string> app;
  std::optional<std::string> window;
  std::optional<std::string> headline;
  std::optional<std::string> summary;
};

// The rendered name, or none when it comes out empty. Text before a token survives only when
// the token has a value (white space alone is none); the result is folded to single spaces,
// cut to 60 characters (at a space when one lies at byte 21 or later) and trimmed of spaces,
// commas, hyphens, dashes, colons and semicolons.
std::optional<std::string> capture_display_name(std::string_view naming_template,
                                                const NamingContext& context);

// The local date and time of an RFC 3339 text, none when it does not parse.
std::optional<LocalDateTime> local_time_of(std::string_view rfc3339);

}  // namespace orvane::captures
