#include "captures/bodies.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "captures/archive.hpp"
#include "captures/ids.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "commands/invoke.hpp"
#include "commands/test_support.hpp"
#include "hub/effects.hpp"

namespace orvane::captures {
namespace {

using commands::testing::Calls;
using commands::testing::error_of;
using testing::open_store;
using testing::TempDir;
using testing::utc;

std::vector<std::string> ids_in(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.at("id").get<std::string>());
  return out;
}

// The page calls reach the library with the registered store and answer what it answers.
TEST(CaptureLibraryCommands, AnswerFromTheRegisteredStore) {
  TempDir tmp;
  auto store = std::make_shared<CaptureStore>(open_store(tmp.path()));
  std::vector<fs::path> revealed;
  auto bodies = std::make_shared<commands::Bodies>();
  install_capture_library_bodies(*bodies, [&](const fs::path& p) -> Status {
    revealed.push_back(p);
    return {};
  });
  ASSERT_TRUE(bodies->problems().empty());
  Calls calls(bodies);
  calls.state->manage("CaptureStore", store);

  auto ok = [&](std::string_view name, const std::string& args = "{}") {
    commands::Reply r = calls.call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.body;
    return json::parse(r.body).value();
  };
  const std::string older =
      save_new_capture(*store, testing::still(utc(2026, 3, 1, 9, 0, 0)), {})->id;
  const std::string newer =
      save_new_capture(*store, testing::still(utc(2026, 3, 2, 9, 0, 0)), {})->id;
  const std::string by_id = R"({"captureId":")" + older + R"("})";

  EXPECT_EQ(ids_in(ok("captures_list")), (std::vector<std::string>{newer, older}));
  EXPECT_EQ(ok("captures_get", by_id).at("id"), older);
  EXPECT_EQ(ok("captures_reveal_capture", by_id), nullptr);
  EXPECT_EQ(revealed, (std::vector<fs::path>{store->root() / older / (older + ".png")}));
  EXPECT_EQ(ok("plugin_usage"), json::Value::object());

  // Archived and back, then deleted: each answer is the library's own.
  ASSERT_TRUE(archive_capture(*store, older).ok());
  EXPECT_EQ(ids_in(ok("captures_list_archived")), (std::vector<std::string>{older}));
  // Restoring answers the live list and brings the captures HUD up to date.
  int pushes = 0;
  hub::slots::push_capture_hud.fill([&] { ++pushes; });
  EXPECT_EQ(ids_in(ok("captures_unarchive_capture", by_id)),
            (std::vector<std::string>{newer, older}));
  EXPECT_EQ(pushes, 1);
  EXPECT_FALSE(calls.call("captures_unarchive_capture", R"({"captureId":"2026-no"})").ok);
  EXPECT_EQ(pushes, 1);
  hub::slots::push_capture_hud.clear();
  EXPECT_EQ(ids_in(ok("captures_list")), (std::vector<std::string>{newer, older}));
  ASSERT_TRUE(archive_capture(*store, older).ok());
  ASSERT_TRUE(archive_capture(*store, newer).ok());
  EXPECT_EQ(ids_in(ok("captures_trash_capture", by_id)), (std::vector<std::string>{newer}));
  EXPECT_EQ(ok("captures_delete_all_archived"), json::Value::array());
  EXPECT_EQ(ok("captures_list"), json::Value::array());

  // The library's refusals reach the page as they are.
  EXPECT_EQ(error_of(calls.call("captures_get", R"({"captureId":"../x"})")),
            "invalid capture id: ../x");
  EXPECT_EQ(error_of(calls.call("captures_get", by_id)), "no such capture: " + older);
}

// The play document's draft goes; whatever the id names, the answer is null.
TEST(CaptureLibraryCommands, DiscardingAPlayDraftRemovesOnlyThatDraft) {
  TempDir tmp;
  auto store = std::make_shared<CaptureStore>(open_store(tmp.path()));
  auto bodies = std::make_shared<commands::Bodies>();
  install_capture_library_bodies(*bodies, [](const fs::path&) -> Status { return {}; });
  Calls calls(bodies);
  calls.state->manage("CaptureStore", store);

  const std::string id =
      save_new_capture(*store, testing::still(utc(2026, 3, 1, 9, 0, 0)), {})->id;
  const fs::path draft = play_draft_path(*store, CaptureId::parse(id).value());
  const fs::path document = play_document_path(*store, CaptureId::parse(id).value());
  fs::create_directories(draft.parent_path());
  for (const auto& p : {draft, document}) std::ofstream(p) << "{}";
  // A text that is no capture id names no file, even one that exists beside the drafts.
  const fs::path outside = store->root() / "x.play-draft.json";
  std::ofstream(outside) << "{}";

  struct Case {
    std::string id;
    bool draft_left;
  };
  for (const Case& c : {Case{"../x", true}, Case{id, false}, Case{id, false}}) {
    commands::Reply r = calls.call("capture_play_discard_draft", R"({"captureId":")" + c.id + R"("})");
    EXPECT_TRUE(r.ok) << c.id;
    EXPECT_EQ(r.body, "null") << c.id;
    EXPECT_EQ(fs::exists(draft), c.draft_left) << c.id;
  }
  EXPECT_TRUE(fs::exists(document));
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace orvane::captures
