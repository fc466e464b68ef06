// The desktop picture on Linux: GSettings for the file, the X server for the root pixmap.
#include "platform/desktop_picture/desktop_picture.hpp"

#include <gio/gio.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <string>

#include "platform/screen/linux/x11_connection.hpp"
#include "platform/screen/linux/x11_resources.hpp"

namespace orvane::platform {

namespace {

constexpr const char* kBackgroundSchema = "org.gnome.desktop.background";

// The channel of `pixel` under `mask`, brought to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long v = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  const unsigned long top = (1ul << bits) - 1;
  return static_cast<std::uint8_t>((v * 255 + top / 2) / top);
}

class SystemDesktopPicture final : public DesktopPicture {
 public:
  std::optional<std::filesystem::path> picture_file() override {
    // A missing schema would end the process inside g_settings_new: ask first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kBackgroundSchema, TRUE);
    if (schema == nullptr) return std::nullopt;
    const bool has_key = g_settings_schema_has_key(schema, "picture-uri");
    GSettings* settings = has_key ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
    g_settings_schema_unref(schema);
    if (settings == nullptr) return std::nullopt;
    gchar* uri = g_settings_get_string(settings, "picture-uri");
    g_object_unref(settings);
    std::optional<std::filesystem::path> out;
    if (uri != nullptr && *uri != '\0') {
      if (gchar* file = g_filename_from_uri(uri, nullptr, nullptr)) {
        out = std::filesystem::path(file);
        g_free(file);
      } else if (uri[0] == '/') {
        out = std::filesystem::path(uri);
      }
    }
    g_free(uri);
    return out;
  }

  Result<std::optional<DesktopPixels>> root_pixels(std::uint64_t max_pixels) override {
    auto conn = x11::Connection::open();
    if (!conn) return std::optional<DesktopPixels>();
    Display* dpy = conn->dpy();
    std::optional<std::vector<unsigned long>> id =
        conn->long_property(conn->root(), conn->atom("_XROOTPMAP_ID"));
    if (!id || id->empty() || id->front() == 0) {
      id = conn->long_property(conn->root(), conn->atom("ESETROOT_PMAP_ID"));
    }
    if (!id || id->empty() || id->front() == 0) return std::optional<DesktopPixels>();
    const Pixmap pixmap = static_cast<Pixmap>(id->front());
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // A setter that went away may leave the id of a pixmap that is gone.
    if (!XGetGeometry(dpy, pixmap, &root, &x, &y, &w, &h, &border, &depth) ||
        conn->sync_errors() != 0 || w == 0 || h == 0) {
      return std::optional<DesktopPixels>();
    }
    if (std::uint64_t(w) * h > max_pixels) {
      return fail("the desktop picture is " + std::to_string(w) + "x" + std::to_string(h) +
                  ", larger than " + std::to_string(max_pixels) + " pixels");
    }
    x11::Image image(XGetImage(dpy, pixmap, 0, 0, w, h, AllPlanes, ZPixmap));
    if (conn->sync_errors() != 0 || !image) {
      return fail("the desktop picture could not be read from the X server");
    }
    // Masks of the pixmap's depth: the default visual's for the screen's depth.
    unsigned long rm = image->red_mask, gm = image->green_mask, bm = image->blue_mask;
    if (rm == 0 && gm == 0 && bm == 0) {
      Visual* v = DefaultVisual(dpy, conn->screen());
      rm = v->red_mask;
      gm = v->green_mask;
      bm = v->blue_mask;
    }
    DesktopPixels out;
    out.width = w;
    out.height = h;
    out.rgba.resize(std::size_t(w) * h * 4);
    for (unsigned row = 0; row < h; ++row) {
      std::uint8_t* dst = out.rgba.data() + std::size_t(row) * w * 4;
      for (unsigned col = 0; col < w; ++col) {
        const unsigned long px = XGetPixel(image.get(), int(col), int(row));
        dst[col * 4 + 0] = channel(px, rm);
        dst[col * 4 + 1] = channel(px, gm);
        dst[col * 4 + 2] = channel(px, bm);
        dst[col * 4 + 3] = 255;
      }
    }
    return std::optional<DesktopPixels>(std::move(out));
  }
};

}  // namespace

std::shared_ptr<DesktopPicture> system_desktop_picture() {
  return std::make_shared<SystemDesktopPicture>();
}

}  // namespace orvane::platform
