#include "app/app.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "identity/identity.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "store/store.hpp"

namespace orvane::app {
namespace {
constexpr std::string_view kTarget = "orvane::app";
// The session port until the port choice runs at start-up.
constexpr std::uint16_t kDefaultSessionPort = 36400;
}  // namespace

std::string default_machine_name() {
  const char* user = std::getenv("USER");
  if (user == nullptr) user = std::getenv("USERNAME");
  if (user == nullptr || *user == '\0') return "Orvane Host";
  return std::string(user) + "'s computer";
}

Result<AppContext> app_setup(const platform::Folders& folders) {
  AppContext ctx;
  ctx.folders = folders;

  // Log folder and logging come first so that every later step can report.
  ORVANE_TRY(base::ensure_dir(folders.logs));
  ORVANE_ASSIGN(ctx.logs, logging::init_logging(folders.logs));

  // The data folder holds secrets (the identity key, the store): owner only.
  if (auto st = base::ensure_dir(folders.data, true); !st.ok()) return st.error();
  log::emit(log::Level::info, kTarget, "app directories ready",
            {{"data_dir", folders.data.string()}, {"log_dir", folders.logs.string()}});

  ORVANE_ASSIGN(identity::Identity id, identity::load_identity(folders.data));
  ORVANE_ASSIGN(auto conn, store::open_store(folders.data / "store.sqlite"));

  hub::HubConfig config;
  config.identity = std::make_shared<const identity::Identity>(std::move(id));
  config.machine_name = default_machine_name();
  config.session_port = kDefaultSessionPort;
  config.store = std::make_unique<store::Connection>(std::move(conn));
  config.capture = screen_capture::system_capture_backend();
  ctx.hub = hub::Hub::create(std::move(config));
  ctx.displays = std::make_shared<displays::Reconfiguration>();
  ctx.displays->set_hub(ctx.hub);
  return ctx;
}

int app_run(int /*argc*/, char** /*argv*/) {
  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto folders = platform::user_folders();
  if (!folders.ok()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", folders.error_text().c_str());
    return 1;
  }
  auto ctx = app_setup(*folders);
  if (!ctx.ok()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ctx.error_text().c_str());
    return 1;
  }

  displays::start_display_watcher(ctx->displays, [] {
    return displays::monitor_layout_snapshot(*platform::x11_screen_system());
  });

  int sig = 0;
  sigwait(&stop, &sig);
  log::info(kTarget, "stopping on {}", sig == SIGINT ? "SIGINT" : "SIGTERM");
  ctx->logs.guard->flush();
  return 0;
}

}  // namespace orvane::app
