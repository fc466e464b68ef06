// Drawing on the live screen in the running program, as a user does it: the tray's draw
// item, the pen chosen on the controls HUD (found by its accessible name on the
// accessibility bus, clicked with xdotool), a drag that leaves a stroke on the screen and
// reaches a connected client as drawing operations, "Save drawing", "Drawing off" letting
// clicks through, and the autosaved ink back after a restart.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
// Xlib names a type Status with a macro; ours is orvane::Status.
#undef Status
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::shell_output;
using orvane::testkit::shell_quoted;

bool live_soon(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
  return orvane::testkit::wait_for(ready, limit, 100ms);
}

// The screen as `import -window root` writes it, decoded.
std::optional<orvane::pixels::RgbaPicture> live_screen_picture(const fs::path& dir) {
  const fs::path file = dir / ("screen-" + orvane::base::uuid_v4() + ".png");
  const bool taken =
      std::system(("import -window root " + file.string() + " >/dev/null 2>&1").c_str()) == 0;
  auto bytes = orvane::base::read_file(file);
  fs::remove(file);
  if (!taken || !bytes.ok()) return std::nullopt;
  return orvane::pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

// How many pixels of the row y between x0 and x1 differ from the same pixels of `before`.
int live_changed_on_row(const orvane::pixels::RgbaPicture& before,
                   const orvane::pixels::RgbaPicture& after, int y, int x0, int x1) {
  int n = 0;
  for (int x = x0; x <= x1; ++x) {
    const std::size_t i = (std::size_t(y) * after.width + x) * 4;
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(after.pixels[i + c]) - int(before.pixels[i + c])) > 40) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// The centre of the page control with that accessible name, as a screen reader finds it.
std::optional<std::pair<int, int>> live_named_control(const std::string& name) {
  std::istringstream in(shell_output(
      "/usr/bin/python3 " + std::string(orvane::testkit::source_path(ORVANE_NAMED_CONTROL)) + " " +
      shell_quoted(name) + " 2>/dev/null"));
  int x = 0, y = 0;
  if (in >> x >> y) return std::pair{x, y};
  return std::nullopt;
}

bool live_click_named(const std::string& name) {
  std::optional<std::pair<int, int>> at;
  if (!live_soon([&] { return (at = live_named_control(name)).has_value(); }, 60s)) return false;
  return std::system(("xdotool mousemove " + std::to_string(at->first) + " " +
                      std::to_string(at->second) + " click 1")
                         .c_str()) == 0;
}

// The rectangles of a window's input shape; none when the window cannot be read.
std::optional<int> live_input_rectangles(const std::string& id) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return std::nullopt;
  int count = 0, ordering = 0;
  XRectangle* rects =
      XShapeGetRectangles(dpy, std::stoul(id, nullptr, 0), ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  XCloseDisplay(dpy);
  return count;
}

std::uint16_t live_session_port(const orvane::testkit::ProgramInstance& app) {
  const std::string marker = "Orvane server listening on http://0.0.0.0:";
  if (!live_soon([&] { return app.log().find(marker) != std::string::npos; }, 60s)) return 0;
  const std::string log = app.log();
  return static_cast<std::uint16_t>(std::atoi(log.c_str() + log.rfind(marker) + marker.size()));
}

TEST(LiveDrawingProgram, APenStrokeShowsReachesAClientIsSavedAndComesBackAfterARestart) {
  const std::string display = orvane::screen_capture::system_capture_backend()->sources().at(0).id;
  orvane::testkit::ProgramInstance app;
  const fs::path tray = app.home() / "tray.txt";
  const orvane::testkit::ProgramInstance::Env env = {{"ORVANE_PORT", "0"},
                                                     {"ORVANE_TEST_TRAY_STATE", tray.string()}};
  const std::string store = (app.data() / "store.sqlite").string();
  auto sql = [&](const std::string& statement) {
    return std::system(("sqlite3 " + store + " " + shell_quoted(statement)).c_str());
  };
  // A first run makes the store; then a paired device may connect and see drawings.
  app.start(ORVANE_TEST_HOST, {"--autostart"}, env);
  ASSERT_NE(live_session_port(app), 0) << app.log();
  app.stop();
  const std::string token = "live-drawing-token";
  ASSERT_EQ(sql("INSERT OR REPLACE INTO global_permissions (principal_kind, resource, state) "
                "VALUES ('device', 'connect', 'allow'), ('device', 'drawing', 'allow');"
                "INSERT INTO devices (client_id, name, cred_hash, computer, paired_at) VALUES "
                "('dev-1', 'Watcher', '" +
                orvane::base::sha256_hex(token) +
                "', 0, '2026-01-01T00:00:00Z');"
                "INSERT OR REPLACE INTO settings (key, value) VALUES ('drawing_enabled', 'true')"),
            0);
  fs::remove(app.log_file());
  const auto before = live_screen_picture(app.home());
  ASSERT_TRUE(before);
  app.start(ORVANE_TEST_HOST, {"--autostart"}, env);
  const std::uint16_t port = live_session_port(app);
  ASSERT_NE(port, 0) << app.log();

  // A connected client shows the display and waits for drawing operations.
  const nlohmann::json program = {
      {{"steps",
        {{{"recv", 1}},
         {{"send",
           {{"type", "auth"}, {"clientId", "dev-1"}, {"token", token}, {"protocolVersion", 3}}}},
         {{"until", "roam-geometry"}},
         {{"send", {{"type", "select-source"}, {"sourceId", display}}}},
         {{"until", "draw-ops"}}}}}};
  auto client = std::async(std::launch::async, [&] {
    return shell_output("/usr/bin/python3 " +
                        std::string(orvane::testkit::source_path(ORVANE_DISPATCH_PROBE)) + " " +
                        std::to_string(port) + " " + shell_quoted(program.dump()));
  });
  ASSERT_TRUE(live_soon([&] { return app.log().find("session opened") != std::string::npos; }, 60s))
      << app.log();

  // The tray's draw item puts the overlays up; the controls HUD offers the pen.
  std::ofstream(tray.string() + ".draw") << "";
  std::vector<std::string> overlays;
  ASSERT_TRUE(live_soon([&] { return !(overlays = app.windows("Orvane Overlay", true)).empty(); }, 60s))
      << app.log();
  ASSERT_TRUE(live_click_named("Pen")) << app.log();

  // A drag leaves a stroke on the screen.
  ASSERT_EQ(std::system("xdotool mousemove 400 500 mousedown 1"), 0);
  for (int x = 420; x <= 900; x += 20) {
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x) + " 500").c_str()), 0);
  }
  ASSERT_EQ(std::system("xdotool mouseup 1 mousemove 1200 900"), 0);
  std::optional<orvane::pixels::RgbaPicture> after;
  EXPECT_TRUE(live_soon([&] {
    after = live_screen_picture(app.home());
    return after && live_changed_on_row(*before, *after, 500, 450, 850) > 300;
  })) << app.log();

  // The same stroke reached the client as drawing operations of that display.
  ASSERT_EQ(client.wait_for(60s), std::future_status::ready);
  const auto received = nlohmann::json::parse(client.get(), nullptr, false);
  ASSERT_TRUE(received.is_array() && !received.empty()) << app.log();
  const auto& last = received[0].back();
  EXPECT_EQ(last.value("type", ""), "draw-ops") << received.dump();
  EXPECT_EQ(last.value("source", ""), display);
  EXPECT_FALSE(last.value("ops", nlohmann::json::array()).empty()) << received.dump();

  // "Save drawing" keeps it among the saved drawings.
  ASSERT_TRUE(live_click_named("Save drawing"));
  const fs::path saved = app.data() / "drawings" / "saved";
  EXPECT_TRUE(live_soon([&] {
    std::error_code ec;
    return fs::exists(saved, ec) && !fs::is_empty(saved, ec);
  })) << app.log();

  // "Drawing off": the overlay lets clicks through (or is gone).
  ASSERT_TRUE(live_click_named("Drawing off"));
  EXPECT_TRUE(live_soon([&] {
    const auto shown = app.windows("Orvane Overlay", true);
    return shown.empty() || live_input_rectangles(shown[0]) == 0;
  })) << app.log();

  // After a restart the autosaved ink is on the screen again.
  app.stop();
  app.start(ORVANE_TEST_HOST, {"--autostart"}, env);
  EXPECT_TRUE(live_soon(
      [&] {
        after = live_screen_picture(app.home());
        return after && live_changed_on_row(*before, *after, 500, 450, 850) > 300;
      },
      60s))
      << app.log();
  EXPECT_NE(app.log().find("drawings: restored " + display + "'s drawing"), std::string::npos)
      << app.log();
  // No overlay question waited out its time.
  EXPECT_EQ(app.log().find("did not answer its scene request in time"), std::string::npos);
  EXPECT_EQ(app.log().find("did not return a document in time"), std::string::npos);
}

}  // namespace
