// The virtual-file data objects and their content streams, in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "local_input/virtual_files.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::local_input {
namespace {

class TenBytes : public PositionalReader {
 public:
  std::string bytes = "0123456789";
  bool broken = false;
  std::uint64_t size() override { return bytes.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    if (broken) return fail("the peer went");
    if (offset >= bytes.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(length, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, n);
    return n;
  }
};

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(VirtualFilesTest, DescriptorEntries) {
  const std::string long_name(300, 'n');
  const auto block = file_group_descriptor(
      {OfferedBlob{"", 5'368'709'120ull, "dir/a.txt", ""}, OfferedBlob{"", 1, long_name, ""}});
  ASSERT_EQ(block.size(), 4u + 2 * 592);
  EXPECT_EQ(le32(block, 0), 2u);
  EXPECT_EQ(le32(block, 4), 0x4044u);
  EXPECT_EQ(le32(block, 4 + 36), 0x80u);
  EXPECT_EQ(le32(block, 4 + 64), 1u);
  EXPECT_EQ(le32(block, 4 + 68), 1'073'741'824u);
  EXPECT_EQ(block[4 + 72], 'd');
  EXPECT_EQ(block[4 + 72 + 6], '/');  // separators kept
  const std::size_t second = 4 + 592;
  EXPECT_EQ(block[second + 72 + 2 * 258], 'n');
  EXPECT_EQ(block[second + 72 + 2 * 259], '\0');  // cut to 259 units
}

TEST(VirtualFilesTest, FormatsAndRefusals) {
  testkit::TempDir dir;
  auto reader = std::make_shared<TenBytes>();
  OpenReader open = [&](const OfferedBlob&) { return reader; };
  const std::vector<OfferedBlob> small = {OfferedBlob{std::string(64, 'a'), 10, "a.txt", ""}};
  auto paste = VirtualFiles::streamed_paste(small, open);
  const auto blob = dir.path() / "blob";
  std::ofstream(blob) << "0123456789";
  auto drag = VirtualFiles::dragged_files(
      small, [&](const OfferedBlob&) { return std::optional<std::filesystem::path>(blob); }, open,
      dir.path() / "pasteboard");
  EXPECT_EQ(paste->get(VirtualFormat::file_list, kMediumMemory, -1).result, DataResult::bad_format);
  auto list = drag->get(VirtualFormat::file_list, kMediumMemory, -1);
  EXPECT_EQ(list.result, DataResult::ok);
  EXPECT_EQ(le32(list.bytes, 0), 20u);
  auto big = VirtualFiles::dragged_files({OfferedBlob{"", kStreamedPasteThreshold + 1, "b", ""}},
                                         {}, open, dir.path());
  EXPECT_EQ(big->query(VirtualFormat::file_list), DataResult::bad_format);
  EXPECT_EQ(big->formats().size(), 3u);
  EXPECT_EQ(paste->get(VirtualFormat::file_contents, kMediumStream, -1).result, DataResult::bad_index);
  EXPECT_EQ(paste->get(VirtualFormat::file_contents, kMediumStream, 1).result, DataResult::bad_index);
  EXPECT_EQ(drag->get(VirtualFormat::file_contents, kMediumStream, 1).result, DataResult::unexpected);
  EXPECT_EQ(paste->get(VirtualFormat::file_contents, kMediumMemory, 0).result, DataResult::bad_medium);
  EXPECT_EQ(paste->get(std::nullopt, kMediumMemory, 0).result, DataResult::unexpected);
  EXPECT_EQ(paste->query(std::nullopt), DataResult::bad_format);
  EXPECT_EQ(paste->get(VirtualFormat::preferred_drop_effect, kMediumMemory, 0).bytes,
            preferred_drop_effect());
  // Two contents requests of a dragged file share one reader, each stream at 0.
  auto s1 = drag->get(VirtualFormat::file_contents, kMediumStream, 0);
  auto s2 = drag->get(VirtualFormat::file_contents, kMediumStream, 0);
  char buf[4];
  std::size_t n = 0;
  EXPECT_EQ(s1.stream->read(buf, 4, &n), DataResult::ok);
  EXPECT_EQ(s2.stream->position(), 0u);
}

TEST(VirtualFilesTest, StreamReadSeekCopyAndErrors) {
  auto reader = std::make_shared<TenBytes>();
  ContentStream s(reader);
  std::uint64_t pos = 0;
  EXPECT_EQ(s.seek(-1, 2, &pos), DataResult::ok);
  EXPECT_EQ(pos, 9u);
  EXPECT_EQ(s.seek(-1, 0, &pos), DataResult::invalid_arg);
  EXPECT_EQ(s.seek(0, 7, &pos), DataResult::invalid_arg);
  char buf[8];
  std::size_t n = 0;
  EXPECT_EQ(s.read(buf, 8, &n), DataResult::short_read);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(s.read(nullptr, 8, &n), DataResult::no_pointer);
  s.seek(0, 0, nullptr);
  EXPECT_EQ(s.read(buf, 8, &n), DataResult::ok);
  auto clone = s.clone();
  EXPECT_EQ(clone->position(), 8u);
  std::string copied;
  std::uint64_t r = 0, w = 0;
  s.seek(2, 0, nullptr);
  EXPECT_EQ(s.copy_to([&](const char* d, std::size_t k) { copied.append(d, k); return true; }, 100,
                      &r, &w),
            DataResult::ok);
  EXPECT_EQ(copied, "23456789");
  EXPECT_EQ(r, 8u);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(s.seek(std::numeric_limits<std::int64_t>::max(), 2, &pos), DataResult::ok);
  reader->broken = true;
  n = 77;
  EXPECT_EQ(clone->read(buf, 1, &n), DataResult::failed);
  EXPECT_EQ(n, 77u);
}

}  // namespace
}  // namespace orvane::local_input
