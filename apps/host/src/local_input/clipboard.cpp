#include "local_input/clipboard.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <system_error>

#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "orvane/pixels/png.hpp"
#include "server/net/transfer_message.hpp"

namespace orvane::local_input {
namespace {

constexpr std::string_view kClipboardLog = "orvane::desk";

std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) return 255;
  const int s = std::countr_zero(mask);
  const std::uint64_t top = mask >> s;
  return static_cast<std::uint8_t>(((pixel & mask) >> s) * 255u / top);
}

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

class ReaderContent : public platform::ClipboardContent {
 public:
  explicit ReaderContent(std::shared_ptr<PositionalReader> r) : r_(std::move(r)) {}
  std::uint64_t size() override { return r_->size(); }
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    return r_->read_at(offset, buffer, length);
  }

 private:
  std::shared_ptr<PositionalReader> r_;
};

}  // namespace

std::optional<std::string> dib_to_png(std::string_view d) {
  if (d.size() < 40) return std::nullopt;
  const std::uint32_t header = u32(d, 0);
  const auto width = static_cast<std::int32_t>(u32(d, 4));
  const auto height = static_cast<std::int32_t>(u32(d, 8));
  const std::uint16_t planes = u16(d, 12), bpp = u16(d, 14);
  const std::uint32_t compression = u32(d, 16);
  if (header < 40 || header > d.size() || width <= 0 || height == 0 || planes != 1 ||
      (bpp != 24 && bpp != 32) || (compression != 0 && compression != 3)) {
    return std::nullopt;
  }
  const std::uint64_t b = bpp / 8;
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * b + 3) / 4 * 4;
  const std::uint64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  std::uint64_t start = header;
  std::uint32_t rmask = 0, gmask = 0, bmask = 0, amask = 0;
  if (compression == 3) {
    if (d.size() < 52) return std::nullopt;
    if (header == 40) start += 12;
    rmask = u32(d, 40);
    gmask = u32(d, 44);
    bmask = u32(d, 48);
    if (header >= 56 && d.size() >= 56) amask = u32(d, 52);
  }
  if (start + stride * rows > d.size()) return std::nullopt;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * rows * 4);
  bool any_alpha = false;
  for (std::uint64_t out_row = 0; out_row < rows; ++out_row) {
    const std::uint64_t src_row = height > 0 ? rows - 1 - out_row : out_row;
    const char* row = d.data() + start + src_row * stride;
    for (std::int32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(row + x * b);
      std::uint8_t* o = &rgba[(out_row * width + x) * 4];
      if (compression == 0) {
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
        o[3] = b == 4 ? p[3] : 255;
      } else {
        const std::uint32_t pixel =
            p[0] | (p[1] << 8) | (p[2] << 16) | (b == 4 ? static_cast<std::uint32_t>(p[3]) << 24 : 0);
        o[0] = channel(pixel, rmask);
        o[1] = channel(pixel, gmask);
        o[2] = channel(pixel, bmask);
        o[3] = amask != 0 ? channel(pixel, amask) : 255;
      }
      any_alpha = any_alpha || o[3] != 0;
    }
  }
  if (!any_alpha) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  }
  auto png = pixels::encode_png(rgba, static_cast<std::uint32_t>(width),
                                static_cast<std::uint32_t>(rows));
  if (!png.ok()) return std::nullopt;
  return png.value();
}

std::optional<std::string> png_to_bmp(std::string_view png) {
  auto pic = pixels::decode_png(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  if (!pic || pic->width == 0 || pic->height == 0 || pic->width > 0x7FFFFFFF ||
      pic->height > 0x7FFFFFFF ||
      static_cast<std::uint64_t>(pic->width) * pic->height * 4 > 0xFFFFFFFFull - 54) {
    return std::nullopt;
  }
  const std::uint32_t image = pic->width * pic->height * 4;
  std::string out(54 + image, '\0');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, 54 + image);
  put32(10, 54);
  put32(14, 40);
  put32(18, pic->width);
  put32(22, pic->height);
  out[26] = 1;
  out[28] = 32;
  put32(34, image);
  for (std::uint32_t y = 0; y < pic->height; ++y) {
    const std::uint8_t* src = &pic->pixels[(pic->height - 1 - y) * pic->width * 4];
    char* dst = &out[54 + y * pic->width * 4];
    for (std::uint32_t x = 0; x < pic->width; ++x) {
      dst[x * 4 + 0] = static_cast<char>(src[x * 4 + 2]);
      dst[x * 4 + 1] = static_cast<char>(src[x * 4 + 1]);
      dst[x * 4 + 2] = static_cast<char>(src[x * 4 + 0]);
      dst[x * 4 + 3] = static_cast<char>(src[x * 4 + 3]);
    }
  }
  return out;
}

ClipboardContents clipboard_read(platform::SystemClipboard& clipboard) {
  ClipboardContents out;
  auto targets = clipboard.targets();
  if (!targets) return out;
  auto has = [&](std::string_view t) {
    return std::find(targets->begin(), targets->end(), t) != targets->end();
  };
  std::optional<std::string> png;
  if (has("image/png")) png = clipboard.read("image/png");
  if (!png && has("image/bmp")) {
    if (auto bmp = clipboard.read("image/bmp"); bmp && bmp->size() > 14) {
      png = dib_to_png(std::string_view(*bmp).substr(14));
    }
  }
  if (png && !png->empty()) out.image = "data:image/png;base64," + base::base64_encode(*png);
  if (has("UTF8_STRING")) {
    auto text = clipboard.read("UTF8_STRING");
    if (text && !text->empty()) out.text = std::move(text);
  }
  return out;
}

TextAndConcealment read_text_and_concealment(platform::SystemClipboard& clipboard) {
  TextAndConcealment out;
  auto targets = clipboard.targets();
  if (!targets) return out;
  auto has = [&](std::string_view t) {
    return std::find(targets->begin(), targets->end(), t) != targets->end();
  };
  if (has("UTF8_STRING")) {
    auto text = clipboard.read("UTF8_STRING");
    if (text && !text->empty()) out.text = std::move(text);
  }
  if (has("x-kde-passwordManagerHint")) {
    out.concealed = clipboard.read("x-kde-passwordManagerHint") == std::optional<std::string>("secret");
  }
  return out;
}

std::optional<std::filesystem::path> stage_fetched_blob(const std::filesystem::path& blob_file,
                                                        std::string_view offered_path,
                                                        const std::filesystem::path& staging) {
  if (!is_safe_offer_path(offered_path)) return std::nullopt;
  std::error_code ec;
  const auto root = std::filesystem::weakly_canonical(staging, ec);
  if (ec) return std::nullopt;
  const auto target = (root / std::filesystem::path(std::string(offered_path))).lexically_normal();
  const auto rel = target.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::nullopt;
  if (std::filesystem::exists(target, ec)) return target;
  const auto part = target.string() + ".part";
  std::filesystem::create_hard_link(blob_file, part, ec);
  if (ec) {
    ec.clear();
    std::filesystem::copy_file(blob_file, part, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) return std::nullopt;
  }
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return std::nullopt;
  }
  return target;
}

std::optional<std::filesystem::path> fetch_promised_file(ClipboardPromise& p, std::size_t index) {
  if (index >= p.blobs.size()) return std::nullopt;
  {
    std::lock_guard lock(p.mu);
    if (p.staged[index]) return p.staged[index];
  }
  if (!p.fetch) return std::nullopt;
  auto file = p.fetch(p.blobs[index]);  // may take as long as the fetch
  if (!file) return std::nullopt;
  // Each blob's own folder keeps two offers of one name apart.
  auto staged = stage_fetched_blob(*file, p.blobs[index].path, p.staging / p.blobs[index].hash);
  if (!staged) return std::nullopt;
  std::lock_guard lock(p.mu);
  if (!p.staged[index]) p.staged[index] = staged;
  return p.staged[index];
}

Status promise_remote_clipboard(platform::SystemClipboard& clipboard,
                                const std::filesystem::path& staging,
                                std::vector<OfferedBlob> blobs, FetchFile fetch,
                                OpenReader open_reader) {
  if (blobs.empty()) return {};
  for (const auto& b : blobs) {
    if (!is_safe_offer_path(b.path)) return fail("an offered path is not safe to place");
  }
  platform::ClipboardOffer offer;
  bool streamed = false;
  for (const auto& b : blobs) streamed = streamed || b.size > kStreamedPasteThreshold;
  if (streamed) {
    // One blob served as its media type, read from the peer while it is pasted.
    const OfferedBlob blob = blobs.front();
    offer.targets = {blob.type.empty() ? "application/octet-stream" : blob.type};
    offer.render = [blob, open_reader = std::move(open_reader)](
                       const std::string&) -> std::shared_ptr<platform::ClipboardContent> {
      if (!open_reader) return nullptr;
      auto reader = open_reader(blob);
      if (!reader) return nullptr;
      return std::make_shared<ReaderContent>(std::move(reader));
    };
    return clipboard.offer(std::move(offer));
  }
  auto promise = std::make_shared<ClipboardPromise>();
  promise->blobs = std::move(blobs);
  promise->fetch = std::move(fetch);
  promise->staging = staging;
  promise->staged.resize(promise->blobs.size());
  const bool image =
      promise->blobs.size() == 1 && promise->blobs[0].type.rfind("image/", 0) == 0;
  if (image) offer.targets = {"image/png", "image/bmp"};
  offer.targets.push_back("text/uri-list");
  offer.targets.push_back("x-special/gnome-copied-files");
  offer.render = [promise](const std::string& target) -> std::shared_ptr<platform::ClipboardContent> {
    std::optional<std::string> bytes;
    if (target == "text/uri-list" || target == "x-special/gnome-copied-files") {
      std::vector<std::string> uris;
      for (std::size_t i = 0; i < promise->blobs.size(); ++i) {
        auto path = fetch_promised_file(*promise, i);
        if (!path) break;
        uris.push_back("file://" + percent_encode_path(path->string()));
      }
      if (uris.size() == promise->blobs.size()) {
        std::string text = target == "text/uri-list" ? "" : "copy";
        for (const auto& u : uris) {
          if (target == "text/uri-list") {
            text += u + "\r\n";
          } else {
            text += "\n" + u;
          }
        }
        bytes = std::move(text);
      }
    } else if (auto path = fetch_promised_file(*promise, 0)) {
      auto file = read_file(*path);
      if (file && target == "image/png") {
        bytes = std::move(file);
      } else if (file && target == "image/bmp") {
        bytes = png_to_bmp(*file);
      }
    }
    if (!bytes) {
      log::debug(kClipboardLog, "roam: a paste asked for a promise that could not be served");
      return nullptr;
    }
    return platform::content_of_bytes(std::move(*bytes));
  };
  return clipboard.offer(std::move(offer));
}

std::optional<LocalOfferItem> local_file_offer_item(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  LocalOfferItem item;
  item.name = path.filename().string();
  item.type = net::mime_type_for_extension(path.string());
  item.source_path = path;
  item.size = size;
  return item;
}

std::string file_uri(const std::filesystem::path& path) {
  return "file://" + percent_encode_path(path.string());
}

std::vector<std::filesystem::path> paths_of_uri_list(std::string_view list) {
  std::vector<std::filesystem::path> out;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.rfind("file://", 0) != 0) continue;
    line.remove_prefix(7);
    // The host part: empty or this machine's own name "localhost".
    if (line.rfind("localhost/", 0) == 0) line.remove_prefix(9);
    if (line.empty() || line.front() != '/') continue;
    std::string path = base::percent_decode(line);
    if (path.find('\0') != std::string::npos) continue;
    out.emplace_back(std::move(path));
  }
  return out;
}

std::vector<LocalOfferItem> local_clipboard_offer_items(platform::SystemClipboard& clipboard) {
  std::vector<LocalOfferItem> items;
  if (clipboard.owns() || read_text_and_concealment(clipboard).concealed) return items;
  auto targets = clipboard.targets();
  if (!targets) return items;
  auto has = [&](std::string_view t) {
    return std::find(targets->begin(), targets->end(), t) != targets->end();
  };
  if (has("text/uri-list")) {
    if (auto list = clipboard.read("text/uri-list")) {
      for (const auto& path : paths_of_uri_list(*list)) {
        if (auto item = local_file_offer_item(path)) items.push_back(std::move(*item));
      }
    }
    if (!items.empty()) return items;
  }
  if (has("image/png")) {
    if (auto png = clipboard.read("image/png"); png && !png->empty()) {
      LocalOfferItem item{"clipboard.png", "image/png", std::nullopt, std::nullopt, png->size()};
      item.bytes = std::move(*png);
      items.push_back(std::move(item));
    }
  }
  return items;
}

std::optional<std::string> clipboard_text_for_peer(platform::SystemClipboard& clipboard) {
  if (clipboard.owns()) return std::nullopt;
  auto read = read_text_and_concealment(clipboard);
  if (read.concealed || !read.text || read.text->size() > 262'144) return std::nullopt;
  return read.text;
}

}  // namespace orvane::local_input
