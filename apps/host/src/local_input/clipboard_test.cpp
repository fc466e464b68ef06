// Bitmaps to PNG, the clipboard readers and the promised clipboard over the in-memory
// clipboard.
#include <gtest/gtest.h>

#include <fstream>

#include "local_input/clipboard.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::local_input {
namespace {

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// A 2x2 bitmap: header of `header` bytes, optional masks, then the rows given.
std::string dib(std::int32_t height, std::uint16_t bpp, std::uint32_t compression,
                const std::string& rows, std::uint32_t header = 40,
                const std::string& masks = "") {
  std::string s;
  put32(s, header);
  put32(s, 2);
  put32(s, static_cast<std::uint32_t>(height));
  put16(s, 1);
  put16(s, bpp);
  put32(s, compression);
  s.resize(header, '\0');
  return s + masks + rows;
}

std::vector<std::uint8_t> decoded(const std::optional<std::string>& png) {
  if (!png) return {};
  auto pic = pixels::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  return pic ? pic->pixels : std::vector<std::uint8_t>{};
}

TEST(DibToPngTest, Table) {
  // Rows of 32-bit BGRA pixels, bottom row first for a positive height.
  const std::string bottom = std::string("\x01\x02\x03\x00\x04\x05\x06\x00", 8);
  const std::string top = std::string("\x07\x08\x09\x00\x0a\x0b\x0c\x00", 8);
  const std::vector<std::uint8_t> opaque = {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255};
  const std::vector<std::uint8_t> top_first = {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255};
  std::string masks;
  put32(masks, 0x00FF0000);
  put32(masks, 0x0000FF00);
  put32(masks, 0x000000FF);
  std::string alpha_rows = bottom + top;
  alpha_rows[3] = 0x40;  // one pixel with alpha
  const std::string rgb24 = std::string("\x01\x02\x03\x04\x05\x06\x00\x00", 8) +
                            std::string("\x07\x08\x09\x0a\x0b\x0c\x00\x00", 8);
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::uint8_t> want;  // empty: refused
  };
  std::vector<std::uint8_t> kept_alpha = top_first;
  for (std::size_t i = 3; i < kept_alpha.size(); i += 4) kept_alpha[i] = 0;
  kept_alpha[3 + 8] = 0x40;
  const std::vector<Case> cases = {
      {"bottom-up 32-bit, zero alpha made opaque", dib(2, 32, 0, top + bottom), opaque},
      {"top-down gives the same picture", dib(-2, 32, 0, bottom + top), opaque},
      {"one non-zero alpha keeps every alpha", dib(-2, 32, 0, top + alpha_rows.substr(0, 8)),
       {9, 8, 7, 0, 12, 11, 10, 0, 3, 2, 1, 0x40, 6, 5, 4, 0}},
      {"24-bit rows padded to four bytes", dib(-2, 24, 0, rgb24), opaque},
      {"bit fields after a 40-byte header", dib(-2, 32, 3, bottom + top, 40, masks), opaque},
      {"16-bit bit fields refused", dib(-2, 16, 3, bottom + top, 40, masks), {}},
      {"one byte short refused", dib(-2, 32, 0, (bottom + top).substr(0, 15)), {}},
      {"zero height refused", dib(0, 32, 0, bottom + top), {}},
      {"too short for a header", std::string("\x28\x00\x00", 3), {}},
  };
  for (const auto& c : cases) {
    auto png = dib_to_png(c.bytes);
    if (c.want.empty()) {
      EXPECT_FALSE(png) << c.name;
    } else {
      EXPECT_EQ(decoded(png), c.want) << c.name;
    }
  }
}

TEST(DibToPngTest, PngToBmpAndBackAgree) {
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  auto png = pixels::encode_png(rgba, 2, 2);
  ASSERT_TRUE(png.ok());
  auto bmp = png_to_bmp(png.value());
  ASSERT_TRUE(bmp);
  EXPECT_EQ(decoded(dib_to_png(std::string_view(*bmp).substr(14))), rgba);
}

TEST(ClipboardReadTest, TextImageAndConcealment) {
  platform::MemorySystemClipboard clip;
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 255};
  auto png = pixels::encode_png(rgba, 1, 1).value();
  clip.set_foreign({{"UTF8_STRING", "hello"}, {"image/png", png}});
  auto contents = clipboard_read(clip);
  EXPECT_EQ(contents.text, "hello");
  ASSERT_TRUE(contents.image);
  EXPECT_EQ(contents.image->rfind("data:image/png;base64,", 0), 0u);
  EXPECT_FALSE(read_text_and_concealment(clip).concealed);
  clip.set_foreign({{"UTF8_STRING", "pw"}, {"x-kde-passwordManagerHint", "secret"}});
  EXPECT_TRUE(read_text_and_concealment(clip).concealed);
  EXPECT_FALSE(clipboard_text_for_peer(clip));
  clip.set_foreign({{"UTF8_STRING", ""}});
  EXPECT_FALSE(clipboard_read(clip).text);
}

TEST(StagingTest, NestedPathsMakeFoldersAndStayInside) {
  testkit::TempDir dir;
  const auto blob = dir.path() / "blob";
  std::ofstream(blob) << "data";
  const auto staging = dir.path() / "pasteboard";
  auto placed = stage_fetched_blob(blob, "a/b/c.txt", staging);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, std::filesystem::weakly_canonical(staging) / "a/b/c.txt");
  EXPECT_TRUE(std::filesystem::is_regular_file(*placed));
  for (const char* bad : {"../x", "a/../../x", "/etc/x", "a//b", "", "a/./b", "a\\b"}) {
    EXPECT_FALSE(stage_fetched_blob(blob, bad, staging)) << bad;
    EXPECT_FALSE(is_safe_offer_path(bad)) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

struct CountingReader : PositionalReader {
  std::string bytes;
  std::uint64_t size() override { return bytes.size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    if (offset >= bytes.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(length, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, n);
    return n;
  }
};

TEST(PromisedClipboardTest, APasteFetchesOnceThenUsesTheStagedCopy) {
  testkit::TempDir dir;
  const auto blob = dir.path() / "blob";
  std::ofstream(blob) << "contents";
  platform::MemorySystemClipboard clip;
  int fetches = 0;
  ASSERT_TRUE(promise_remote_clipboard(
                  clip, dir.path() / "pasteboard",
                  {OfferedBlob{std::string(64, 'a'), 8, "docs/notes.txt", "text/plain"}},
                  [&](const OfferedBlob&) {
                    ++fetches;
                    return std::optional<std::filesystem::path>(blob);
                  },
                  {})
                  .ok());
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(clip.targets(),
            (std::vector<std::string>{"text/uri-list", "x-special/gnome-copied-files"}));
  auto uris = clip.read("text/uri-list");
  ASSERT_TRUE(uris);
  EXPECT_NE(uris->find("/pasteboard/" + std::string(64, 'a') + "/docs/notes.txt\r\n"),
            std::string::npos);
  auto copied = clip.read("x-special/gnome-copied-files");
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->rfind("copy\nfile://", 0), 0u);
  EXPECT_EQ(fetches, 1);
  // A promise of the program's is never offered back.
  EXPECT_TRUE(local_clipboard_offer_items(clip).empty());
  EXPECT_FALSE(clipboard_text_for_peer(clip));
}

TEST(PromisedClipboardTest, ABigBlobStreamsUnstagedAsItsMediaType) {
  testkit::TempDir dir;
  platform::MemorySystemClipboard clip;
  auto reader = std::make_shared<CountingReader>();
  reader->bytes = "streamed";
  bool fetched = false;
  ASSERT_TRUE(promise_remote_clipboard(
                  clip, dir.path() / "pasteboard",
                  {OfferedBlob{std::string(64, 'b'), kStreamedPasteThreshold + 1, "big.bin", "application/x-big"}},
                  [&](const OfferedBlob&) {
                    fetched = true;
                    return std::optional<std::filesystem::path>();
                  },
                  [&](const OfferedBlob&) { return reader; })
                  .ok());
  EXPECT_EQ(clip.targets(), (std::vector<std::string>{"application/x-big"}));
  EXPECT_EQ(clip.read("application/x-big"), "streamed");
  EXPECT_FALSE(fetched);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pasteboard"));
}

TEST(PromisedClipboardTest, AnImageIsOfferedAsPngAndBmp) {
  testkit::TempDir dir;
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 255};
  const auto png = pixels::encode_png(rgba, 1, 1).value();
  const auto blob = dir.path() / "blob";
  std::ofstream(blob, std::ios::binary) << png;
  platform::MemorySystemClipboard clip;
  ASSERT_TRUE(promise_remote_clipboard(
                  clip, dir.path() / "pasteboard",
                  {OfferedBlob{std::string(64, 'c'), png.size(), "shot.png", "image/png"}},
                  [&](const OfferedBlob&) { return std::optional<std::filesystem::path>(blob); },
                  {})
                  .ok());
  EXPECT_EQ(clip.read("image/png"), png);
  auto bmp = clip.read("image/bmp");
  ASSERT_TRUE(bmp);
  EXPECT_EQ(decoded(dib_to_png(std::string_view(*bmp).substr(14))), rgba);
  EXPECT_TRUE(clipboard_read(clip).image);
}

TEST(PromisedClipboardTest, LocalFilesAndImagesAreOfferedUnlessConcealed) {
  testkit::TempDir dir;
  const auto file = dir.path() / "a b.txt";
  std::ofstream(file) << "12345";
  platform::MemorySystemClipboard clip;
  clip.set_foreign({{"text/uri-list", "file://" + dir.path().string() + "/a%20b.txt\r\n"}});
  auto items = local_clipboard_offer_items(clip);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "a b.txt");
  EXPECT_EQ(items[0].size, 5u);
  clip.set_foreign({{"text/uri-list", "file://" + dir.path().string() + "/a%20b.txt\r\n"},
                    {"x-kde-passwordManagerHint", "secret"}});
  EXPECT_TRUE(local_clipboard_offer_items(clip).empty());
}

TEST(ClipboardTest, UriListsGiveTheirLocalFiles) {
  const auto paths = paths_of_uri_list(
      "# a comment\r\nfile:///tmp/a%20b.txt\r\nfile://localhost/tmp/c\nhttp://example.invalid/x\n"
      "file://otherhost/tmp/d\nfile:///tmp/100%zz\nfile:///tmp/nul%00\n\nfile:///tmp/e");
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/tmp/a b.txt", "/tmp/c", "/tmp/100%zz",
                                                        "/tmp/e"}));
}

}  // namespace
}  // namespace orvane::local_input
