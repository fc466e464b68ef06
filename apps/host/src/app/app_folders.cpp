#include "app/app_folders.hpp"

#include <system_error>

#include "app/app_handle.hpp"
#include "camera_ext/vcam_server.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "platform/autostart/autostart.hpp"
#include "store/connection.hpp"
#include "store/schema.hpp"

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsLog = "orvane::commands::settings";

}  // namespace

Status factory_reset(const FactoryResetSteps& steps) {
  if (Status off = steps.disable_autostart ? steps.disable_autostart() : Status(); !off.ok()) {
    log::warn(kSettingsLog, "factory reset: could not disable autostart: {}", off.error_text());
  }
  if (Status gone = steps.remove_installed ? steps.remove_installed() : Status(); !gone.ok()) {
    log::warn(kSettingsLog, "factory reset: could not remove the camera plug-in: {}",
              gone.error_text());
  }
  auto folder = steps.data_folder ? steps.data_folder() : fail("no application data folder");
  if (!folder.ok()) return folder.error();
  std::error_code ec;
  if (fs::symlink_status(*folder, ec).type() != fs::file_type::not_found && !ec) {
    // Nothing keeps writing into the folder while it goes.
    if (steps.close_data) steps.close_data();
    fs::remove_all(*folder, ec);
    if (ec) {
      log::warn(kSettingsLog, "factory reset: the erase failed: {}", ec.message());
      if (steps.reopen_data) steps.reopen_data();
      return fail(ec.message());
    }
  }
  log::warn(kSettingsLog, "factory reset: app data erased, restarting");
  if (steps.restart) steps.restart();
  return {};
}

fs::path newest_entry(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return folder;
  std::optional<std::pair<fs::file_time_type, fs::path>> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    const auto written = fs::last_write_time(it->path(), tec);
    if (tec) continue;
    if (!best || written >= best->first) best = std::pair{written, it->path()};
  }
  return best ? best->second : folder;
}

void install_app_folder_bodies(commands::Bodies& b, std::weak_ptr<AppHandle> app) {
  using commands::Answer;
  using commands::Args;
  // Runs on the runtime, not the event loop: erasing a large capture library takes a while.
  b.async("factory_reset", [app](Args, commands::Finish done) {
    auto a = app.lock();
    if (!a) return done(fail("the program is shutting down"));
    FactoryResetSteps steps;
    steps.disable_autostart = [a]() -> Status {
      auto manager = a->state->get<platform::autostart::LaunchAtLogin>("LaunchAtLogin");
      if (!manager) return fail("launch at login is not available");
      return manager->disable();
    };
    steps.remove_installed = []() -> Status {
      auto dir = camera_ext::vcam_filter_dir();
      if (!dir) return {};
      camera_ext::prune_vcam_server_copies(*dir, std::nullopt);
      if (camera_ext::probe_vcam_registration() != camera_ext::VcamProbe::absent)
        return fail("a copy is left in " + dir->string());
      return {};
    };
    steps.data_folder = [a]() -> Result<fs::path> {
      if (a->folders.data.empty()) return fail("no application data folder");
      return a->folders.data;
    };
    steps.close_data = [a] {
      if (auto hub = a->state->get(commands::shared::hub)) hub->store()->close();
    };
    steps.reopen_data = [a] {
      auto hub = a->state->get(commands::shared::hub);
      if (!hub) return;
      std::error_code ec;
      fs::create_directories(a->folders.data, ec);
      auto conn = store::open_store(a->folders.data / "store.sqlite");
      if (!conn.ok()) {
        log::error(kSettingsLog, "factory reset: the store could not be opened again: {}",
                   conn.error_text());
        return;
      }
      *hub->store() = std::move(*conn);
    };
    std::weak_ptr<AppHandle> weak = a;
    steps.restart = [weak] {
      if (auto h = weak.lock(); h && h->shell) h->shell->restart();
    };
    Status st = factory_reset(steps);
    done(st.ok() ? Answer(json::Value()) : Answer(st.error()));
  });
  // Off the event loop: it waits to learn whether a file manager showed the folder.
  b.async("reveal_app_dir", [app](Args args, commands::Finish done) {
    done([&]() -> Answer {
    auto a = app.lock();
    if (!a || !a->shell) return fail("the program is shutting down");
    const std::string_view which = args.get<commands::Variant>("which").name;
    fs::path folder;
    if (which == "logs") {
      folder = a->folders.logs;
    } else if (which == "captures") {
      folder = a->folders.data / "captures";
    } else {
      folder = a->folders.data;
    }
    if (folder.empty()) return fail("that folder is not known");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    ORVANE_TRY(a->shell->reveal_and_wait(newest_entry(folder)));
    return json::Value();
    }());
  });
}

}  // namespace orvane::app
