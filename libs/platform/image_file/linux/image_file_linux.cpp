#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <lcms2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "orvane/base/fs.hpp"
#include "platform/image_file/image_file.hpp"

namespace orvane::platform::image_file {
namespace {

constexpr int kJpegQuality = 90;

struct PixbufRef {
  GdkPixbuf* p = nullptr;
  explicit PixbufRef(GdkPixbuf* pixbuf = nullptr) : p(pixbuf) {}
  PixbufRef(const PixbufRef&) = delete;
  PixbufRef& operator=(const PixbufRef&) = delete;
  ~PixbufRef() {
    if (p != nullptr) g_object_unref(p);
  }
};

std::string error_text(GError* e) {
  std::string out = e != nullptr && e->message != nullptr ? e->message : "unknown error";
  if (e != nullptr) g_error_free(e);
  return out;
}

// Colours converted from the picture's own profile to sRGB; nothing without a profile.
// `rgb` holds `count` pixels of `channels` bytes, colour first.
bool to_srgb(GdkPixbuf* pixbuf, std::vector<unsigned char>& rgb, std::size_t count, int channels) {
  const gchar* icc = gdk_pixbuf_get_option(pixbuf, "icc-profile");
  if (icc == nullptr) return true;
  gsize length = 0;
  guchar* bytes = g_base64_decode(icc, &length);
  cmsHPROFILE from = bytes != nullptr
                         ? cmsOpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(length))
                         : nullptr;
  g_free(bytes);
  if (from == nullptr) return false;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  const cmsUInt32Number format = channels == 4 ? TYPE_RGBA_8 : TYPE_RGB_8;
  cmsHTRANSFORM t =
      cmsGetColorSpace(from) == cmsSigRgbData
          ? cmsCreateTransform(from, format, srgb, format, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA)
          : nullptr;
  if (t != nullptr) {
    cmsDoTransform(t, rgb.data(), rgb.data(), static_cast<cmsUInt32Number>(count));
    cmsDeleteTransform(t);
  }
  cmsCloseProfile(srgb);
  cmsCloseProfile(from);
  return t != nullptr;
}

}  // namespace

Result<PixelSize> image_file_dimensions(const std::filesystem::path& path) {
  gint w = 0, h = 0;
  if (gdk_pixbuf_get_file_info(path.c_str(), &w, &h) == nullptr || w <= 0 || h <= 0) {
    return fail(path.string() + " is not a picture this system can read");
  }
  return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

PixelSize fitted_size(PixelSize size, std::uint32_t edge) {
  const double longest = std::max(size.width, size.height);
  if (longest <= 0) return size;
  const double s = static_cast<double>(edge) / longest;
  if (s >= 1) return size;
  auto side = [s](std::uint32_t v) {
    const double r = std::clamp(std::round(v * s), 0.0, 4294967295.0);
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(r));
  };
  return {side(size.width), side(size.height)};
}

Status transcode_image_file(const std::filesystem::path& source,
                            const std::filesystem::path& target, std::uint32_t edge) {
  auto refused = [&](const std::string& why) {
    return fail(source.string() + " could not be converted (" + why + ")");
  };
  GError* err = nullptr;
  PixbufRef stored(gdk_pixbuf_new_from_file(source.c_str(), &err));
  if (stored.p == nullptr) return refused(error_text(err));
  // Upright first: the longer side stays the longer side.
  PixbufRef upright(gdk_pixbuf_apply_embedded_orientation(stored.p));
  if (upright.p == nullptr) return refused("the picture could not be turned upright");
  const PixelSize have{static_cast<std::uint32_t>(gdk_pixbuf_get_width(upright.p)),
                       static_cast<std::uint32_t>(gdk_pixbuf_get_height(upright.p))};
  const PixelSize want = fitted_size(have, edge);
  PixbufRef scaled(want == have ? GDK_PIXBUF(g_object_ref(upright.p))
                                : gdk_pixbuf_scale_simple(upright.p, static_cast<int>(want.width),
                                                          static_cast<int>(want.height),
                                                          GDK_INTERP_BILINEAR));
  if (scaled.p == nullptr) return refused("the picture could not be scaled");
  if (gdk_pixbuf_get_colorspace(scaled.p) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(scaled.p) != 8) {
    return refused("unsupported pixel layout");
  }

  const int width = gdk_pixbuf_get_width(scaled.p);
  const int height = gdk_pixbuf_get_height(scaled.p);
  const int channels = gdk_pixbuf_get_n_channels(scaled.p);
  const int stride = gdk_pixbuf_get_rowstride(scaled.p);
  const guchar* pixels = gdk_pixbuf_read_pixels(scaled.p);
  const std::size_t count = static_cast<std::size_t>(width) * height;
  std::vector<unsigned char> buf(count * channels);
  for (int y = 0; y < height; ++y) {
    std::copy_n(pixels + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(width) * channels,
                buf.data() + static_cast<std::size_t>(y) * width * channels);
  }
  (void)to_srgb(stored.p, buf, count, channels);
  // The alpha multiplied in, then dropped.
  std::vector<unsigned char> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* px = buf.data() + i * channels;
    const unsigned a = channels == 4 ? px[3] : 255;
    for (int c = 0; c < 3; ++c)
      rgb[i * 3 + c] = static_cast<unsigned char>((px[c] * a + 127) / 255);
  }

  auto encoded = encode_rgb_jpeg(rgb, static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height), kJpegQuality);
  if (!encoded.ok()) return refused(encoded.error_text());
  const std::string& bytes = *encoded;

  if (auto st = base::write_file_atomically(target, bytes); !st.ok()) {
    return st.error().context("writing " + target.string());
  }
  return {};
}

Result<std::string> encode_rgb_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                    std::uint32_t height, int quality) {
  if (width == 0 || height == 0 || rgb.size() < std::size_t(width) * height * 3)
    return fail("the picture has fewer bytes than its size needs");
  tjhandle tj = tjInitCompress();
  if (tj == nullptr) return fail("no JPEG encoder");
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  const int rc = tjCompress2(tj, rgb.data(), static_cast<int>(width), static_cast<int>(width) * 3,
                             static_cast<int>(height), TJPF_RGB, &jpeg, &jpeg_size, TJSAMP_420,
                             quality, TJFLAG_ACCURATEDCT);
  std::string bytes;
  std::string why;
  if (rc == 0) {
    bytes.assign(reinterpret_cast<const char*>(jpeg), jpeg_size);
  } else {
    why = tjGetErrorStr2(tj);
  }
  if (jpeg != nullptr) tjFree(jpeg);
  tjDestroy(tj);
  if (rc != 0) return fail(why);
  return bytes;
}

namespace {
struct SizeCheck {
  std::uint32_t max_side = 0;
  bool too_large = false;
  int width = 0, height = 0;
};
void check_size(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  if (width < 1 || height < 1 || std::uint32_t(width) > check->max_side ||
      std::uint32_t(height) > check->max_side) {
    check->too_large = true;
    // A size of 0 makes the loader stop without decoding the pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}
}  // namespace

Result<DecodedPicture> decode_picture_bytes(std::span<const std::uint8_t> bytes,
                                            std::uint32_t max_side) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  SizeCheck check{max_side};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(check_size), &check);
  GError* error = nullptr;
  bool wrote = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  std::string write_error = wrote ? "" : error_text(error);  // frees the error
  error = nullptr;
  bool closed = gdk_pixbuf_loader_close(loader, &error);
  std::string close_error = closed ? "" : error_text(error);
  error = nullptr;
  auto fail_with = [&](std::string text) {
    g_object_unref(loader);
    return Result<DecodedPicture>(fail(ErrorKind::invalid_input, std::move(text)));
  };
  if (check.too_large)
    return fail_with("the picture is " + std::to_string(check.width) + "x" +
                     std::to_string(check.height) + ", larger than " + std::to_string(max_side) +
                     " a side");
  if (!wrote) return fail_with(write_error);
  if (!closed) return fail_with(close_error);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) return fail_with("the picture did not decode");
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3)
    return fail_with("the picture is not in 8-bit colour");
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  DecodedPicture out;
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  out.rgba.resize(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const guchar* row = px + std::size_t(y) * stride;
    std::uint8_t* dst = out.rgba.data() + std::size_t(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      dst[x * 4 + 0] = row[x * channels + 0];
      dst[x * 4 + 1] = row[x * channels + 1];
      dst[x * 4 + 2] = row[x * channels + 2];
      dst[x * 4 + 3] = alpha ? row[x * channels + 3] : 255;
    }
  }
  g_object_unref(loader);
  return out;
}

}  // namespace orvane::platform::image_file
