// Page calls through the grant check, and the user-file protocol within the asset scope.
#include "app/page_calls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "commands/builtin.hpp"
#include "config/app_context.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "platform/shell/memory/memory_shell.hpp"
#include "platform/shell/user_files.hpp"
#include "runtime/runtime.hpp"

namespace orvane::app {
namespace {

namespace shell = platform::shell;
namespace fs = std::filesystem;

struct Answer {
  bool ok = false;
  std::string body;
  bool raw = false;
  int count = 0;
};

class PageCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    sh = std::make_shared<shell::MemoryShell>();
    app = std::make_shared<AppHandle>();
    app->shell = sh;
    auto context = config::build_app_context(config::WebAssetTable{});
    ASSERT_TRUE(context.ok());
    auto bodies = std::make_shared<commands::Bodies>();
    commands::install_builtin_bodies(*bodies);
    runtime = runtime::Runtime::start(1);
    calls = make_call_handler(app, std::make_shared<commands::Handler>(bodies, runtime),
                              std::make_shared<config::PermissionAuthority>(context->authority));
  }

  Answer call(std::string command, std::string args, std::string label = "main",
              std::string origin = "orvane://localhost") {
    Answer a;
    calls({std::move(command), std::move(args), std::move(label), std::move(origin)},
          shell::CallReply([&a](bool ok, std::string body, bool raw) {
            a.ok = ok;
            a.body = std::move(body);
            a.raw = raw;
            ++a.count;
          }));
    return a;
  }

  std::shared_ptr<shell::MemoryShell> sh;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<runtime::Runtime> runtime;
  shell::CallHandler calls;
};

TEST_F(PageCalls, EachCallIsAnsweredOnceWithTheCommandsAnswerOrItsRefusal) {
  struct Case {
    const char* command;
    const char* args;
    const char* label;
    const char* origin;
    bool ok;
    const char* body;
  };
  const Case cases[] = {
      {"positional_key_labels", "{}", "main", "orvane://localhost", true, "{}"},
      {"positional_key_labels", "{}", "hud2", "orvane://localhost", true, "{}"},
      {"no_such_command_here", "{}", "main", "orvane://localhost", false,
       R"("Command no_such_command_here not found")"},
      // Pages of any other origin reach nothing.
      {"positional_key_labels", "{}", "main", "http://127.0.0.1:8000", false,
       R"("Command positional_key_labels not allowed by ACL")"},
      {"plugin:app|version", "{}", "main", "null", false,
       R"("Command plugin:app|version not allowed by ACL")"},
      // The shell's commands need a grant for the calling window.
      {"plugin:app|version", "{}", "main", "orvane://localhost", true, R"("0.15.0")"},
      {"plugin:updater|check", "{}", "main", "orvane://localhost", false,
       R"("Command plugin:updater|check not allowed by ACL")"},
      {"plugin:opener|open_url", R"({"url":"https://example.org/x"})", "capture:1",
       "orvane://localhost", false, R"("Command plugin:opener|open_url not allowed by ACL")"},
      {"plugin:opener|open_url", R"({"url":"file:///etc/passwd"})", "main", "orvane://localhost",
       false, R"("Not allowed to open url file:///etc/passwd")"},
      {"plugin:opener|open_url", R"({"url":"https://example.org/x","with":"firefox"})", "main",
       "orvane://localhost", false, R"("Not allowed to open url https://example.org/x")"},
      {"plugin:opener|open_url", R"({"url":"https://example.org/x"})", "main", "orvane://localhost",
       true, "null"},
  };
  for (const Case& c : cases) {
    const Answer a = call(c.command, c.args, c.label, c.origin);
    EXPECT_EQ(a.count, 1) << c.command;
    EXPECT_EQ(a.ok, c.ok) << c.command << " from " << c.label << " " << c.origin;
    EXPECT_EQ(a.body, c.body) << c.command << " from " << c.label << " " << c.origin;
  }
  // Only the admitted URL was opened.
  EXPECT_EQ(sh->opened_urls(), std::vector<std::string>{"https://example.org/x"});
}

TEST_F(PageCalls, PagesEmitEventsToAllPagesOrToOneWindow) {
  EXPECT_TRUE(call("plugin:event|emit", R"({"event":"x:changed","payload":{"a":1}})").ok);
  EXPECT_TRUE(call("plugin:event|emit_to", R"({"target":"hud","event":"y","payload":2})").ok);
  const auto got = sh->delivered();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (shell::DeliveredEvent{std::nullopt, "x:changed", R"({"a":1})"}));
  EXPECT_EQ(got[1], (shell::DeliveredEvent{"hud", "y", "2"}));
}

TEST_F(PageCalls, WindowCommandsActOnAnotherWindowOnlyWhereItsGrantsAllowThem) {
  for (const char* label : {"main", "capture:1", "overlay:display:1", "overlay:display:2",
                            "overlay-grid:display:1", "hud2"}) {
    shell::WindowOptions o;
    o.label = label;
    o.title = std::string("title of ") + label;
    ASSERT_TRUE(sh->create_window(o).ok()) << label;
  }
  struct Case {
    const char* command;
    const char* args;
    const char* caller;
    bool ok;
    const char* body;
  };
  const Case cases[] = {
      // Its own window, or another whose grants hold the command.
      {"plugin:window|title", "{}", "capture:1", true, R"("title of capture:1")"},
      {"plugin:window|title", R"({"label":"capture:1"})", "main", true, R"("title of capture:1")"},
      {"plugin:window|set_focus", "{}", "overlay:display:1", true, "null"},
      {"plugin:window|set_focus", R"({"label":"overlay:display:2"})", "overlay:display:1", true,
       "null"},
      // The drawing overlays may focus windows, but not the Settings window, whose grants
      // do not hold the command; nor can a page read a window granted nothing of the kind.
      {"plugin:window|set_focus", R"({"label":"main"})", "overlay:display:1", false,
       R"("Command plugin:window|set_focus not allowed by ACL on window main")"},
      {"plugin:window|title", R"({"label":"overlay:display:1"})", "main", false,
       R"("Command plugin:window|title not allowed by ACL on window overlay:display:1")"},
      {"plugin:window|is_visible", R"({"label":"overlay-grid:display:1"})", "capture:1", false,
       R"("Command plugin:window|is_visible not allowed by ACL on window )"
       R"(overlay-grid:display:1")"},
      {"plugin:window|title", R"({"label":"hud2"})", "main", false,
       R"("Command plugin:window|title not allowed by ACL on window hud2")"},
      // A window that does not exist is refused before it is looked for.
      {"plugin:window|title", R"({"label":"nowhere"})", "main", false,
       R"("Command plugin:window|title not allowed by ACL on window nowhere")"},
      {"plugin:window|title", R"({"label":"capture:9"})", "main", false, R"("window not found")"},
  };
  for (const Case& c : cases) {
    const Answer a = call(c.command, c.args, c.caller);
    EXPECT_EQ(a.count, 1) << c.command << " " << c.args << " from " << c.caller;
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args << " from " << c.caller;
    EXPECT_EQ(a.body, c.body) << c.command << " " << c.args << " from " << c.caller;
  }
  // Only the windows whose grants allowed it were focused.
  auto focused = [&](const char* label) {
    auto w = std::dynamic_pointer_cast<shell::MemoryWindow>(sh->window(label));
    return std::count(w->calls.begin(), w->calls.end(), "focus");
  };
  EXPECT_EQ(focused("overlay:display:1"), 1);
  EXPECT_EQ(focused("overlay:display:2"), 1);
  EXPECT_EQ(focused("main"), 0);
}

TEST(UserFiles, OnlyFilesInsideTheFourFoldersAreServed) {
  const fs::path root = fs::temp_directory_path() / ("orvane-uf-" + base::uuid_v4());
  const fs::path data = root / "data";
  for (const char* d : {"captures/a/.sources", "recordings", "framing", "blobs", "other"}) {
    fs::create_directories(data / d);
  }
  auto put = [](const fs::path& p) { ASSERT_TRUE(base::write_file_atomic(p, "bytes").ok()); };
  put(data / "captures/a/.sources/x.png");
  put(data / "recordings/r.mp4");
  put(data / "framing/f.json");
  put(data / "blobs/b");
  put(data / "store.sqlite");
  put(data / "other/secret.txt");
  fs::create_symlink(data / "store.sqlite", data / "captures/link.png");
  fs::create_directory_symlink(data / "other", data / "blobs/dir");

  config::AssetScopeSettings settings;
  settings.allow = {"$APPDATA/captures/**", "$APPDATA/recordings/**", "$APPDATA/framing/**",
                    "$APPDATA/blobs/**"};
  auto scope = config::AssetScope::compile(settings, data);
  ASSERT_TRUE(scope.ok());
  auto allowed = [&](const fs::path& p) { return scope->allows(p); };

  auto encoded = [](const fs::path& p) {
    std::string out = "/";
    for (char c : p.string()) {
      if (c == '/') {
        out += "%2F";
      } else {
        out += c;
      }
    }
    return out;
  };
  struct Case {
    fs::path path;
    int status;
  };
  const Case cases[] = {
      {data / "captures/a/.sources/x.png", 200},
      {data / "recordings/r.mp4", 200},
      {data / "framing/f.json", 200},
      {data / "blobs/b", 200},
      {data / "captures/missing.png", 404},
      {data / "store.sqlite", 403},
      {data / "other/secret.txt", 403},
      {data / "captures/../store.sqlite", 403},
      {data / "captures/a/../../other/secret.txt", 403},
      {data / "captures/link.png", 403},
      {data / "blobs/dir/secret.txt", 403},
      {"/etc/passwd", 403},
  };
  for (const Case& c : cases) {
    for (const std::string& request : {c.path.string(), encoded(c.path)}) {
      const shell::SchemeAnswer a = shell::answer_user_file(request, allowed);
      EXPECT_EQ(a.status, c.status) << request;
      if (c.status == 200) {
        ASSERT_TRUE(a.file) << request;
        EXPECT_EQ(base::read_file(*a.file).value_or(""), "bytes");
      } else {
        EXPECT_FALSE(a.file) << request;
        EXPECT_TRUE(a.body.empty());
      }
    }
  }
  EXPECT_EQ(shell::answer_user_file("relative/x.png", allowed).status, 403);
  EXPECT_EQ(shell::answer_user_file("/" + (data / "blobs/b%00.png").string(), allowed).status, 403);
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvane::app
