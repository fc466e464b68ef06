#include "cloud/commands.hpp"

#include "cloud/account.hpp"
#include "cloud/feedback.hpp"
#include "commands/invoke.hpp"
#include "hub/hub.hpp"
#include "version.hpp"

namespace orvane::cloud {

using commands::Answer;
using commands::Args;

void install_cloud_commands(commands::Bodies& b) {
  b.sync("cloud_account_status", [](const Args& a) -> Answer {
    return read_cloud_account_status(a.shared<hub::Hub>("hub"));
  });
  b.async("cloud_login_start", [](Args a, commands::Finish done) {
    done(cloud_login_start(a.shared_ptr<hub::Hub>("hub")));
  });
  b.async("cloud_logout",
          [](Args a, commands::Finish done) { done(cloud_logout(a.shared<hub::Hub>("hub"))); });
  b.sync("open_feedback_issue", [](const Args& a) -> Answer {
    ORVANE_TRY(feedback_issue_page(kVersion, a.get<std::string>("kind")));
    return json::Value();
  });
  b.async("submit_cloud_feedback", [](Args a, commands::Finish done) {
    Status sent = submit_cloud_feedback(a.shared<hub::Hub>("hub"), a.get<std::string>("kind"),
                                        a.get<std::string>("message"), kVersion);
    if (!sent.ok()) return done(sent.error());
    done(json::Value());
  });
}

}  // namespace orvane::cloud
