// Drafts and titles through the command bodies' functions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_editor/drafts.hpp"
#include "captures/manifest.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "commands/shared_objects.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::capture_edit {
namespace {

struct DraftDesk {
  DraftDesk() {
    store = std::make_shared<captures::CaptureStore>(
        captures::CaptureStore::open(tmp.path(), "1.0.0").value());
    CanvasDisplays d;
    d.source_under_pointer = [] { return std::optional<std::string>("display:1"); };
    d.display_bounds = [](std::string_view) {
      return std::optional<base::RealRect>(base::RealRect{0, 0, 640, 480});
    };
    registry = std::make_shared<CanvasRegistry>(d);
    state.manage(commands::shared::capture_store, store);
    state.manage(commands::shared::canvas_registry, registry);
  }
  testkit::TempDir tmp;
  std::shared_ptr<captures::CaptureStore> store;
  std::shared_ptr<CanvasRegistry> registry;
  commands::SharedState state;
};

const json::Value kSubmission = json::parse(R"({"annotationsOff":true,"textOff":true})").value();

TEST(EditDrafts, CanvasesAreNotParkedAndDiscardingAbandonsThem) {
  DraftDesk desk;
  ASSERT_TRUE(new_canvas_capture(desk.state).ok());
  const std::string id = desk.registry->entries()[0].id;
  auto refused = save_edit_draft(desk.state, *desk.store, id, kSubmission);
  EXPECT_EQ(refused.error_text(), kCanvasNotParked);
  EXPECT_FALSE(std::filesystem::exists(desk.store->root() / ".sources" / (id + ".draft.json")));

  discard_edit_draft(desk.state, *desk.store, id);
  EXPECT_TRUE(desk.registry->entries().empty());
  ASSERT_TRUE(new_canvas_capture(desk.state).ok());
  ASSERT_EQ(desk.registry->entries().size(), 1u);
  EXPECT_NE(desk.registry->entries()[0].id, id);
}

TEST(EditDrafts, SavedDraftsAndIdsThatNameNoFile) {
  DraftDesk desk;
  const std::string id = "capture-20261217-043000-000-babo";
  ASSERT_TRUE(save_edit_draft(desk.state, *desk.store, id, kSubmission).ok());
  const auto checked = captures::CaptureId::parse(id).value();
  auto draft = captures::read_edit_draft(*desk.store, checked);
  ASSERT_TRUE(draft);
  EXPECT_TRUE(draft->annotations_off);
  EXPECT_EQ(draft->text_off, true);

  // Ids that are not plain capture ids never become paths.
  const std::filesystem::path outside = desk.tmp.path() / "outside.draft.json";
  for (std::string bad : {"../outside", "a/b", "", "..", ".sources"}) {
    auto st = save_edit_draft(desk.state, *desk.store, bad, kSubmission);
    EXPECT_EQ(st.error_text(), "invalid capture id: " + bad) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  ASSERT_TRUE(base::write_file_atomic(outside, "keep").ok());
  discard_edit_draft(desk.state, *desk.store, "../../outside");
  discard_edit_draft(desk.state, *desk.store, "../outside");
  EXPECT_TRUE(std::filesystem::exists(outside));

  discard_edit_draft(desk.state, *desk.store, id);
  EXPECT_FALSE(captures::read_edit_draft(*desk.store, checked));
  discard_edit_draft(desk.state, *desk.store, id);  // none left: still fine
}

TEST(EditDrafts, Titles) {
  DraftDesk desk;
  ASSERT_TRUE(new_canvas_capture(desk.state).ok());
  const std::string canvas = desk.registry->entries()[0].id;
  ASSERT_TRUE(set_capture_title_command(desk.state, *desk.store, canvas, "  Sketch ").ok());
  EXPECT_EQ(desk.registry->entries()[0].title, "Sketch");
  EXPECT_FALSE(std::filesystem::exists(desk.store->root() / canvas));

  const std::string missing = "capture-20261217-043000-000-zuvo";
  EXPECT_EQ(set_capture_title_command(desk.state, *desk.store, missing, "x").error_text(),
            "no such capture: " + missing);

  std::filesystem::create_directories(desk.store->root() / missing);
  ASSERT_TRUE(set_capture_title_command(desk.state, *desk.store, missing, " Harbour ").ok());
  EXPECT_EQ(captures::read_capture_manifest(desk.store->root() / missing)->title, "Harbour");

  EXPECT_EQ(short_form(Error("writing /a/b.tmp-x: No space left on device")), "writing /a/b.tmp-x");
  EXPECT_EQ(short_form(Error("no such capture: c")), "no such capture: c");
}

}  // namespace
}  // namespace orvane::capture_edit
