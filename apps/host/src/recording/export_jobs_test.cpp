// The exports in flight: a later edit supersedes a running export, or comes after the export
// was put in place and runs afresh; a job that cannot start ends its entry; a job that runs
// ends its own, and one that crashes is ended for it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "captures/store.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"
#include "recording/export_jobs.hpp"

namespace orvane::recording {
namespace {

using namespace std::chrono_literals;

captures::RecordingExport order(std::string id) {
  captures::RecordingExport e;
  e.capture_id = std::move(id);
  return e;
}

class ExportJobsTest : public ::testing::Test {
 protected:
  void SetUp() override { hub_ = harness_.open(true); }
  void TearDown() override { slots::recording_export.clear(); }
  void with_store() {
    captures::attach_to_hub(*hub_,
                            captures::CaptureStore::open(harness_.data_dir(), "1.0").value());
  }
  bool in_flight(std::string_view id) { return hub_->area<ExportJobs>().in_flight(id); }

  hub::testing::HubHarness harness_;
  std::shared_ptr<hub::Hub> hub_;
};

TEST_F(ExportJobsTest, ALaterEditSupersedesTheRunningExport) {
  auto first = begin_recording_export(*hub_, "capture-a");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE((*first)->load());
  testkit::LogCapture logs;
  EXPECT_FALSE(begin_recording_export(*hub_, "capture-a").has_value());
  EXPECT_TRUE((*first)->load());
  EXPECT_EQ(logs.count("export for capture-a superseded by a later edit"), 1u);
  EXPECT_TRUE(begin_recording_export(*hub_, "capture-b").has_value());
  EXPECT_TRUE(end_recording_export(*hub_, "capture-a"));  // superseded
  EXPECT_FALSE(end_recording_export(*hub_, "capture-b"));
  EXPECT_FALSE(in_flight("capture-a"));
}

// A finished export is put in place with its job's end, unless an edit came in before: a
// later edit then begins afresh, and the job's own end leaves that edit's entry alone.
TEST_F(ExportJobsTest, AnExportIsPlacedWithItsEndUnlessAnEditCameFirst) {
  for (const bool edited : {false, true}) {
    auto mine = begin_recording_export(*hub_, "capture-a");
    ASSERT_TRUE(mine.has_value());
    if (edited) {
      EXPECT_FALSE(begin_recording_export(*hub_, "capture-a").has_value());
    }
    int placed = 0;
    auto published = publish_recording_export(*hub_, "capture-a", *mine, [&]() -> Status {
      ++placed;
      return {};
    });
    ASSERT_TRUE(published.ok());
    EXPECT_EQ(*published, !edited) << edited;
    EXPECT_EQ(placed, edited ? 0 : 1) << edited;
    EXPECT_EQ(in_flight("capture-a"), edited) << "the superseded job ends its entry itself";
    if (edited) {
      EXPECT_TRUE(end_recording_export(*hub_, "capture-a", *mine));
      continue;
    }
    auto next = begin_recording_export(*hub_, "capture-a");
    ASSERT_TRUE(next.has_value()) << "an edit after the export runs at once";
    EXPECT_FALSE(end_recording_export(*hub_, "capture-a", *mine));
    EXPECT_TRUE(in_flight("capture-a"));
    EXPECT_FALSE(end_recording_export(*hub_, "capture-a", *next));
  }
}

TEST_F(ExportJobsTest, AJobThatCannotStartEndsItsEntry) {
  struct Case {
    bool store;
    bool runner;
    std::string_view why;
  } cases[] = {
      {false, true, "captures store not initialized"},
      {true, false, "recording export is not available in this build"},
  };
  for (const auto& c : cases) {
    if (c.store) with_store();
    if (c.runner)
      slots::recording_export.fill([](hub::Hub&, const ExportJob&) {});
    else
      slots::recording_export.clear();
    testkit::LogCapture logs;
    auto cancel = begin_recording_export(*hub_, "capture-a");
    ASSERT_TRUE(cancel.has_value());
    spawn_recording_export(*hub_, order("capture-a"), false, *cancel);
    EXPECT_FALSE(in_flight("capture-a")) << c.why;
    EXPECT_EQ(logs.count("export for capture-a could not start: " + std::string(c.why)), 1u)
        << c.why;
    // The next edit starts afresh instead of waiting for a job that never ran.
    EXPECT_TRUE(begin_recording_export(*hub_, "capture-a").has_value());
    end_recording_export(*hub_, "capture-a");
  }
}

TEST_F(ExportJobsTest, JobsRunOnTheirOwnThreadsAndEndTheirEntries) {
  with_store();
  std::atomic<int> ran{0};
  slots::recording_export.fill([&ran](hub::Hub& h, const ExportJob& job) {
    ++ran;
    EXPECT_TRUE(job.open_when_done);
    if (job.capture_id == "capture-crash") throw std::runtime_error("the muxer went away");
    end_recording_export(h, job.capture_id);
  });
  testkit::LogCapture logs;
  for (std::string id : {"capture-a", "capture-crash"}) {
    auto cancel = begin_recording_export(*hub_, id);
    ASSERT_TRUE(cancel.has_value());
    spawn_recording_export(*hub_, order(id), true, *cancel);
  }
  ASSERT_TRUE(testkit::wait_for(
      [&] { return ran == 2 && !in_flight("capture-a") && !in_flight("capture-crash"); }, 10s));
  EXPECT_TRUE(testkit::wait_for(
      [&] { return logs.count("export for capture-crash failed: the muxer went away") == 1; },
      10s));
}

}  // namespace
}  // namespace orvane::recording
