// The framing picture library over fixture pictures and backgrounds: names, removal,
// listing with previews, the system's wallpapers and the desktop copy.
#include "framing_pictures/library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/desktop_picture/desktop_picture.hpp"
#include "platform/image_file/image_file.hpp"

namespace orvane::framing {
namespace {

namespace fs = std::filesystem;
using platform::image_file::PixelSize;

std::string png_bytes(std::uint32_t w, std::uint32_t h, std::uint8_t shade = 90) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, shade);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return *pixels::encode_png(rgba, w, h);
}

// Noise does not compress: a PNG of about w × h × 3 bytes.
std::string noisy_png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  std::mt19937 gen(7);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = (i % 4 == 3) ? 255 : gen() & 0xff;
  return *pixels::encode_png(rgba, w, h, pixels::EncodeEffort::fast);
}

std::string jpeg_bytes(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3, 120);
  return *platform::image_file::encode_rgb_jpeg(rgb, w, h, 80);
}

// A 24-bit BMP of one grey; with `header_only` its first 54 bytes and no pixels.
std::string bmp_bytes(std::uint32_t w, std::uint32_t h, bool header_only = false) {
  const std::uint32_t row = (w * 3 + 3) & ~3u;
  const std::uint32_t size = 54 + row * h;
  std::string b(header_only ? 54 : size, '\0');
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  u32(2, size);
  u32(10, 54);
  u32(14, 40);
  u32(18, w);
  u32(22, h);
  b[26] = 1;
  b[28] = 24;
  u32(34, row * h);
  for (std::size_t i = 54; i < b.size(); ++i) b[i] = static_cast<char>(0x80);
  return b;
}

// The first bytes of a PNG that claims `w` × `h` pixels and holds none.
std::string huge_png_header(std::uint32_t w, std::uint32_t h) {
  auto crc = [](std::string_view data) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char ch : data) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  auto be = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const std::string ihdr = "IHDR" + be(w) + be(h) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc(ihdr));
}

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  auto bytes = base::read_file(path);
  return bytes.ok() ? *bytes : "";
}

PixelSize size_of(const fs::path& path) {
  auto s = platform::image_file::image_file_dimensions(path);
  return s.ok() ? *s : PixelSize{};
}

void set_mtime(const fs::path& path, int seconds_ago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

template <class T>
std::string error_of(const Result<T>& r) {
  return r.ok() ? "" : r.error().text();
}
std::string error_of(const Status& s) {
  return s.ok() ? "" : s.error().text();
}

TEST(FramingPictures, NamesBecomeSlugsWithAFreeNumber) {
  testkit::TempDir dir("orvane-framing");
  const fs::path folder = dir.path() / "data" / "framing";
  struct Case {
    std::string name, id, error;
  } cases[] = {
      {"My Beach!.JPEG", "My-Beach.jpg", ""},
      {"My Beach!.JPEG", "My-Beach-2.jpg", ""},
      {"My Beach!.JPEG", "My-Beach-3.jpg", ""},
      {"!!!.png", "picture.png", ""},
      {"photo.jpeg", "photo.jpg", ""},
      {"Straße café_1.webp", "Straße-café_1.webp", ""},
      {"anim.GIF", "anim.gif", ""},
      {"../../escape.png", "escape.png", ""},
      {"notes.txt", "", "notes.txt is not a picture we can draw"},
      {"png", "", "png is not a picture we can draw"},
      {"archive.png.zip", "", "archive.png.zip is not a picture we can draw"},
  };
  for (const auto& c : cases) {
    auto stored = add_framing_picture(folder, c.name, "not a picture");
    EXPECT_EQ(error_of(stored), c.error) << c.name;
    if (!stored.ok()) continue;
    EXPECT_EQ(stored->id, c.id);
    EXPECT_EQ(stored->path, (folder / c.id).string());
    EXPECT_EQ(read(folder / c.id), "not a picture");  // stored as given
    EXPECT_FALSE(stored->thumb.has_value());          // no preview of what does not decode
  }
  EXPECT_FALSE(fs::exists(dir.path() / "data" / "escape.png"));
  const std::string over(kPictureFileLimit + 1, 'x');
  EXPECT_EQ(error_of(add_framing_picture(folder, "big.png", over)),
            "big.png is larger than 67108864 bytes");
}

TEST(FramingPictures, OnlyPlainIdsAreRemoved) {
  testkit::TempDir dir("orvane-framing");
  const fs::path folder = dir.path() / "framing";
  auto kept = add_framing_picture(folder, "keep.png", png_bytes(40, 30));
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(kept->thumb);
  put(dir.path() / "x.png", "outside");
  for (std::string id : {"../x.png", "a/b.png", "a..b.png", "..", "", "..\\x.png", "sub\\x.png"}) {
    EXPECT_EQ(error_of(remove_framing_picture(folder, id)),
              id + " is not a picture in the library");
  }
  EXPECT_TRUE(fs::exists(dir.path() / "x.png"));
  EXPECT_EQ(error_of(remove_framing_picture(folder, "missing.png")), "");
  EXPECT_EQ(error_of(remove_framing_picture(folder, "keep.png")), "");
  EXPECT_FALSE(fs::exists(folder / "keep.png"));
  EXPECT_TRUE(fs::exists(*kept->thumb));  // the preview stays
}

TEST(FramingPictures, TheListIsNewestFirstWithPreviewsAndVersions) {
  testkit::TempDir dir("orvane-framing");
  const fs::path folder = dir.path() / "framing";
  EXPECT_TRUE(list_framing_pictures(folder).empty());
  ASSERT_TRUE(add_framing_picture(folder, "wide.png", png_bytes(800, 400)).ok());
  ASSERT_TRUE(add_framing_picture(folder, "small.png", png_bytes(100, 50)).ok());
  ASSERT_TRUE(add_framing_picture(folder, "broken.png", "garbage").ok());
  set_mtime(folder / "wide.png", 30);
  set_mtime(folder / "small.png", 20);
  set_mtime(folder / "broken.png", 10);
  fs::create_directories(folder / "a-folder");
  ::mkfifo((folder / "pipe.png").c_str(), 0600);
  auto list = list_framing_pictures(folder);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "broken.png");
  EXPECT_EQ(list[1].id, "small.png");
  EXPECT_EQ(list[2].id, "wide.png");
  EXPECT_FALSE(list[0].thumb);
  ASSERT_TRUE(list[1].thumb && list[2].thumb);
  EXPECT_EQ(size_of(*list[2].thumb), (PixelSize{320, 160}));
  EXPECT_EQ(size_of(*list[1].thumb), (PixelSize{100, 50}));  // never enlarged
  EXPECT_EQ(fs::path(*list[2].thumb).parent_path(), folder / ".previews");
  EXPECT_TRUE(fs::path(*list[2].thumb).filename().string().starts_with("wide-png-"));
  EXPECT_EQ(list[2].label, "wide");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "wide.png").c_str(), &st), 0);
  EXPECT_EQ(list[2].version, std::to_string(st.st_size) + "-" + std::to_string(st.st_mtim.tv_sec));

  // A preview is reused while it is not older than its picture, and remade after.
  const auto made = fs::last_write_time(*list[2].thumb);
  (void)list_framing_pictures(folder);
  EXPECT_EQ(fs::last_write_time(*list[2].thumb), made);
  put(folder / "wide.png", png_bytes(300, 600));
  auto again = list_framing_pictures(folder);
  EXPECT_EQ(again[0].id, "wide.png");
  EXPECT_EQ(size_of(*again[0].thumb), (PixelSize{160, 320}));
}

TEST(FramingPictures, PreviewNamesAndExtensions) {
  EXPECT_EQ(picture_extension("a.PNG"), "png");
  EXPECT_EQ(picture_extension("a.JpEg"), "jpg");
  EXPECT_EQ(picture_extension("a.webp"), "webp");
  EXPECT_FALSE(picture_extension("a.bmp"));
  EXPECT_FALSE(picture_extension(".png"));
  const std::string name = preview_name("/tmp/Été à la plage.png");
  EXPECT_TRUE(name.starts_with("Été-à-la-plage-png-")) << name;
  EXPECT_TRUE(name.ends_with(".jpg"));
  EXPECT_GE(name.size(), std::string("Été-à-la-plage-png-").size() + 8 + 4);
  EXPECT_NE(preview_name("/a/x.png"), preview_name("/b/x.png"));
}

// Backgrounds in two data folders of XDG_DATA_DIRS.
struct Backgrounds {
  testkit::TempDir dir{"orvane-framing"};
  testkit::EnvScope env;
  fs::path first = dir.path() / "share1" / "backgrounds";
  fs::path second = dir.path() / "share2" / "backgrounds";
  fs::path folder = dir.path() / "data" / "framing";
  Backgrounds() {
    // The third holds only the system's MIME database, which picture decoding needs.
    fs::create_directories(dir.path() / "share3");
    fs::create_directory_symlink("/usr/share/mime", dir.path() / "share3" / "mime");
    env.set("XDG_DATA_DIRS", (dir.path() / "share1").string() + ":" +
                                 (dir.path() / "share2").string() +
                                 ":relative/ignored:" + (dir.path() / "share3").string());
    put(first / "zebra.png", png_bytes(1920, 1080));
    put(first / "gnome" / "deep" / "Alpha.jpg", jpeg_bytes(1280, 1024));
    put(first / "gnome" / "laptop.png", png_bytes(1366, 768));
    put(first / "gnome" / "tall-1000.png", png_bytes(1920, 1000));
    put(first / ".hidden.png", png_bytes(1920, 1080));
    put(first / "readme.txt", "text");
    put(second / "old" / "Beta.bmp", bmp_bytes(1100, 1100));
    put(second / "huge.png", huge_png_header(30000, 30000));
    put(second / "huge.bmp", bmp_bytes(30000, 30000, true));
    put(second / "broken.jpg", "not a jpeg");
    fs::create_directory_symlink("/dev", second / "dev-link");
    fs::create_symlink("/dev/zero", second / "zero.png");
    ::mkfifo((second / "fifo.png").c_str(), 0600);
  }
};

TEST(FramingPictures, WallpapersComeFromTheBackgroundsFolders) {
  Backgrounds b;
  const auto all = system_wallpapers();
  std::vector<std::string> names;
  for (const auto& p : all) names.push_back(fs::relative(p, b.dir.path()).string());
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "share1/backgrounds/.hidden.png", "share1/backgrounds/zebra.png",
                "share1/backgrounds/gnome/laptop.png", "share1/backgrounds/gnome/tall-1000.png",
                "share1/backgrounds/gnome/deep/Alpha.jpg", "share2/backgrounds/broken.jpg",
                "share2/backgrounds/huge.bmp", "share2/backgrounds/huge.png",
                "share2/backgrounds/old/Beta.bmp"}));

  // Big enough, with a preview, by label in lower case; FIFOs, devices, a 30000 × 30000
  // header and a broken file are left out without blocking.
  const auto offered = list_framing_wallpapers(b.folder);
  std::vector<std::string> labels;
  for (const auto& w : offered) labels.push_back(w.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Alpha", "Beta", "zebra"}));
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[2].id, (b.first / "zebra.png").string());
  EXPECT_EQ(size_of(offered[2].thumb), (PixelSize{320, 180}));
  EXPECT_EQ(
      write_wallpaper_entry(offered[2]),
      R"({"id":")" + offered[2].id + R"(","label":"zebra","thumb":")" + offered[2].thumb + R"("})");
}

TEST(FramingPictures, AddingAWallpaperCopiesOrConverts) {
  Backgrounds b;
  // Not offered for its size, but one of the system's: copied as it is.
  auto laptop = add_framing_wallpaper(b.folder, (b.first / "gnome" / "laptop.png").string());
  ASSERT_TRUE(laptop.ok()) << error_of(laptop);
  EXPECT_EQ(laptop->id, "laptop.png");
  EXPECT_EQ(read(b.folder / "laptop.png"), read(b.first / "gnome" / "laptop.png"));
  // A BMP is stored as a JPEG.
  auto beta = add_framing_wallpaper(b.folder, (b.second / "old" / "Beta.bmp").string());
  ASSERT_TRUE(beta.ok()) << error_of(beta);
  EXPECT_EQ(beta->id, "Beta.jpg");
  EXPECT_EQ(size_of(b.folder / "Beta.jpg"), (PixelSize{1100, 1100}));
  // 8 MiB or more: re-encoded, at most 3840 a side; no scratch file stays.
  put(b.first / "noise.png", noisy_png(4000, 2100));
  ASSERT_GE(fs::file_size(b.first / "noise.png"), kStorableLimit);
  auto noise = add_framing_wallpaper(b.folder, (b.first / "noise.png").string());
  ASSERT_TRUE(noise.ok()) << error_of(noise);
  EXPECT_EQ(noise->id, "noise.jpg");
  EXPECT_EQ(size_of(b.folder / "noise.jpg"), (PixelSize{3840, 2016}));
  for (const auto& e : fs::directory_iterator(b.folder / ".previews")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("converting")) << e.path();
  }
  struct Case {
    std::string id, error;
  } refused[] = {
      {(b.dir.path() / "elsewhere.png").string(), " is not one of the pictures the system offers"},
      {(b.first / ".." / "backgrounds" / "zebra.png").string(),
       " is not one of the pictures the system offers"},
      {"zebra.png", " is not one of the pictures the system offers"},
      {(b.second / "huge.bmp").string(), ""},
  };
  for (const auto& c : refused) {
    auto r = add_framing_wallpaper(b.folder, c.id);
    ASSERT_FALSE(r.ok()) << c.id;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(r), c.id + c.error);
    }
  }
  // A conversion never decodes a picture whose header is too large.
  EXPECT_TRUE(error_of(add_framing_wallpaper(b.folder, (b.second / "huge.bmp").string()))
                  .ends_with("is 30000x30000, too large to draw)"));
  // A storable one is copied without being decoded, and gets no preview.
  auto huge = add_framing_wallpaper(b.folder, (b.second / "huge.png").string());
  ASSERT_TRUE(huge.ok());
  EXPECT_FALSE(huge->thumb);
}

TEST(FramingPictures, TheDesktopCopyFollowsItsSource) {
  testkit::TempDir dir("orvane-framing");
  const fs::path folder = dir.path() / "framing";
  platform::MemoryDesktopPicture desktop;
  // Nothing on the desktop: none.
  auto none = read_desktop_picture(folder, desktop);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  // The settings' file, copied once while it does not change.
  put(dir.path() / "wall.png", png_bytes(64, 48, 10));
  set_mtime(dir.path() / "wall.png", 60);
  desktop.set_file(dir.path() / "wall.png");
  auto first = read_desktop_picture(folder, desktop);
  ASSERT_TRUE(first.ok() && *first) << error_of(first);
  EXPECT_EQ((*first)->id, "desktop.png");
  EXPECT_EQ(read(folder / "desktop.png"), read(dir.path() / "wall.png"));
  const auto written = fs::last_write_time(folder / "desktop.png");
  auto second = read_desktop_picture(folder, desktop);
  ASSERT_TRUE(second.ok() && *second);
  EXPECT_EQ((*second)->version, (*first)->version);
  EXPECT_EQ(fs::last_write_time(folder / "desktop.png"), written);
  // A newer wallpaper file replaces the copy.
  put(dir.path() / "wall.png", png_bytes(64, 48, 200));
  ASSERT_TRUE(read_desktop_picture(folder, desktop).ok());
  EXPECT_EQ(read(folder / "desktop.png"), read(dir.path() / "wall.png"));
  // A switch to another, older PNG of another size is not missed.
  put(dir.path() / "older.png", png_bytes(32, 20, 90));
  set_mtime(dir.path() / "older.png", 3600);
  desktop.set_file(dir.path() / "older.png");
  ASSERT_TRUE(read_desktop_picture(folder, desktop).ok());
  EXPECT_EQ(read(folder / "desktop.png"), read(dir.path() / "older.png"));
  // A switch to a JPEG deletes the PNG copy.
  put(dir.path() / "wall.jpg", jpeg_bytes(64, 48));
  desktop.set_file(dir.path() / "wall.jpg");
  auto jpeg = read_desktop_picture(folder, desktop);
  ASSERT_TRUE(jpeg.ok() && *jpeg);
  EXPECT_EQ((*jpeg)->id, "desktop.jpg");
  EXPECT_FALSE(fs::exists(folder / "desktop.png"));
  // Listed like any picture.
  EXPECT_EQ(list_framing_pictures(folder).at(0).id, "desktop.jpg");

  // A file that is not a regular one (a FIFO) is passed over for the root's picture.
  ::mkfifo((dir.path() / "fifo.png").c_str(), 0600);
  desktop.set_file(dir.path() / "fifo.png");
  platform::DesktopPixels px{4, 2, std::vector<std::uint8_t>(32, 255)};
  desktop.set_pixels(px);
  auto root = read_desktop_picture(folder, desktop);
  ASSERT_TRUE(root.ok() && *root) << error_of(root);
  EXPECT_EQ((*root)->id, "desktop.png");
  EXPECT_FALSE(fs::exists(folder / "desktop.jpg"));
  const auto root_written = fs::last_write_time(folder / "desktop.png");
  set_mtime(folder / "desktop.png", 100);
  const auto aged = fs::last_write_time(folder / "desktop.png");
  ASSERT_TRUE(read_desktop_picture(folder, desktop).ok());
  EXPECT_EQ(fs::last_write_time(folder / "desktop.png"), aged);  // same pixels: kept
  px.rgba[0] = 0;
  desktop.set_pixels(px);
  ASSERT_TRUE(read_desktop_picture(folder, desktop).ok());
  auto decoded = testkit::read_png_file(folder / "desktop.png");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixels[0], 0);
  (void)root_written;
}

}  // namespace
}  // namespace orvane::framing
