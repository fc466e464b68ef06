// The picture a background setter leaves on the root window (_XROOTPMAP_ID), read from the
// test display and kept as the library's desktop.png, rewritten when it changes.
#include <gtest/gtest.h>

#include "framing_pictures/library.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/desktop_picture/desktop_picture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvane::framing {
namespace {

namespace fs = std::filesystem;

// The root's picture without the desktop settings, whatever this machine's say.
class RootOnly final : public platform::DesktopPicture {
 public:
  std::optional<fs::path> picture_file() override { return std::nullopt; }
  Result<std::optional<platform::DesktopPixels>> root_pixels(std::uint64_t max) override {
    return system_->root_pixels(max);
  }

 private:
  std::shared_ptr<platform::DesktopPicture> system_ = platform::system_desktop_picture();
};

// A pixmap of one colour on the root, named by `property`, as a setter leaves it.
struct RootPixmap {
  Display* dpy = XOpenDisplay(nullptr);
  Pixmap pixmap = 0;
  Atom property = 0;
  RootPixmap(const char* name, unsigned w, unsigned h) {
    if (dpy == nullptr) return;
    const ::Window root = DefaultRootWindow(dpy);
    pixmap = XCreatePixmap(dpy, root, w, h, DefaultDepth(dpy, DefaultScreen(dpy)));
    property = XInternAtom(dpy, name, False);
    XChangeProperty(dpy, root, property, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pixmap), 1);
  }
  void fill(unsigned long rgb, unsigned w, unsigned h) {
    GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    XSetForeground(dpy, gc, rgb);
    XFillRectangle(dpy, pixmap, gc, 0, 0, w, h);
    XFreeGC(dpy, gc);
    XSync(dpy, False);
  }
  ~RootPixmap() {
    if (dpy == nullptr) return;
    XDeleteProperty(dpy, DefaultRootWindow(dpy), property);
    if (pixmap != 0) XFreePixmap(dpy, pixmap);
    XCloseDisplay(dpy);
  }
};

TEST(DesktopRoot, TheRootPixmapIsKeptAsDesktopPng) {
  for (const char* property : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    testkit::TempDir dir("orvane-desktop-root");
    const fs::path folder = dir.path() / "framing";
    RootOnly desktop;
    {
      auto none = read_desktop_picture(folder, desktop);
      ASSERT_TRUE(none.ok());
      EXPECT_FALSE(*none) << property;
    }
    RootPixmap root(property, 64, 40);
    ASSERT_NE(root.dpy, nullptr) << "no display";
    root.fill(0x2060c0, 64, 40);
    auto copy = read_desktop_picture(folder, desktop);
    ASSERT_TRUE(copy.ok()) << copy.error().text();
    ASSERT_TRUE(*copy) << property;
    EXPECT_EQ((*copy)->id, "desktop.png");
    auto first = testkit::read_png_file(folder / "desktop.png");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 64u);
    EXPECT_EQ(first->height, 40u);
    EXPECT_EQ((std::vector<std::uint8_t>(first->pixels.begin(), first->pixels.begin() + 4)),
              (std::vector<std::uint8_t>{0x20, 0x60, 0xc0, 0xff}));

    // Unchanged: the copy stays as it was written.
    fs::last_write_time(folder / "desktop.png",
                        fs::file_time_type::clock::now() - std::chrono::seconds(100));
    const auto aged = fs::last_write_time(folder / "desktop.png");
    ASSERT_TRUE(read_desktop_picture(folder, desktop).ok());
    EXPECT_EQ(fs::last_write_time(folder / "desktop.png"), aged);

    // Changed: redone.
    root.fill(0xc04020, 64, 40);
    ASSERT_TRUE(read_desktop_picture(folder, desktop).ok());
    auto second = testkit::read_png_file(folder / "desktop.png");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pixels[0], 0xc0);
    EXPECT_EQ(second->pixels[2], 0x20);
  }
}

}  // namespace
}  // namespace orvane::framing
