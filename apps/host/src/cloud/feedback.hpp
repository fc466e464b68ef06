// Feedback from the Settings window: a short text sent to the cloud for the signed-in
// account, or the public tracker's new-issue page opened in the browser.
#pragma once

#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::cloud {

inline constexpr std::string_view kIssueTrackerNewIssue =
    "https://github.com/orvane/orvane/issues/new";
inline constexpr std::size_t kFeedbackLimit = 4000;

// POST <origin>/v1/feedback {kind, message (trimmed), source "host", appVersion, platform}.
Status submit_cloud_feedback(hub::Hub& hub, std::string_view kind, std::string_view message,
                             std::string_view app_version);
// The tracker's new-issue page with its template, the version (letters, digits, "-" and "."
// kept) and the platform.
std::string feedback_issue_url(std::string_view version, std::string_view kind);
Status feedback_issue_page(std::string_view version, std::string_view kind);

// White space (Unicode's) removed at both ends; the count of Unicode scalar values.
std::string trim_unicode_space(std::string_view text);
std::size_t scalar_count(std::string_view utf8);

}  // namespace orvane::cloud
