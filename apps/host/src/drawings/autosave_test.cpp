#include "drawings/autosave.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "drawings/documents.hpp"
#include "drawings/store.hpp"
#include "drawings/test_support.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::drawings {
namespace {

using testing::scene;
using testing::shape;

std::mutex g_autosave_log_mu;
std::vector<std::string> g_autosave_log;

void keep_record(const log::Record& r) {
  std::lock_guard lock(g_autosave_log_mu);
  g_autosave_log.emplace_back(r.message);
}

bool logged(const std::string& text) {
  std::lock_guard lock(g_autosave_log_mu);
  return std::find(g_autosave_log.begin(), g_autosave_log.end(), text) != g_autosave_log.end();
}

json::Value op(const std::string& id, bool deleted = false) {
  json::Value fields = {{"type", "rect"}, {"geometry", {{"x", 0}}}, {"z", 1}};
  if (deleted) fields = {{"deleted", true}};
  return {{"id", id}, {"stamp", 1}, {"fields", fields}};
}

struct AutosaveFixture : ::testing::Test {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  testing::FakeOverlays overlays;
  std::shared_ptr<DrawingStore> store;

  static void SetUpTestSuite() { (void)log::install_sink(&keep_record); }
  void SetUp() override {
    overlays.requests = std::make_shared<OverlayDocumentRequests>(overlays.pages());
    store = make_store();
  }
  std::shared_ptr<DrawingStore> make_store() {
    DrawingStoreConfig c;
    c.data_dir = harness.data_dir();
    c.requests = overlays.requests;
    return std::make_shared<DrawingStore>(std::move(c));
  }
  fs::path drawings() const { return harness.data_dir() / "drawings"; }
  DrawingAutosave pass_of(std::shared_ptr<hub::Hub> h) {
    return DrawingAutosave([h] { return h; }, store);
  }
  std::optional<json::Value> read(const fs::path& p) {
    auto text = base::read_file(p);
    if (!text.ok()) return std::nullopt;
    auto v = json::parse(*text);
    if (!v.ok()) return std::nullopt;
    return *v;
  }
};

TEST_F(AutosaveFixture, APassWritesTheOpLogAndTheSessionAutosave) {
  auto& logs = hub->area<DrawOpLogs>();
  logs.emit_draw_ops("display:1", json::Value::array({op("a"), op("b")}));
  overlays.set("display:1", scene({shape("a"), shape("b")}));
  auto pass = pass_of(hub);
  ASSERT_TRUE(pass.run_pass());

  auto log_file = read(drawings() / "log" / "display-1.json");
  ASSERT_TRUE(log_file);
  const auto epoch = logs.draw_oplog_mark("display:1")->epoch;
  EXPECT_EQ((*log_file)["format"], "orvane/drawlog@1");
  EXPECT_EQ((*log_file)["source"], "display:1");
  EXPECT_EQ((*log_file)["epoch"], epoch);
  EXPECT_EQ((*log_file)["ops"].size(), 2u);
  auto session = read(drawings() / "autosave" / "display-1.session.json");
  ASSERT_TRUE(session);
  EXPECT_EQ(count_live_shapes(*session), 2u);
  EXPECT_TRUE(session->contains("savedAt"));

  // After a restart the ops come back with their epoch, and the session autosave becomes
  // the last session's.
  auto again = harness.open();
  restore_drawing_oplogs(*again, *store);
  EXPECT_EQ(again->area<DrawOpLogs>().draw_oplog_mark("display:1"), (OpLogMark{epoch, 2}));
  EXPECT_TRUE(again->area<DrawOpLogs>().take_unsaved_drawings().empty());
  EXPECT_TRUE(logged("drawings: restored display:1's drawing (2 ops)"));
  rotate_drawing_autosaves(*store);
  EXPECT_TRUE(fs::exists(drawings() / "autosave" / "display-1.json"));
  EXPECT_FALSE(fs::exists(drawings() / "autosave" / "display-1.session.json"));
  EXPECT_EQ(store->list_drawing_entries("display:1")[0]["label"], "Last session autosave");
}

TEST_F(AutosaveFixture, ClearedInkLeavesNoLogAndNoAutosave) {
  auto& logs = hub->area<DrawOpLogs>();
  auto pass = pass_of(hub);
  const fs::path log_file = drawings() / "log" / "display-1.json";
  const fs::path session = drawings() / "autosave" / "display-1.session.json";
  const fs::path log_file2 = drawings() / "log" / "display-2.json";
  const fs::path session2 = drawings() / "autosave" / "display-2.session.json";

  logs.emit_draw_ops("display:1", json::Value::array({op("a")}));
  logs.emit_draw_ops("display:2", json::Value::array({op("b")}));
  overlays.set("display:1", scene({shape("a")}));
  overlays.set("display:2", scene({shape("b")}));
  ASSERT_TRUE(pass.run_pass());
  ASSERT_TRUE(fs::exists(log_file) && fs::exists(session));

  // display:2's shape is deleted: its ops remain, and so do its files.
  logs.emit_draw_ops("display:2", json::Value::array({op("b", true)}));
  overlays.set("display:2", scene({shape("b", true)}));
  // display:1 is cleared to nothing.
  logs.clear_all_drawings();
  overlays.set("display:1", scene({}));
  logs.emit_draw_ops("display:2", json::Value::array({op("b", true)}));
  ASSERT_TRUE(pass.run_pass());
  EXPECT_FALSE(fs::exists(log_file));
  EXPECT_FALSE(fs::exists(session));
  EXPECT_TRUE(fs::exists(log_file2));
  EXPECT_TRUE(fs::exists(session2));
  EXPECT_EQ(count_live_shapes(*read(session2)), 1u);

  auto again = harness.open();
  restore_drawing_oplogs(*again, *store);
  EXPECT_FALSE(again->area<DrawOpLogs>().draw_oplog_mark("display:1"));
}

TEST_F(AutosaveFixture, StoppingTheThreadWritesTheOpLogsChangedSinceItsLastPass) {
  auto& logs = hub->area<DrawOpLogs>();
  const fs::path log1 = drawings() / "log" / "display-1.json";
  const fs::path log2 = drawings() / "log" / "display-2.json";
  const auto hold = [h = hub] { return h; };

  // Drawn, then the program ends before the thread's next pass.
  auto thread = start_drawing_autosave(hold, store, std::chrono::hours(1));
  logs.emit_draw_ops("display:1", json::Value::array({op("a")}));
  logs.emit_draw_ops("display:2", json::Value::array({op("b")}));
  thread.stop();
  ASSERT_TRUE(fs::exists(log1) && fs::exists(log2));

  // Cleared, then the program ends at once: neither the ink nor its autosave comes back.
  auto session = store->session_autosave_path("display:1");
  ASSERT_TRUE(session.ok());
  thread = start_drawing_autosave(hold, store, std::chrono::hours(1));
  ASSERT_TRUE(base::write_file_atomically(*session, json::write(scene({shape("a")}))).ok());
  logs.clear_all_drawings();
  thread.stop();
  EXPECT_FALSE(fs::exists(log1));
  EXPECT_FALSE(fs::exists(log2));
  EXPECT_FALSE(fs::exists(*session));
  auto again = harness.open();
  restore_drawing_oplogs(*again, *store);
  EXPECT_FALSE(again->area<DrawOpLogs>().draw_oplog_mark("display:1"));
  EXPECT_FALSE(again->area<DrawOpLogs>().draw_oplog_mark("display:2"));
}

TEST_F(AutosaveFixture, AnOverlayWithoutAnswerIsTriedAgain) {
  hub->area<DrawOpLogs>().emit_draw_ops("window:5", json::Value::array({op("a")}));
  auto pass = pass_of(hub);
  ASSERT_TRUE(pass.run_pass());
  EXPECT_TRUE(fs::exists(drawings() / "log" / "window-5.json"));
  EXPECT_EQ(hub->area<DrawOpLogs>().take_unsaved_drawings(),
            (std::vector<std::string>{"window:5"}));
  EXPECT_FALSE(DrawingAutosave([] { return std::shared_ptr<hub::Hub>(); }, store).run_pass());
}

TEST_F(AutosaveFixture, BadLogsAreSkippedWithAWarning) {
  ASSERT_TRUE(base::ensure_dir(drawings() / "log").ok());
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"neg", R"({"format":"orvane/drawlog@1","source":"display:1","epoch":-1,"ops":[]})"},
      {"frac", R"({"format":"orvane/drawlog@1","source":"display:1","epoch":1.0,"ops":[]})"},
      {"exp", R"({"format":"orvane/drawlog@1","source":"display:1","epoch":1e3,"ops":[]})"},
      {"src", R"({"format":"orvane/drawlog@1","source":1,"epoch":1,"ops":[]})"},
      {"noops", R"({"format":"orvane/drawlog@1","source":"display:1","epoch":1})"},
      {"format", R"({"format":"orvane/drawlog@2","source":"display:1","epoch":1,"ops":[]})"},
      {"text", "not json"},
  };
  for (const auto& [name, text] : bad) {
    ASSERT_TRUE(base::write_file_atomically(drawings() / "log" / (name + ".json"), text).ok());
  }
  ASSERT_TRUE(base::ensure_dir(drawings() / "log" / "sub").ok());
  ASSERT_TRUE(
      base::write_file_atomically(
          drawings() / "log" / "good.json",
          R"({"format":"orvane/drawlog@1","source":"window:3","epoch":5,"ops":[{"id":"a"}]})")
          .ok());
  restore_drawing_oplogs(*hub, *store);
  auto& logs = hub->area<DrawOpLogs>();
  EXPECT_EQ(logs.draw_oplog_sources(), (std::vector<std::string>{"window:3"}));
  EXPECT_EQ(logs.draw_oplog_mark("window:3"), (OpLogMark{5, 1}));
  for (const auto& [name, text] : bad) {
    const auto path = (drawings() / "log" / (name + ".json")).string();
    EXPECT_TRUE(logged("drawings: " + path + " is not a drawlog file; skipping")) << name;
  }
}

TEST_F(AutosaveFixture, RotationTurnsSessionFilesIntoLastSessionOnes) {
  const fs::path dir = drawings() / "autosave";
  ASSERT_TRUE(base::ensure_dir(dir).ok());
  for (const char* name :
       {"display-1.session.json", ".session.json", "display-2.json", "x.jsonx"}) {
    ASSERT_TRUE(base::write_file_atomically(dir / name, name).ok());
  }
  rotate_drawing_autosaves(*store);
  rotate_drawing_autosaves(*store);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"display-1.json", ".json", "display-2.json", "x.jsonx"}));
  EXPECT_EQ(*base::read_file(dir / "display-1.json"), "display-1.session.json");
}

// A write of the op log cut short by a kill leaves its temporary file beside the log (or in
// its place, before the first log was written); the next start restores the logs alone,
// whatever a temporary file holds.
TEST_F(AutosaveFixture, TheTemporaryFileOfACutShortWriteIsNotRestored) {
  auto& logs = hub->area<DrawOpLogs>();
  logs.emit_draw_ops("display:1", json::Value::array({op("a"), op("b")}));
  logs.emit_draw_ops("display:2", json::Value::array({op("x")}));
  ASSERT_TRUE(persist_drawing_oplog(*hub, *store, "display:1").ok());
  ASSERT_TRUE(persist_drawing_oplog(*hub, *store, "display:2").ok());
  for (const char* name : {"display-1.json", "display-2.json"}) {
    const fs::path log_file = drawings() / "log" / name;
    auto written = read(log_file);
    ASSERT_TRUE(written);
    (*written)["ops"].push_back(op("c"));
    const fs::path left = log_file.parent_path() / base::temporary_name_for(log_file);
    ASSERT_TRUE(base::write_file_atomically(left, json::write(*written)).ok());
  }
  fs::remove(drawings() / "log" / "display-2.json");
  auto again = harness.open();
  restore_drawing_oplogs(*again, *store);
  EXPECT_EQ(again->area<DrawOpLogs>().draw_oplog_mark("display:1")->count, 2u);
  const auto second = again->area<DrawOpLogs>().draw_oplog_mark("display:2");
  EXPECT_TRUE(!second || second->count == 0) << second->count;
}

// A process killed in the middle of its passes leaves an op log that reads whole.
TEST_F(AutosaveFixture, AKillMidPassLeavesValidFiles) {
  const fs::path log_file = drawings() / "log" / "display-1.json";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto& logs = hub->area<DrawOpLogs>();
    for (int round = 0;; ++round) {
      json::Value ops = json::Value::array();
      for (int k = 0; k < 200; ++k) ops.push_back(op("s" + std::to_string(round * 200 + k)));
      logs.emit_draw_ops("display:1", ops);
      (void)persist_drawing_oplog(*hub, *store, "display:1");
    }
  }
  const bool grew = testkit::wait_for([&] {
    auto v = read(log_file);
    return v && (*v)["ops"].size() >= 4000;
  });
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(grew);
  auto v = read(log_file);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["ops"].size() % 200, 0u);
  auto again = harness.open();
  restore_drawing_oplogs(*again, *store);
  EXPECT_EQ(again->area<DrawOpLogs>().draw_oplog_mark("display:1")->count, (*v)["ops"].size());
}

}  // namespace
}  // namespace orvane::drawings
