#include "transfers/blob_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "store/schema.hpp"
#include "store/test_support.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;
using store::testing::file_mode;
using store::testing::rows_of;
using testkit::TempDir;

struct Fixture {
  TempDir dir{"orvane-blobs"};
  std::mutex mu;
  store::Connection db = [this] {
    auto c = store::open_store(dir.path() / "store.sqlite");
    if (!c.ok()) throw std::runtime_error(c.error().text());
    return std::move(c).value();
  }();
  WithDatabase with_db() {
    return [this](const std::function<void(store::Connection&)>& step) {
      std::lock_guard lock(mu);
      step(db);
    };
  }
  std::shared_ptr<BlobStore> open() {
    auto s = BlobStore::open(dir.path(), with_db());
    if (!s.ok()) throw std::runtime_error(s.error().text());
    return *s;
  }
  std::vector<std::string> rows(const std::string& sql) {
    std::lock_guard lock(mu);
    return rows_of(db, sql);
  }
  fs::path blobs() { return dir.path() / "blobs"; }
};

TEST(Ranges, MergeAndGaps) {
  Ranges r;
  add_received_range(r, 6, 10);
  add_received_range(r, 0, 4);
  EXPECT_EQ(r, (Ranges{{0, 4}, {6, 10}}));
  EXPECT_EQ(missing_in_ranges(r, 10), (Ranges{{4, 6}}));
  EXPECT_EQ(missing_in_ranges({}, 0), Ranges{});
  add_received_range(r, 4, 6);
  EXPECT_EQ(r, (Ranges{{0, 10}}));
  add_received_range(r, 3, 3);
  EXPECT_EQ(r, (Ranges{{0, 10}}));
  EXPECT_EQ(write_part_map(10, {{0, 4}, {6, 10}}), R"({"size":10,"ranges":[[0,4],[6,10]]})");
  EXPECT_EQ(parse_part_map(R"({"size":10,"ranges":[[0,4],[6,10]]})")->second,
            (Ranges{{0, 4}, {6, 10}}));
  // The same two values as an array [ranges, size].
  EXPECT_EQ(parse_part_map(R"([[[0,4],[6,10]],10])"),
            std::make_optional(std::make_pair(std::uint64_t{10}, Ranges{{0, 4}, {6, 10}})));
  for (const char* bad :
       {R"({"size":10,"ranges":[[4,4]]})", R"({"size":10,"ranges":[[0,4],[4,6]]})",
        R"({"size":10,"ranges":[[0,11]]})", R"({"ranges":[]})", "[]", R"([10,[[0,4]]])",
        R"([[[0,4]],10,1])", R"({"size":-1,"ranges":[]})", "not json"}) {
    EXPECT_FALSE(parse_part_map(bad)) << bad;
  }
}

TEST(BlobStore, WholeFetchStoresAPrivateBlobWithItsRow) {
  Fixture f;
  auto store = f.open();
  const std::string bytes = "hello blobs";
  const std::string hash = base::sha256_hex(bytes);
  EXPECT_EQ(store->missing(hash, bytes.size()), (Ranges{{0, bytes.size()}}));
  auto sink = store->open_sink(hash, bytes.size(), 0);
  ASSERT_TRUE(sink.ok());
  EXPECT_EQ(store->open_sink(hash, bytes.size(), 0).error().text(),
            "a fetch of this blob is in progress");
  ASSERT_TRUE((*sink)->write_next(bytes.substr(0, 5)).ok());
  ASSERT_TRUE((*sink)->write_next(bytes.substr(5)).ok());
  EXPECT_EQ((*sink)->write_next("x").error().text(), "a chunk past the blob's end");
  (*sink)->finish_with(FetchOutcome::completed);
  EXPECT_EQ(file_mode(f.blobs() / hash), 0600u);
  EXPECT_FALSE(fs::exists(f.blobs() / (hash + ".part.map")));
  const auto row = f.rows("SELECT size, completed_at_ms = unreferenced_since_ms FROM blobs");
  EXPECT_EQ(row, (std::vector<std::string>{std::to_string(bytes.size()) + "|1"}));
  EXPECT_TRUE(store->missing(hash, bytes.size()).empty());
  EXPECT_EQ(store->open_sink(hash, bytes.size(), 0).error().text(), "the blob is already stored");
  EXPECT_EQ(store->open_sink("ABC", 1, 0).error().text(), "not a blob hash");
  // The empty blob.
  const std::string empty = base::sha256_hex("");
  EXPECT_EQ(store->missing(empty, 0), (Ranges{{0, 0}}));
  auto none = store->open_sink(empty, 0, 0);
  ASSERT_TRUE(none.ok());
  (*none)->finish_with(FetchOutcome::completed);
  EXPECT_TRUE(store->has_blob(empty));
}

TEST(BlobStore, WrongBytesNeverBecomeABlob) {
  Fixture f;
  auto store = f.open();
  const std::string hash = base::sha256_hex("right");
  for (auto outcome : {FetchOutcome::completed, FetchOutcome::mismatch}) {
    auto sink = store->open_sink(hash, 5, 0);
    ASSERT_TRUE(sink.ok());
    ASSERT_TRUE((*sink)->write_next("wrong").ok());
    (*sink)->finish_with(outcome);
    EXPECT_FALSE(store->has_blob(hash));
    EXPECT_FALSE(fs::exists(f.blobs() / hash));
    EXPECT_FALSE(fs::exists(f.blobs() / (hash + ".part")));
    EXPECT_TRUE(f.rows("SELECT hash FROM blobs").empty());
  }
}

// A sink whose bytes are hashed by its caller keeps the blob only when the given digest is
// the blob's hash; without one it reads the part again, and a resumed sink always does.
TEST(BlobStore, DigestGivenByTheCallerIsCheckedAgainstTheHash) {
  const std::string bytes = "0123456789";
  const std::string hash = base::sha256_hex(bytes);
  struct Case {
    const char* name;
    std::string written;
    std::optional<std::string> digest;
    bool resumed;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"the right digest", bytes, hash, false, true},
      {"a digest of other bytes", bytes, base::sha256_hex("other"), false, false},
      {"no digest, right bytes", bytes, std::nullopt, false, true},
      {"no digest, wrong bytes", "0123456788", std::nullopt, false, false},
      {"resumed: the digest is not taken", "0123456788", hash, true, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto store = f.open();
    std::size_t at = 0;
    if (c.resumed) {
      auto first = store->open_sink(hash, 10, 0);
      ASSERT_TRUE((*first)->write_next(c.written.substr(0, 4)).ok());
      (*first)->finish_with(FetchOutcome::cancelled);
      at = 4;
    }
    auto sink = store->open_sink(hash, 10, at);
    ASSERT_TRUE(sink.ok()) << c.name;
    (*sink)->hash_elsewhere();
    ASSERT_TRUE((*sink)->write_next(c.written.substr(at)).ok()) << c.name;
    (*sink)->finish_with(FetchOutcome::completed, c.digest);
    EXPECT_EQ(store->has_blob(hash), c.stored) << c.name;
    EXPECT_FALSE(fs::exists(f.blobs() / (hash + ".part"))) << c.name;
  }
}
TEST(BlobStore, ResumesFromItsPartMapAndVerifiesByReading) {
  Fixture f;
  auto store = f.open();
  const std::string bytes = "0123456789";
  const std::string hash = base::sha256_hex(bytes);
  {
    auto sink = store->open_sink(hash, 10, 0);
    ASSERT_TRUE((*sink)->write_next("0123").ok());
    (*sink)->finish_with(FetchOutcome::cancelled);
  }
  EXPECT_EQ(file_mode(f.blobs() / (hash + ".part")), 0600u);
  EXPECT_EQ(store->missing(hash, 10), (Ranges{{4, 10}}));
  // A map of another size counts as nothing received.
  EXPECT_EQ(store->missing(hash, 12), (Ranges{{0, 12}}));
  // A dropped sink keeps what it wrote; a reopened store keeps a fresh part.
  {
    auto sink = store->open_sink(hash, 10, 4);
    ASSERT_TRUE((*sink)->write_next("45").ok());
  }
  store = f.open();
  EXPECT_EQ(store->missing(hash, 10), (Ranges{{6, 10}}));
  auto sink = store->open_sink(hash, 10, 6);
  ASSERT_TRUE((*sink)->write_next("6789").ok());
  (*sink)->finish_with(FetchOutcome::completed);
  EXPECT_TRUE(store->has_blob(hash));
  EXPECT_EQ(*store->read_blob_range(hash, 2, 3), "234");
}

// Larger than a few of the windows the sink sends on to the disk behind its writes, in
// chunks that never meet a window's edge, and resumed midway: the blob is every byte sent.
TEST(BlobStore, ABlobOfManyWindowsIsStoredByteForByte) {
  Fixture f;
  auto store = f.open();
  std::string bytes((27u << 20) + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string hash = base::sha256_hex(bytes);
  constexpr std::size_t kChunk = 65537;
  const std::size_t half = 13 * kChunk * 16 + 7;
  auto write = [&](BlobSink& sink, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to;) {
      std::vector<std::string_view> chunks;
      for (int i = 0; i < 16 && at < to; ++i) {
        chunks.push_back(std::string_view(bytes).substr(at, std::min(kChunk, to - at)));
        at += chunks.back().size();
      }
      ASSERT_TRUE(sink.write_next_chunks(chunks).ok());
    }
  };
  {
    auto sink = store->open_sink(hash, bytes.size(), 0);
    write(**sink, 0, half);
    (*sink)->finish_with(FetchOutcome::cancelled);
  }
  auto sink = store->open_sink(hash, bytes.size(), half);
  write(**sink, half, bytes.size());
  (*sink)->finish_with(FetchOutcome::completed);
  ASSERT_TRUE(store->has_blob(hash));
  EXPECT_TRUE(*base::read_file(store->blob_path(hash)) == bytes);
}

TEST(BlobStore, OpenRepairsFilesAndRows) {
  Fixture f;
  auto store = f.open();
  const std::string kept = base::sha256_hex("kept");
  ASSERT_TRUE(store->store_bytes("kept").ok());
  const std::string upper(64, 'A');
  const std::string orphan = base::sha256_hex("orphan");
  const std::string old_part(64, 'b'), fresh_part(64, 'c'), edge_part(64, 'd');
  auto write = [&](const std::string& name, const std::string& bytes = "x") {
    ASSERT_TRUE(base::write_file_atomic(f.blobs() / name, bytes).ok());
  };
  write(upper);
  write(orphan, "orphan");
  write("nothash.part");
  write("nothash.part.map");
  write(old_part + ".part");
  write(old_part + ".part.map");
  write(fresh_part + ".part");
  write(edge_part + ".part");
  write(std::string(64, 'e') + ".part.map");  // its part is missing
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(f.blobs() / (old_part + ".part"), now - std::chrono::seconds(86401));
  fs::last_write_time(f.blobs() / (edge_part + ".part"), now - std::chrono::seconds(86390));
  // A row whose file is gone loses it, referrers included.
  {
    std::lock_guard lock(f.mu);
    store::testing::raw_exec(f.db, "INSERT INTO blobs VALUES ('" + std::string(64, 'f') +
                                       "', 1, 1, 1);"
                                       "INSERT INTO blob_referrers VALUES ('" +
                                       std::string(64, 'f') + "', 'files', 'k', 1);");
  }
  store = f.open();
  EXPECT_TRUE(fs::exists(f.blobs() / upper));
  EXPECT_FALSE(fs::exists(f.blobs() / "nothash.part"));
  EXPECT_FALSE(fs::exists(f.blobs() / "nothash.part.map"));
  EXPECT_FALSE(fs::exists(f.blobs() / (old_part + ".part")));
  EXPECT_FALSE(fs::exists(f.blobs() / (old_part + ".part.map")));
  EXPECT_TRUE(fs::exists(f.blobs() / (fresh_part + ".part")));
  EXPECT_TRUE(fs::exists(f.blobs() / (edge_part + ".part")));
  EXPECT_FALSE(fs::exists(f.blobs() / (std::string(64, 'e') + ".part.map")));
  const auto hashes = f.rows("SELECT hash, size FROM blobs ORDER BY hash");
  std::vector<std::string> want = {kept + "|4", orphan + "|6"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(hashes, want);
  EXPECT_TRUE(f.rows("SELECT * FROM blob_referrers").empty());
}

TEST(BlobStore, SweepKeepsClaimedBlobsAndHonoursGraceAndCap) {
  Fixture f;
  auto store = f.open();
  const std::string a = base::sha256_hex("aaaa"), b = base::sha256_hex("bb"),
                    c = base::sha256_hex("cccccc");
  for (const char* bytes : {"aaaa", "bb", "cccccc"}) ASSERT_TRUE(store->store_bytes(bytes).ok());
  {
    std::lock_guard lock(f.mu);
    store::testing::raw_exec(f.db,
                             "UPDATE blobs SET completed_at_ms = 0, unreferenced_since_ms = "
                             "CASE hash WHEN '" +
                                 a + "' THEN 1000 WHEN '" + b + "' THEN 2000 ELSE 3000 END");
  }
  ASSERT_TRUE(*store->claim(c, "files", "in/p/o"));
  EXPECT_FALSE(*store->claim(std::string(64, '9'), "files", "k"));
  const std::int64_t week = 7ll * 86'400'000;
  // Nothing off: nothing goes.
  store->set_retention(0, 0);
  EXPECT_EQ(store->sweep(1'000'000'000'000).removed, 0u);
  // Grace: a is exactly 7 days unreferenced, b one millisecond less.
  store->set_retention(0, 7);
  EXPECT_EQ(store->sweep(1000 + week).removed, 1u);
  EXPECT_FALSE(fs::exists(f.blobs() / a));
  EXPECT_TRUE(store->has_blob(b));
  // Cap smaller than the claimed blob alone: every unclaimed one goes, the claimed stays.
  store->set_retention(1, 0);
  EXPECT_EQ(store->sweep(2000).removed, 1u);
  EXPECT_FALSE(store->has_blob(b));
  EXPECT_TRUE(store->has_blob(c));
  EXPECT_EQ(f.rows("SELECT hash FROM blobs"), std::vector<std::string>{c});
  // Released: unreferenced again, gone by the next sweep.
  EXPECT_EQ(*store->release("files", "in/p/o"), std::vector<std::string>{c});
  EXPECT_EQ(store->sweep(3000).removed, 1u);
  EXPECT_TRUE(f.rows("SELECT hash FROM blobs").empty());
}

// A blob whose file cannot be deleted is not counted as swept, nor are its bytes.
TEST(BlobStore, ABlobWhoseFileStaysIsNotCountedAsSwept) {
  Fixture f;
  auto store = f.open();
  ASSERT_TRUE(store->store_bytes("stuck").ok());
  const std::string hash = base::sha256_hex("stuck");
  {
    std::lock_guard lock(f.mu);
    store::testing::raw_exec(f.db,
                             "UPDATE blobs SET completed_at_ms = 0, unreferenced_since_ms = 0");
  }
  // A folder with something in it where the file was: deleting it fails.
  fs::remove(f.blobs() / hash);
  fs::create_directories(f.blobs() / hash / "inside");
  store->set_retention(0, 1);
  const auto count = store->sweep(2 * 86'400'000);
  EXPECT_EQ(count.removed, 0u);
  EXPECT_EQ(count.bytes, 0u);
  EXPECT_TRUE(fs::exists(f.blobs() / hash));
  fs::remove_all(f.blobs() / hash);
}

TEST(BlobStore, ExportMakesFreeNamedCopiesAndFollowsNoLink) {
  Fixture f;
  auto store = f.open();
  ASSERT_TRUE(store->store_bytes("picture").ok());
  const std::string hash = base::sha256_hex("picture");
  const fs::path out = f.dir.path() / "Downloads";
  fs::create_directories(out);
  for (const char* name : {"a.png", "a-2.png"})
    ASSERT_TRUE(base::write_file_atomic(out / name, "x").ok());
  auto placed = store->export_blob(hash, out, "a.png");
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(placed->filename(), "a-3.png");
  EXPECT_EQ(*base::read_file(*placed), "picture");
  struct stat st {};
  ASSERT_EQ(::stat(placed->c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);  // never a hard link to the blob
  EXPECT_EQ(store->export_blob(hash, out, "b")->filename(), "b");
  EXPECT_EQ(store->export_blob(hash, out, "b")->filename(), "b-2");
  // A folder that is a link out of the target is refused.
  fs::create_directory_symlink(f.dir.path(), out / "link");
  EXPECT_FALSE(store->export_blob(hash, out / "link" / "x", "c").ok());
  EXPECT_FALSE(fs::exists(f.dir.path() / "x"));
  EXPECT_EQ(store->export_blob(std::string(64, '1'), out, "z").error().text(), "no such blob");
}

}  // namespace
}  // namespace orvane::transfers
