#include "orvane/pixels/image.hpp"

#include <gif_lib.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace orvane::pixels {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() &&
         std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

Error decode_error(ImageFormat format, std::string_view why) {
  return Error("decoding " + std::string(image_format_name(format)) + ": " + std::string(why));
}

// Whether width × height RGBA pixels fit in `max_bytes` (the header's claim is checked before
// anything is allocated for it).
Status check_size(ImageFormat format, std::uint64_t width, std::uint64_t height,
                  std::size_t max_bytes) {
  if (width == 0 || height == 0) return decode_error(format, "the picture is empty");
  if (width > max_bytes / 4 / height) {
    return fail("the " + std::string(image_format_name(format)) + " picture is " +
                std::to_string(width) + "x" + std::to_string(height) + ", larger than allowed");
  }
  return {};
}

Result<RgbaPicture> decode_jpeg(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) return decode_error(ImageFormat::jpeg, "no decoder");
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                          &height, &subsampling, &colorspace) != 0) {
    return decode_error(ImageFormat::jpeg, tjGetErrorStr2(tj.get()));
  }
  ORVANE_TRY(check_size(ImageFormat::jpeg, static_cast<std::uint32_t>(width),
                        static_cast<std::uint32_t>(height), max_bytes));
  RgbaPicture out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  // A warning (a file cut short, a damaged stream) stops the decoder: nothing half-read is
  // handed on. Progressive files are held to a bounded number of scans.
  if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                    out.pixels.data(), width, 0, height, TJPF_RGBA,
                    TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    return decode_error(ImageFormat::jpeg, tjGetErrorStr2(tj.get()));
  }
  return out;
}

std::string_view webp_status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "damaged bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "suspended";
    case VP8_STATUS_USER_ABORT:
      return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file is cut short";
    default:
      return "unreadable";
  }
}

Result<RgbaPicture> decode_webp(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
  WebPBitstreamFeatures features;
  if (VP8StatusCode st = WebPGetFeatures(bytes.data(), bytes.size(), &features);
      st != VP8_STATUS_OK) {
    return decode_error(ImageFormat::webp, webp_status_text(st));
  }
  // For an animation these are the canvas's sides, which its decoder allocates.
  ORVANE_TRY(check_size(ImageFormat::webp, static_cast<std::uint32_t>(features.width),
                        static_cast<std::uint32_t>(features.height), max_bytes));
  RgbaPicture out;
  out.width = static_cast<std::uint32_t>(features.width);
  out.height = static_cast<std::uint32_t>(features.height);
  const std::size_t stride = std::size_t(out.width) * 4;
  out.pixels.resize(stride * out.height);
  if (!features.has_animation) {
    if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(),
                           static_cast<int>(stride)) == nullptr) {
      return decode_error(ImageFormat::webp, "damaged or cut-off picture data");
    }
    return out;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return decode_error(ImageFormat::webp, "no decoder");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> anim(
      WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
  if (!anim) return decode_error(ImageFormat::webp, "damaged or cut-off animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(anim.get(), &info) || info.canvas_width != out.width ||
      info.canvas_height != out.height) {
    return decode_error(ImageFormat::webp, "inconsistent animation canvas");
  }
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(anim.get(), &frame, &timestamp) || frame == nullptr) {
    return decode_error(ImageFormat::webp, "damaged or cut-off animation frame");
  }
  std::memcpy(out.pixels.data(), frame, out.pixels.size());
  return out;
}

struct GifSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int read_gif_bytes(GifFileType* gif, GifByteType* buf, int len) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  if (len <= 0) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(len), src->bytes.size() - src->at);
  std::memcpy(buf, src->bytes.data() + src->at, n);
  src->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

Result<RgbaPicture> decode_gif(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
  GifSource src{bytes};
  int err = D_GIF_SUCCEEDED;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, read_gif_bytes, &err));
  if (!gif) return decode_error(ImageFormat::gif, GifErrorString(err));
  auto gif_error = [&] {
    const char* text = GifErrorString(gif->Error);
    return decode_error(ImageFormat::gif, text != nullptr ? text : "unreadable");
  };
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return gif_error();
    if (type == TERMINATE_RECORD_TYPE)
      return decode_error(ImageFormat::gif, "no picture in the file");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) return gif_error();
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) return gif_error();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    // The first frame, laid on a transparent canvas of the logical screen's size (the
    // frame's own extent when the screen states none).
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return gif_error();
    const GifImageDesc desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr)
      return decode_error(ImageFormat::gif, "no colour table");
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0)
      return decode_error(ImageFormat::gif, "the frame is empty");
    std::uint64_t width = static_cast<std::uint64_t>(gif->SWidth);
    std::uint64_t height = static_cast<std::uint64_t>(gif->SHeight);
    if (width == 0 || height == 0) {
      width = static_cast<std::uint64_t>(desc.Left) + static_cast<std::uint64_t>(desc.Width);
      height = static_cast<std::uint64_t>(desc.Top) + static_cast<std::uint64_t>(desc.Height);
    }
    ORVANE_TRY(check_size(ImageFormat::gif, width, height, max_bytes));
    RgbaPicture out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.pixels.assign(std::size_t(out.width) * out.height * 4, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    auto put_row = [&](int row) {
      const std::uint64_t y =
          static_cast<std::uint64_t>(desc.Top) + static_cast<std::uint64_t>(row);
      if (y >= height) return;
      std::uint8_t* dst = out.pixels.data() + y * out.width * 4;
      for (int x = 0; x < desc.Width; ++x) {
        const std::uint64_t cx =
            static_cast<std::uint64_t>(desc.Left) + static_cast<std::uint64_t>(x);
        if (cx >= width) break;
        const int index = line[static_cast<std::size_t>(x)];
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        std::uint8_t* px = dst + cx * 4;
        px[0] = c.Red;
        px[1] = c.Green;
        px[2] = c.Blue;
        px[3] = 255;
      }
    };
    if (desc.Interlace) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kStart[pass]; row < desc.Height; row += kStep[pass]) {
          if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) return gif_error();
          put_row(row);
        }
      }
    } else {
      for (int row = 0; row < desc.Height; ++row) {
        if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) return gif_error();
        put_row(row);
      }
    }
    return out;
  }
}

}  // namespace

std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return ImageFormat::jpeg;
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::webp;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::gif;
  return std::nullopt;
}

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "PNG";
    case ImageFormat::jpeg:
      return "JPEG";
    case ImageFormat::webp:
      return "WebP";
    case ImageFormat::gif:
      return "GIF";
  }
  return "picture";
}

Result<RgbaPicture> decode_image(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
  const auto format = sniff_image_format(bytes);
  if (!format) return fail("not a PNG, JPEG, WebP or GIF picture");
  switch (*format) {
    case ImageFormat::png: {
      // The header chunk comes first: its sides are checked before the decoder runs.
      if (bytes.size() >= 24 && starts_with(bytes, "IHDR", 12)) {
        auto be32 = [&](std::size_t at) {
          return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
                 std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
        };
        ORVANE_TRY(check_size(ImageFormat::png, be32(16), be32(20), max_bytes));
      }
      if (auto png = decode_png(bytes, max_bytes)) return std::move(*png);
      return decode_error(ImageFormat::png, "damaged or cut-off picture data");
    }
    case ImageFormat::jpeg:
      return decode_jpeg(bytes, max_bytes);
    case ImageFormat::webp:
      return decode_webp(bytes, max_bytes);
    case ImageFormat::gif:
      return decode_gif(bytes, max_bytes);
  }
  return fail("not a PNG, JPEG, WebP or GIF picture");
}

}  // namespace orvane::pixels
