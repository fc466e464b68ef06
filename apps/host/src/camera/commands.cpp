#include "camera/commands.hpp"

#include <boost/asio/steady_timer.hpp>

#include "camera/mic_plugin.hpp"
#include "camera/privacy.hpp"
#include "cloud/account.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "runtime/answer.hpp"

namespace orvane::camera {

namespace {
// The sound server answers a listing or gives up within a second each; past this the
// probe counts as finding no cable.
constexpr auto kProbeWait = std::chrono::milliseconds(3000);

// "Look again": the cable is looked for and the status answered. Within a second of the
// last probe the refresh waits out that second, then probes: the probes stay at most one a
// second, and a press is never answered with what was found before it (a cable made just
// after the page looked). The sound server is asked on its own loop; no thread waits for
// its answer, nor for the second to pass.
void refresh_when_due(const std::shared_ptr<MicPluginState>& state,
                      const std::shared_ptr<runtime::Runtime>& runtime, commands::Finish done) {
  if (const auto wait = state->probe_wait(); wait > std::chrono::milliseconds::zero()) {
    auto timer = std::make_shared<boost::asio::steady_timer>(runtime->io(), wait);
    std::weak_ptr<runtime::Runtime> weak = runtime;
    timer->async_wait([timer, state, weak, done](const boost::system::error_code& ec) {
      auto rt = weak.lock();
      if (ec || !rt) return done(write_mic_plugin_status(state->status()));
      refresh_when_due(state, rt, done);
    });
    return;
  }
  using Found = std::optional<platform::AudioCable>;
  auto found = std::make_shared<base::AnswerSlot<Found>>();
  state->probe_async([found](Found cable) { found->give(std::move(cable)); });
  runtime::answer_within<Found>(runtime, "refresh_mic_plugin", std::move(found), kProbeWait,
                                std::nullopt, [state, done](Found cable) {
                                  (void)base::run_contained([&] { state->settle(cable); });
                                  done(write_mic_plugin_status(state->status()));
                                });
}
}  // namespace

void install_webcam_and_mic_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  b.sync("get_webcam_permission", [](const Args&) -> Answer {
    return write_device_permission(permission_from_consent(read_privacy_consent("webcam")));
  });
  b.sync("get_microphone_permission", [](const Args&) -> Answer {
    return write_device_permission(permission_from_consent(read_privacy_consent("microphone")));
  });
  b.sync("mic_plugin_status", [](const Args& a) -> Answer {
    return write_mic_plugin_status(a.shared<MicPluginState>("state").status());
  });
  auto step = [](MicPluginStep which) {
    return [which](Args a, commands::Finish done) {
      auto state = a.app().get(commands::shared::mic_plugin_state);
      if (!state) return done(fail("the microphone plug-in is not available"));
      done(write_mic_plugin_status(state->run_step(which)));
    };
  };
  b.async("install_mic_plugin", step(MicPluginStep::install));
  b.async("uninstall_mic_plugin", step(MicPluginStep::uninstall));
  b.async("refresh_mic_plugin", [](Args a, commands::Finish done) {
    auto state = a.app().get(commands::shared::mic_plugin_state);
    if (!state) return done(fail("the microphone plug-in is not available"));
    if (!a.runtime()) {
      // A probe that ends abnormally still answers the status.
      (void)base::run_contained([&] { state->reconcile(); });
      return done(write_mic_plugin_status(state->status()));
    }
    refresh_when_due(state, a.runtime(), done);
  });
  // The probe asks the sound server and the opener starts a browser: the body runs on the
  // runtime's blocking pool, and the call is answered when it ends.
  b.async("open_mic_device_guide", [](Args a, commands::Finish done) {
    auto state = a.app().get(commands::shared::mic_plugin_state);
    if (!state) return done(fail("the microphone plug-in is not available"));
    Status opened = state->open_device_guide(&cloud::open_path_or_url);
    if (!opened.ok()) return done(opened.error());
    done(json::Value(nullptr));
  });
}

}  // namespace orvane::camera
