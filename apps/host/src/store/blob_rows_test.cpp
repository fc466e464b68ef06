#include "store/blob_rows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/schema.hpp"
#include "store/test_support.hpp"

namespace orvane::store {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StoreBlobRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(dir_ / "store.sqlite");
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    db_ = std::move(opened).value();
  }

  // Blob rows are written by the blob store when a blob completes; it enters unreferenced.
  void complete_blob(const std::string& hash, std::int64_t size, std::int64_t at_ms) {
    raw_exec(db_,
             "INSERT INTO blobs (hash, size, completed_at_ms, unreferenced_since_ms) "
             "VALUES ('" +
                 hash + "', " + std::to_string(size) + ", " + std::to_string(at_ms) + ", " +
                 std::to_string(at_ms) + ")");
  }

  BlobRow blob(const std::string& hash) {
    auto row = select_blob(db_, hash);
    EXPECT_TRUE(row.ok()) << row.error_text();
    if (!row.ok() || !row->has_value()) throw std::runtime_error("no blob row " + hash);
    return **row;
  }

  std::vector<std::string> release(const std::string& consumer, const std::string& key,
                                   std::int64_t now_ms) {
    auto r = release_blob_referrer(db_, consumer, key, now_ms);
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.ok() ? *r : std::vector<std::string>{};
  }

  std::vector<BlobReferrer> holders(const std::string& hash) {
    auto r = blob_referrers_of(db_, hash);
    EXPECT_TRUE(r.ok()) << r.error_text();
    return r.ok() ? *r : std::vector<BlobReferrer>{};
  }

  TempDir dir_;
  Connection db_;
};

TEST_F(StoreBlobRowsTest, ReferrersNeedABlobRowAndKeepTheirFirstTime) {
  auto missing = add_blob_referrer(db_, "nohash", "drawings", "d1", 10);
  ASSERT_TRUE(missing.ok()) << missing.error_text();
  EXPECT_FALSE(*missing);
  EXPECT_EQ(rows_of(db_, "SELECT count(*) FROM blob_referrers"), std::vector<std::string>{"0"});

  complete_blob("h1", 42, 1000);
  EXPECT_EQ(blob("h1"), (BlobRow{"h1", 42, 1000, 1000, 0}));
  EXPECT_EQ(add_blob_referrer(db_, "h1", "drawings", "d1", 2000).value_or(false), true);
  EXPECT_EQ(add_blob_referrer(db_, "h1", "drawings", "d1", 3000).value_or(false), true);
  EXPECT_EQ(blob("h1"), (BlobRow{"h1", 42, 1000, std::nullopt, 1}));
  EXPECT_EQ(rows_of(db_, "SELECT since_ms FROM blob_referrers"), std::vector<std::string>{"2000"});

  auto none = select_blob(db_, "nohash");
  ASSERT_TRUE(none.ok()) << none.error_text();
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(StoreBlobRowsTest, ABlobBecomesUnreferencedWhenItsLastHolderLetsGo) {
  complete_blob("h1", 1, 100);
  ASSERT_TRUE(add_blob_referrer(db_, "h1", "drawings", "a", 200).ok());
  ASSERT_TRUE(add_blob_referrer(db_, "h1", "chat", "b", 300).ok());
  EXPECT_EQ(blob("h1").referrers, 2);

  EXPECT_THAT(release("drawings", "a", 400), IsEmpty());
  EXPECT_EQ(blob("h1").unreferenced_since_ms, std::nullopt);
  EXPECT_EQ(blob("h1").referrers, 1);

  EXPECT_THAT(release("chat", "b", 500), ElementsAre("h1"));
  EXPECT_EQ(blob("h1"), (BlobRow{"h1", 1, 100, 500, 0}));

  // A holder that holds nothing.
  EXPECT_THAT(release("chat", "b", 600), IsEmpty());
  EXPECT_THAT(release("nobody", "x", 600), IsEmpty());
  EXPECT_EQ(blob("h1").unreferenced_since_ms, 500);
}

TEST_F(StoreBlobRowsTest, ReleasingAHolderOfSeveralBlobsReportsOnlyThoseLeftUnheld) {
  for (const char* h : {"h1", "h2", "h3"}) complete_blob(h, 1, 100);
  for (const char* h : {"h1", "h2", "h3"}) {
    ASSERT_TRUE(add_blob_referrer(db_, h, "captures", "c1", 200).ok());
  }
  ASSERT_TRUE(add_blob_referrer(db_, "h2", "drawings", "d1", 250).ok());
  // A referrer whose blob row is gone is dropped without being reported.
  raw_exec(db_, "DELETE FROM blobs WHERE hash = 'h3'");

  std::vector<std::string> released = release("captures", "c1", 900);
  EXPECT_THAT(released, ::testing::UnorderedElementsAre("h1"));
  EXPECT_EQ(blob("h1").unreferenced_since_ms, 900);
  EXPECT_EQ(blob("h2").unreferenced_since_ms, std::nullopt);
  EXPECT_EQ(rows_of(db_, "SELECT hash, consumer, key FROM blob_referrers ORDER BY hash"),
            (std::vector<std::string>{"h2|drawings|d1"}));

  complete_blob("h4", 1, 100);
  ASSERT_TRUE(add_blob_referrer(db_, "h4", "captures", "c2", 300).ok());
  ASSERT_TRUE(add_blob_referrer(db_, "h1", "captures", "c2", 300).ok());
  ASSERT_TRUE(add_blob_referrer(db_, "h2", "captures", "c2", 300).ok());
  EXPECT_THAT(release("captures", "c2", 1000), ::testing::UnorderedElementsAre("h1", "h4"));
}

TEST_F(StoreBlobRowsTest, HoldersAreListedOldestReferenceFirst) {
  complete_blob("h1", 1, 100);
  ASSERT_TRUE(add_blob_referrer(db_, "h1", "b-consumer", "k", 300).ok());
  ASSERT_TRUE(add_blob_referrer(db_, "h1", "a-consumer", "k", 500).ok());
  ASSERT_TRUE(add_blob_referrer(db_, "h1", "c-consumer", "k", 100).ok());
  EXPECT_EQ(holders("h1"), (std::vector<BlobReferrer>{
                               {"c-consumer", "k"}, {"b-consumer", "k"}, {"a-consumer", "k"}}));
  EXPECT_THAT(holders("other"), IsEmpty());
}

// Makes the next statement that runs on the connection fail as interrupted.
int interrupt_once(void* armed) {
  bool& flag = *static_cast<bool*>(armed);
  if (!flag) return 0;
  flag = false;
  return 1;
}

TEST_F(StoreBlobRowsTest, AFailedReadOfTheHoldersRowsIsReportedAndNothingIsReleased) {
  complete_blob("h1", 1, 100);
  ASSERT_TRUE(add_blob_referrer(db_, "h1", "captures", "c1", 200).ok());

  bool armed = true;
  sqlite3_progress_handler(db_.handle(), 1, interrupt_once, &armed);
  auto released = release_blob_referrer(db_, "captures", "c1", 900);
  EXPECT_FALSE(released.ok());
  EXPECT_EQ(released.error_text(), "interrupted");

  armed = true;
  auto listed = blob_referrers_of(db_, "h1");
  EXPECT_FALSE(listed.ok());
  EXPECT_EQ(listed.error_text(), "interrupted");
  sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr);

  // The holder still holds the blob, so a later release can mark it.
  EXPECT_EQ(holders("h1"), (std::vector<BlobReferrer>{{"captures", "c1"}}));
  EXPECT_THAT(release("captures", "c1", 950), ElementsAre("h1"));
  EXPECT_EQ(blob("h1").unreferenced_since_ms, 950);
}

TEST_F(StoreBlobRowsTest, FileHashCountsOnlyForTheSamePathSizeAndTime) {
  ASSERT_TRUE(upsert_file_hash(db_, "/data/a.png", 100, 5000, "hash-a").ok());
  struct Case {
    std::string path;
    std::int64_t size;
    std::int64_t mtime_ms;
    std::optional<std::string> hash;
  };
  const std::vector<Case> cases = {
      {"/data/a.png", 100, 5000, "hash-a"},
      {"/data/a.png", 101, 5000, std::nullopt},
      {"/data/a.png", 100, 5001, std::nullopt},
      {"/data/A.png", 100, 5000, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = select_file_hash(db_, c.path, c.size, c.mtime_ms);
    ASSERT_TRUE(got.ok()) << got.error_text();
    EXPECT_EQ(*got, c.hash) << c.path << " " << c.size << " " << c.mtime_ms;
  }
  ASSERT_TRUE(upsert_file_hash(db_, "/data/a.png", 101, 6000, "hash-b").ok());
  EXPECT_EQ(select_file_hash(db_, "/data/a.png", 101, 6000).value_or(std::nullopt), "hash-b");
  EXPECT_EQ(select_file_hash(db_, "/data/a.png", 100, 5000).value_or(std::nullopt), std::nullopt);
  EXPECT_EQ(rows_of(db_, "SELECT count(*) FROM file_hashes"), std::vector<std::string>{"1"});
}

TEST_F(StoreBlobRowsTest, APreviewPerSourceIsStoredAndReplacedWhole) {
  auto absent = select_capture_preview(db_, "src");
  ASSERT_TRUE(absent.ok()) << absent.error_text();
  EXPECT_EQ(*absent, std::nullopt);

  const CapturePreviewRow first{"blob-1", 2048, "image/webp", 320, 180};
  const CapturePreviewRow second{"blob-2", 4096, "image/png", 640, 360};
  ASSERT_TRUE(upsert_capture_preview(db_, "src", first).ok());
  EXPECT_EQ(select_capture_preview(db_, "src").value_or(std::nullopt), first);
  ASSERT_TRUE(upsert_capture_preview(db_, "src", second).ok());
  EXPECT_EQ(select_capture_preview(db_, "src").value_or(std::nullopt), second);
  EXPECT_EQ(rows_of(db_, "SELECT count(*) FROM capture_previews"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace orvane::store
