#include "capture_take/naming_commands.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

namespace orvane::capture_take {

json::Value capture_naming_record(std::string_view naming_template) {
  json::Value presets = json::Value::object();
  presets["appAndWindow"] = "{app} - {window}";
  presets["dateAndTime"] = "{kind} {date} at {time}";
  presets["whatItsAbout"] = "{headline}";
  static constexpr std::pair<std::string_view, std::string_view> kNamingVariables[] = {
      {"app", "The app that owned the window: \u201cOrvane\u201d."},
      {"window", "The window's own title: \u201cCaptures\u201d."},
      {"kind", "\u201cScreenshot\u201d, \u201cRecording\u201d or \u201cCanvas\u201d."},
      {"date", "The capture date, 2026-08-02."},
      {"time", "The capture time, 14-31-08."},
      {"datetime", "Both, as \u201c2026-08-02 at 14-31-08\u201d."},
      {"shortid", "The capture's own short id: \u201czivivo\u201d. Always present."},
  };
  json::Value variables = json::Value::array();
  for (const auto& [name, about] : kNamingVariables) {
    json::Value v = json::Value::object();
    v["name"] = std::string(name);
    v["about"] = std::string(about);
    variables.push_back(std::move(v));
  }
  json::Value record = json::Value::object();
  record["template"] = std::string(naming_template);
  record["presets"] = std::move(presets);
  record["describes"] = false;
  record["variables"] = std::move(variables);
  return record;
}

json::Value insight_record(bool reading) {
  json::Value record = json::Value::object();
  record["offered"] = false;
  record["reading"] = reading;
  record["enabled"] = reading;
  record["availability"] = "noFramework";
  record["acceptsImages"] = false;
  record["engine"] = "none";
  return record;
}

captures::NamingContext preview_naming_context(const std::optional<std::string>& window_title,
                                               bool reading) {
  captures::NamingContext context;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (::localtime_r(&now, &tm) != nullptr) {
    context.time = captures::LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                           tm.tm_hour,        tm.tm_min,     tm.tm_sec};
  }
  context.kind = "Screenshot";
  context.shortid = "zivivo";
  context.app = "Orvane";
  context.window = window_title;
  if (reading) {
    context.headline = "Orvane capture settings";
    context.summary = "The Captures section of Orvane\u2019s settings, where new captures are named.";
  }
  return context;
}

json::Value preview_capture_naming(std::string_view naming_template,
                                   const std::optional<std::string>& window_title, bool reading) {
  auto name = captures::capture_display_name(naming_template,
                                             preview_naming_context(window_title, reading));
  return name ? json::Value(*name) : json::Value(nullptr);
}

}  // namespace orvane::capture_take
