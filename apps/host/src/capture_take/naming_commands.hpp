// The capture area's answers to the Settings window: the naming record (template, presets
// and the variables offered), the insight record (capture reading), and the preview of a
// template rendered for a sample capture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "captures/naming.hpp"
#include "orvane/json/value.hpp"

namespace orvane::capture_take {

// {template, presets, describes, variables} for the stored template.
json::Value capture_naming_record(std::string_view naming_template);
// {offered, reading, enabled, availability, acceptsImages, engine}.
json::Value insight_record(bool reading);
// The sample capture a preview is rendered for: taken now, by "Orvane", titled as given;
// headline and summary only while capture reading is on.
captures::NamingContext preview_naming_context(const std::optional<std::string>& window_title,
                                               bool reading);
// The rendered name, or JSON null when it comes out empty.
json::Value preview_capture_naming(std::string_view naming_template,
                                   const std::optional<std::string>& window_title, bool reading);

}  // namespace orvane::capture_take
