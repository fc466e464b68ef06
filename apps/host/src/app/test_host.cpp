// The desktop program for tests:
// - the script in the file named by ORVANE_TEST_PAGE_SCRIPT runs in the Settings page after
//   the bridge, so a test can drive page calls;
// - with ORVANE_TEST_TRAY_STATE set, the tray as built is written to that file once start-up
//   is done, and making "<that file>.<item id>" chooses that item of the tray's menu as a
//   click would (the file is removed first, so it can be made again), and the file is
//   written again whenever the tray changes;
// - ORVANE_TEST_READY_TIMEOUT_MS shortens the time surface pages have to answer ready;
// - the script in the file named by ORVANE_TEST_SURFACE_SCRIPT runs in every page of the
//   overlay and outline windows after the readiness script;
// - whenever the file named by ORVANE_TEST_DRAW_TOOL holds a new tool name, the drawing
//   tool is set to it as the palette would.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "access/access.hpp"
#include "app/app.hpp"
#include "commands/shared_objects.hpp"
#include "commands/shared_state.hpp"
#include "hub/hub.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/thread.hpp"
#include "surface/host.hpp"
#include "tray/tray.hpp"

namespace {

// FNV-1a of the icon's pixels, so that a test can compare them.
std::uint64_t pixels_hash(const std::vector<std::uint8_t>& rgba) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto b : rgba) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::string tray_state_text(const orvane::platform::tray::TrayState& s) {
  std::string out = "tooltip " + s.tooltip + "\n";
  out += "icon " + std::to_string(s.icon.width) + "x" + std::to_string(s.icon.height) + " " +
         std::to_string(pixels_hash(s.icon.rgba)) + "\n";
  for (const auto& item : s.menu) {
    using orvane::platform::tray::ItemKind;
    if (item.kind == ItemKind::separator) {
      out += "separator\n";
      continue;
    }
    out += std::string(item.kind == ItemKind::check ? (item.checked ? "check on " : "check off ")
                                                    : "item ") +
           item.id + " " + item.text + "\n";
  }
  return out;
}

void write_tray_state(const std::string& path, const orvane::platform::tray::TrayState& s) {
  (void)orvane::base::write_file_atomic(path, tray_state_text(s));
}

}  // namespace

int main(int argc, char** argv) {
  orvane::app::RunOptions options;
  if (const char* path = std::getenv("ORVANE_TEST_PAGE_SCRIPT")) {
    auto script = orvane::base::read_file(path);
    if (script.ok()) options.settings_scripts.push_back(*script);
  }
  if (const char* ms = std::getenv("ORVANE_TEST_READY_TIMEOUT_MS")) {
    options.surface_ready_timeout = std::chrono::milliseconds(std::atoll(ms));
  }
  if (const char* path = std::getenv("ORVANE_TEST_SURFACE_SCRIPT")) {
    auto script = orvane::base::read_file(path);
    if (script.ok()) options.surface_scripts.push_back(*script);
  }
  if (const char* tool_file = std::getenv("ORVANE_TEST_DRAW_TOOL")) {
    options.after_setup = [path = std::string(tool_file)](const auto& app) {
      static orvane::base::OwnedThread tool_watch;
      tool_watch = orvane::base::OwnedThread(
          "test-tool-watch", [app, path](const orvane::base::CancelToken& stop) {
            std::string last;
            while (!stop.wait_for(std::chrono::milliseconds(50))) {
              std::string tool = orvane::base::read_file(path).value_or(std::string());
              while (!tool.empty() && (tool.back() == '\n' || tool.back() == ' ')) tool.pop_back();
              if (tool.empty() || tool == last) continue;
              last = tool;
              if (auto host = app->state->get(orvane::commands::shared::surface_host)) {
                host->apply_draw_tool(tool);
              }
            }
          });
    };
  }
  if (const char* tray_file = std::getenv("ORVANE_TEST_TRAY_STATE")) {
    options.after_setup = [path = std::string(tray_file)](const auto& app) {
      auto tray = app->state->get(orvane::commands::shared::tray_handles);
      if (!tray) return;
      write_tray_state(path, tray->icon->state());
      // The test chooses a menu item by making "<file>.<item id>" ("<file>.quit": Quit).
      static orvane::base::OwnedThread item_watch;
      item_watch = orvane::base::OwnedThread(
          "test-tray-items", [app, path](const orvane::base::CancelToken& stop) {
            namespace item = orvane::tray::item;
            const std::pair<std::string, std::string_view> items[] = {
                {path + ".quit", item::quit},
                {path + ".draw", item::draw},
                {path + ".clear", item::clear_ink}};
            while (!stop.wait_for(std::chrono::milliseconds(50))) {
              // The tray as it is now, read on the main loop, written when it changed.
              (void)app->shell->run_on_main("the test tray's reading", [app, path] {
                static std::string written;
                auto t = app->state->get(orvane::commands::shared::tray_handles);
                if (!t) return;
                std::string text = tray_state_text(t->icon->state());
                if (text == written) return;
                written = text;
                (void)orvane::base::write_file_atomic(path, text);
              });
              for (const auto& [trigger, id] : items) {
                std::error_code ec;
                if (!std::filesystem::remove(trigger, ec)) continue;
                (void)app->shell->run_on_main(
                    "the test tray's activation", [app, id = std::string(id)] {
                      if (auto t = app->state->get(orvane::commands::shared::tray_handles)) {
                        (void)t->icon->activate(id);
                      }
                    });
              }
            }
          });
    };
  }
  // With ORVANE_TEST_PERMISSION_PROMPT set, an operator prompt for remote input is raised
  // once start-up is done, with that text as the asking device's name.
  if (const char* name = std::getenv("ORVANE_TEST_PERMISSION_PROMPT")) {
    options.after_setup = [then = std::move(options.after_setup),
                           prompt = std::string(name)](const auto& app) {
      if (then) then(app);
      if (auto hub = app->state->get(orvane::commands::shared::hub)) {
        orvane::access::ask_operator_permission(
            *hub, "test-device", orvane::access::PrincipalKind::device, prompt,
            orvane::access::PermissionResource::input, std::string("<b>detail</b>"));
      }
    };
  }
  return orvane::app::app_run(argc, argv, std::move(options));
}
