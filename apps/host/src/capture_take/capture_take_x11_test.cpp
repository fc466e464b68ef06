// A capture session over the real desktop while a GTK window shows a password entry: the
// window's readable texts reach the crop window as text boxes, the password's text reaches
// no text box, no selection and no log line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture_shot/text_reading.hpp"
#include "capture_shot/ax_system.hpp"
#include "capture_take/session.hpp"
#include "capture_take/text_boxes.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "captures/test_support.hpp"
#include "hub/test_support.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/testkit/child_process.hpp"
#include "platform/ax_tree/ax_tree.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::capture_take {
namespace {

using namespace std::chrono_literals;

// Everything written to the standard error stream while it lives goes to a file instead.
class StderrToFile {
 public:
  explicit StderrToFile(const std::filesystem::path& file) : path_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* f = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~StderrToFile() { restore(); }
  std::string restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return captures::testing::read_text(path_);
  }

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(CaptureSessionX11, APasswordEntrysTextReachesNoTextBoxSelectionOrLog) {
  const std::string secret = "Qz7-hunter2-SECRET-x9";
  testkit::expose_gtk_on_accessibility_bus();
  testkit::LineChild window({ORVANE_SHOT_TEST_WINDOW, secret}, std::chrono::seconds(2));
  ASSERT_EQ(window.read_line().rfind("ready ", 0), 0u);
  std::this_thread::sleep_for(300ms);

  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  SessionSystem system;
  capture_shot::WindowReading reading{displays, platform::ax::atspi_ax_tree_reader(), nullptr};
  system.grab = capture_edit::desktop_grab_system(screen_capture::system_capture_backend(),
                                                  displays, nullptr, {}, reading, nullptr,
                                                  harness.data_dir() / "pictures");
  system.display_sources = display_sources_of(displays);
  ASSERT_FALSE(system.display_sources().empty());
  const std::string source = system.display_sources().front();

  auto shell = std::make_shared<platform::shell::MemoryShell>();
  ASSERT_TRUE(shell->create_window({.label = "crop:" + source}).ok());
  SessionContext context;
  context.pending = std::make_shared<hud::PendingCapture>();
  context.store = captures::testing::open_store(harness.data_dir() / "app");
  context.system = std::make_shared<const SessionSystem>(std::move(system));
  context.hub = hub;
  context.shell = shell;

  const auto ui_payloads = [&] {
    std::string all;
    for (const auto& e : shell->delivered()) {
      if (e.event == "crop:ui") all += e.payload_json;
    }
    return all;
  };
  StderrToFile log(harness.data_dir() / "stderr.txt");
  // The bus may need a moment to publish the new window's tree: a few sessions until one
  // reads it.
  for (int attempt = 0; attempt < 10 && ui_payloads().find("plain words") == std::string::npos;
       ++attempt) {
    const auto episode = context.pending->begin_episode(hud::CaptureMode::code);
    ASSERT_TRUE(run_capture_session(context, *episode, hud::CaptureMode::code).ok());
    for (int i = 0; i < 60 && ui_payloads().find("plain words") == std::string::npos; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    auto view = context.pending->for_source(source, false);
    ASSERT_TRUE(view);
    if (view->code) {
      EXPECT_EQ(view->code->text.find(secret), std::string::npos);
    }
    if (auto frames = context.pending->take()) discard_capture_frames(*frames);
  }
  const std::string logged = log.restore();
  ASSERT_NE(ui_payloads().find("plain words"), std::string::npos) << logged;
  for (const auto& e : shell->delivered()) {
    EXPECT_EQ(e.payload_json.find(secret), std::string::npos) << e.event;
  }
  EXPECT_NE(logged.find("text box(es)"), std::string::npos);
  EXPECT_EQ(logged.find(secret), std::string::npos);

  // The full texts the crop page asks for: the plain entry's, never the password's.
  platform::ax::AxSystem ax = capture_shot::desktop_ax_system(displays, platform::ax::atspi_ax_tree_reader());
  const auto read = [&](const std::string& w, const std::string& path) {
    return platform::ax::read_node_text(ax, w, path);
  };
  std::vector<std::string> ids;
  for (const auto& e : shell->delivered()) {
    if (e.event != "crop:ui") continue;
    auto boxes = json::parse(e.payload_json);
    ASSERT_TRUE(boxes.ok()) << e.payload_json;
    for (const auto& box : *boxes) ids.push_back(box["id"].get<std::string>());
  }
  ASSERT_FALSE(ids.empty());
  const json::Value texts = code_node_texts(read, ids);
  EXPECT_NE(texts.dump().find("plain words"), std::string::npos) << texts.dump();
  EXPECT_EQ(texts.dump().find(secret), std::string::npos);
  // Asked for the password entry itself, the answer is null.
  const std::string window_part = ids.front().substr(0, ids.front().find('#'));
  auto tree = platform::ax::read_source_tree(ax, window_part);
  ASSERT_TRUE(tree);
  std::optional<std::string> password_path;
  std::function<void(const platform::ax::AxNode&)> find = [&](const platform::ax::AxNode& n) {
    if (n.role == "AXSecureTextField" || n.subrole == std::optional<std::string>("AXSecureTextField")) {
      password_path = n.id;
    }
    for (const auto& c : n.children) find(c);
  };
  find(*tree);
  std::string roles;
  std::function<void(const platform::ax::AxNode&)> list = [&](const platform::ax::AxNode& n) {
    roles += n.id + "=" + n.role + "/" + n.subrole.value_or("") + " ";
    for (const auto& c : n.children) list(c);
  };
  list(*tree);
  ASSERT_TRUE(password_path) << roles;
  EXPECT_EQ(code_node_texts(read, {window_part + "#" + *password_path}).dump(), "[null]");
}

TEST(CaptureSessionX11, TheFrontApplicationsSelectionIsReadButNeverAPasswords) {
  const std::string secret = "Qz7-hunter2-SECRET-x9";
  testkit::expose_gtk_on_accessibility_bus();
  testkit::LineChild window({ORVANE_SHOT_TEST_WINDOW, secret}, std::chrono::seconds(2));
  ASSERT_EQ(window.read_line().rfind("ready ", 0), 0u);
  const auto pid = static_cast<std::uint32_t>(window.pid());
  const auto selected = [&] { return platform::ax::atspi_selected_text(pid); };
  // Keyboard focus selects an entry's whole text: walk the focus over both entries.
  bool plain = false;
  for (int step = 0; step < 8; ++step) {
    std::this_thread::sleep_for(300ms);
    auto text = selected();
    if (text) {
      EXPECT_EQ(text->find(secret), std::string::npos);
      plain = plain || *text == "plain words";
    }
    std::system("xdotool key Tab");
  }
  EXPECT_TRUE(plain);
  EXPECT_FALSE(platform::ax::atspi_selected_text(0));
}

}  // namespace
}  // namespace orvane::capture_take
