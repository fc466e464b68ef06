// The transfers' file helpers on real picture files and folders.
#include "transfers/file_helpers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;

fs::path png_file(const fs::path& dir, const std::string& name, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 40;
    rgba[i + 1] = 120;
    rgba[i + 2] = 200;
    rgba[i + 3] = 255;
  }
  auto png = pixels::encode_png(rgba, w, h);
  EXPECT_TRUE(png.ok());
  const fs::path p = dir / name;
  EXPECT_TRUE(base::write_file_atomic(p, png.ok() ? *png : std::string()).ok());
  return p;
}

TEST(OfferPreview, ShrinksPicturesToTheirEdgeAndLeavesOtherFilesWithout) {
  testkit::TempDir dir{"orvane-file-helpers"};
  // Thumbnails are made in a temporary folder of the test's own.
  const fs::path temp = dir.path() / "tmp";
  fs::create_directories(temp);
  const char* was = std::getenv("TMPDIR");
  const std::optional<std::string> old_tmp =
      was ? std::make_optional<std::string>(was) : std::nullopt;
  ::setenv("TMPDIR", temp.c_str(), 1);
  const fs::path svg = dir.path() / "drawing.svg";
  ASSERT_TRUE(base::write_file_atomic(
                  svg, R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)")
                  .ok());
  const fs::path text = dir.path() / "notes.txt";
  ASSERT_TRUE(base::write_file_atomic(text, "words").ok());
  struct Case {
    fs::path path;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } cases[] = {
      {png_file(dir.path(), "big.png", 4000, 3000), std::make_pair(256u, 192u)},
      {png_file(dir.path(), "small.PNG", 100, 50), std::make_pair(100u, 50u)},  // not enlarged
      {svg, std::nullopt},
      {text, std::nullopt},
      {dir.path() / "missing.png", std::nullopt},
  };
  for (const auto& c : cases) {
    auto preview = offer_image_preview(c.path);
    ASSERT_EQ(preview.has_value(), c.size.has_value()) << c.path;
    if (!preview) continue;
    EXPECT_EQ(std::make_pair(preview->width, preview->height), *c.size) << c.path;
    EXPECT_LE(preview->bytes.size(), 65'536u);
    EXPECT_EQ(preview->bytes.substr(0, 2), "\xFF\xD8");  // a JPEG
  }
  const auto sizes = image_dimensions_of_files({dir.path() / "small.PNG", text});
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], (platform::image_file::PixelSize{100, 50}));
  EXPECT_EQ(sizes[1], std::nullopt);
  // The temporary folders went with the thumbnails.
  EXPECT_TRUE(fs::is_empty(temp));
  if (old_tmp) {
    ::setenv("TMPDIR", old_tmp->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(ReplaceFolder, PutsTheNewFolderInPlaceAndKeepsTheOldOneOnFailure) {
  testkit::TempDir dir{"orvane-replace-folder"};
  const fs::path target = dir.path() / "deep" / "er" / "plugin";
  const fs::path fresh = dir.path() / "fresh";
  fs::create_directories(fresh);
  ASSERT_TRUE(base::write_file_atomic(fresh / "a", "new").ok());
  // Onto a missing target: the parents are made.
  ASSERT_TRUE(replace_folder(fresh, target).ok());
  EXPECT_EQ(*base::read_file(target / "a"), "new");
  // Onto an existing target: nothing ".replaced-" is left behind.
  fs::create_directories(fresh);
  ASSERT_TRUE(base::write_file_atomic(fresh / "b", "newer").ok());
  ASSERT_TRUE(replace_folder(fresh, target).ok());
  EXPECT_TRUE(fs::exists(target / "b"));
  EXPECT_FALSE(fs::exists(target / "a"));
  EXPECT_FALSE(fs::exists(target.parent_path() / ".replaced-plugin"));
  // A new folder that is not there: the old one stays in place.
  EXPECT_FALSE(replace_folder(dir.path() / "gone", target).ok());
  EXPECT_TRUE(fs::exists(target / "b"));
  EXPECT_FALSE(fs::exists(target.parent_path() / ".replaced-plugin"));
}

}  // namespace
}  // namespace orvane::transfers
