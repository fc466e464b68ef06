#include "overlay_render/overlay_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

namespace orvane::overlay_render {

namespace {

constexpr std::size_t kReadBuffer = 8192;

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Error io_error(std::string_view what) {
  return fail(std::string(what) + ": " + std::strerror(errno));
}

json::Value finite_or_null(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

Result<std::uint64_t> file_length(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(ec.message());
  return static_cast<std::uint64_t>(size);
}

// The bytes of the file after the reader's place.
std::uint64_t remaining(const OverlayFileReader& r, std::uint64_t length) {
  return r.position() < length ? length - r.position() : 0;
}

}  // namespace

OverlayFileReader::OverlayFileReader(std::FILE* file) : file_(file) {
  if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, kReadBuffer);
}
OverlayFileReader::OverlayFileReader(OverlayFileReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), position_(other.position_) {}
OverlayFileReader& OverlayFileReader::operator=(OverlayFileReader&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    position_ = other.position_;
  }
  return *this;
}
OverlayFileReader::~OverlayFileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

Status OverlayFileReader::read_exact(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const std::size_t n = std::fread(out.data() + got, 1, out.size() - got, file_);
    got += n;
    position_ += n;
    if (n == 0) {
      if (std::ferror(file_) != 0 && errno == EINTR) {
        std::clearerr(file_);
        continue;
      }
      if (std::ferror(file_) != 0) return io_error("read");
      return fail("failed to fill whole buffer");
    }
  }
  return {};
}

Result<std::uint32_t> OverlayFileReader::read_u32() {
  std::array<std::uint8_t, 4> b{};
  ORVANE_TRY(read_exact(b));
  return le32(b.data());
}

Status OverlayFileReader::skip(std::uint64_t n) {
  if (n == 0) return {};
  const std::uint64_t to = position_ + n;
  if (to > static_cast<std::uint64_t>(INT64_MAX) ||
      fseeko(file_, static_cast<off_t>(to), SEEK_SET) != 0) {
    return io_error("seek");
  }
  position_ = to;
  return {};
}

std::uint32_t OverlayHeader::width() const {
  return le32(bytes.data() + 7);
}
std::uint32_t OverlayHeader::height() const {
  return le32(bytes.data() + 11);
}
std::uint32_t OverlayHeader::fps() const {
  return le32(bytes.data() + 15);
}
std::uint32_t OverlayHeader::frame_count() const {
  return le32(bytes.data() + 19);
}
std::uint32_t OverlayHeader::redaction_count() const {
  return le32(bytes.data() + 23);
}

Result<std::pair<OverlayFileReader, OverlayHeader>> read_overlay_file_header(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return io_error(path.string());
  OverlayFileReader reader(f);
  OverlayHeader header;
  if (Status read = reader.read_exact(header.bytes); !read.ok()) {
    return read.error().context("reading the header");
  }
  if (std::memcmp(header.bytes.data(), kOverlayMagic.data(), kOverlayMagic.size()) != 0) {
    return fail(ErrorKind::invalid_input, "not an overlay file");
  }
  return std::make_pair(std::move(reader), header);
}

Result<ResumePoint> scan_unfinished_overlay(const fs::path& path) {
  ORVANE_ASSIGN(auto opened, read_overlay_file_header(path));
  OverlayFileReader& r = opened.first;
  ORVANE_ASSIGN(const std::uint64_t length, file_length(path));
  ResumePoint point;
  for (;;) {
    std::array<std::uint8_t, 20> head{};
    if (!r.read_exact(head).ok()) break;
    const std::uint64_t w = le32(head.data() + 8), h = le32(head.data() + 12);
    const std::uint32_t l = le32(head.data() + 16);
    // The stated length is checked against what the file holds before a block is made.
    if (l > remaining(r, length)) break;
    std::string mosaics(l, '\0');
    if (!r.read_exact({reinterpret_cast<std::uint8_t*>(mosaics.data()), mosaics.size()}).ok()) {
      break;
    }
    if (l > 0 && !r.skip(24).ok()) break;
    if (length < point.length + 20 + l + (l > 0 ? 24 : 0) + 4) break;
    auto p = r.read_u32();
    if (!p.ok() || !r.skip(*p).ok()) break;
    ORVANE_TRY(r.skip(w * h * 4));
    if (r.position() > length) break;
    point.frames += 1;
    point.redactions += count_frame_mosaics(mosaics);
    point.length = r.position();
  }
  return point;
}

Result<OverlayCounts> verify_overlay_file(const fs::path& path) {
  ORVANE_ASSIGN(auto opened, read_overlay_file_header(path));
  OverlayFileReader& r = opened.first;
  ORVANE_ASSIGN(const std::uint64_t length, file_length(path));
  const std::uint32_t n = opened.second.frame_count();
  OverlayCounts counts{n, 0};
  const std::string cut = "failed to fill whole buffer";
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string frame = "the overlay ends inside frame " + std::to_string(i);
    std::array<std::uint8_t, 20> head{};
    if (Status s = r.read_exact(head); !s.ok()) {
      return s.error().context(frame + " of " + std::to_string(n));
    }
    const std::uint64_t w = le32(head.data() + 8), h = le32(head.data() + 12);
    const std::uint32_t l = le32(head.data() + 16);
    if (l > 0) {
      if (l > remaining(r, length)) return fail(frame + "'s mosaics: " + cut);
      std::string mosaics(l, '\0');
      if (Status s = r.read_exact({reinterpret_cast<std::uint8_t*>(mosaics.data()), l}); !s.ok()) {
        return s.error().context(frame + "'s mosaics");
      }
      counts.redactions += count_frame_mosaics(mosaics);
      if (Status s = r.skip(24); !s.ok()) return s.error().context(frame + "'s ink space");
      if (r.position() > length) return fail(frame + "'s ink space: " + cut);
    }
    auto p = r.read_u32();
    if (!p.ok()) return p.error().context(frame + "'s pointer");
    if (Status s = r.skip(*p); !s.ok()) return s.error().context(frame + "'s pointer");
    // Skips go past the end without complaint: a record cut inside its pointer or pixels
    // is found by its end lying beyond the file's.
    if (r.position() > length) return fail(frame + "'s pointer: " + cut);
    if (w != 0 && h != 0) {
      if (Status s = r.skip(w * h * 4); !s.ok()) return s.error().context(frame + "'s pixels");
      if (r.position() > length) return fail(frame + "'s pixels: " + cut);
    }
  }
  return counts;
}

std::uint32_t count_frame_mosaics(std::string_view block) {
  if (block.empty()) return 0;
  const auto end = block.find_last_not_of(" \t\n\r");
  if (end == std::string_view::npos) return 0;
  auto v = json::parse(block.substr(0, end + 1));
  if (!v.ok() || !v->is_array()) return 0;
  return static_cast<std::uint32_t>(v->size());
}

std::size_t pointer_index_at(std::span<const PointerSample> samples, double at) {
  return static_cast<std::size_t>(
      std::lower_bound(samples.begin(), samples.end(), at,
                       [](const PointerSample& s, double t) { return s.at < t; }) -
      samples.begin());
}

std::vector<json::Value> pointer_event_records(std::span<const PointerSample> samples,
                                               std::size_t start, double upper,
                                               std::optional<double> lower) {
  std::vector<json::Value> out;
  for (std::size_t i = start; i < samples.size(); ++i) {
    const PointerSample& s = samples[i];
    if (s.at > upper) break;
    if (lower && !(s.at > *lower)) continue;
    json::Value e = json::Value::object();
    e["at"] = finite_or_null(s.at);
    e["kind"] = s.kind;
    e["x"] = finite_or_null(s.x);
    e["y"] = finite_or_null(s.y);
    if (s.button) e["button"] = *s.button;
    if (s.clicks) e["clicks"] = *s.clicks;
    if (s.dx) e["dx"] = finite_or_null(*s.dx);
    if (s.dy) e["dy"] = finite_or_null(*s.dy);
    if (s.mods) e["mods"] = *s.mods;
    if (s.from_client) e["by"] = "client";
    out.push_back(std::move(e));
  }
  return out;
}

std::size_t blend_overlay_rows(std::span<const std::uint8_t> layer, std::span<std::uint8_t> frame,
                               std::uint32_t frame_width, std::size_t row_limit) {
  if (frame_width == 0) return 0;
  const std::size_t stride = static_cast<std::size_t>(frame_width) * 4;
  const std::size_t rows = std::min(row_limit, std::min(layer.size(), frame.size()) / stride);
  for (std::size_t i = 0; i < rows * stride; i += 4) {
    const std::uint32_t a = layer[i + 3];
    if (a == 0) continue;
    if (a == 255) {
      std::memcpy(&frame[i], &layer[i], 4);
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      frame[i + c] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, (frame[i + c] * (255 - a) + 127) / 255 + layer[i + c]));
    }
    frame[i + 3] = 255;
  }
  return rows;
}

void blend_overlay_band(std::span<std::uint8_t> frame, std::uint32_t frame_width,
                        std::uint32_t frame_height, const PointerBand& band) {
  const std::int64_t left = std::max<std::int64_t>(band.x, 0);
  const std::int64_t right =
      std::min<std::int64_t>(frame_width, band.x + static_cast<std::int64_t>(band.width));
  if (left >= right || band.width == 0) return;
  const std::size_t band_stride = static_cast<std::size_t>(band.width) * 4;
  const std::size_t rows = band.pixels.size() / band_stride;
  if (frame.size() < static_cast<std::size_t>(frame_width) * frame_height * 4) return;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint64_t fy = static_cast<std::uint64_t>(band.y) + r;
    if (fy >= frame_height) continue;
    for (std::int64_t col = left; col < right; ++col) {
      const std::uint8_t* s =
          &band.pixels[r * band_stride + static_cast<std::size_t>(col - band.x) * 4];
      const std::uint32_t a = s[3];
      if (a == 0) continue;
      std::uint8_t* d = &frame[(fy * frame_width + static_cast<std::uint64_t>(col)) * 4];
      for (int c = 0; c < 3; ++c) {
        d[c] = static_cast<std::uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
      }
      d[3] = 255;
    }
  }
}

bool OverlayRegion::fits(std::uint32_t width, std::uint32_t height) const {
  return left_ >= 0 && top_ >= 0 && width == width_ && height == height_ &&
         left_ + static_cast<std::int64_t>(width_) <= static_cast<std::int64_t>(layer_.width) &&
         top_ + static_cast<std::int64_t>(height_) <= static_cast<std::int64_t>(layer_.height) &&
         layer_.pixels.size() >= static_cast<std::size_t>(layer_.width) * layer_.height * 4;
}

std::optional<RegionPixels> OverlayRegion::read_overlay_region(std::uint32_t width,
                                                               std::uint32_t height) const {
  if (!fits(width, height)) return std::nullopt;
  RegionPixels out{{}, width, height};
  out.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  const std::size_t stride = static_cast<std::size_t>(layer_.width) * 4;
  bool any = false;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::size_t from =
        (static_cast<std::size_t>(top_) + row) * stride + static_cast<std::size_t>(left_) * 4;
    any |= unpremultiply_into(layer_.pixels.subspan(from, static_cast<std::size_t>(width) * 4),
                              out.pixels);
  }
  if (!any) return std::nullopt;
  return out;
}

std::optional<RegionView> OverlayRegion::borrow_overlay_region(std::uint32_t width,
                                                               std::uint32_t height) const {
  if (height == 0 || !fits(width, height)) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(layer_.width) * 4;
  const std::size_t from =
      static_cast<std::size_t>(top_) * stride + static_cast<std::size_t>(left_) * 4;
  return RegionView{layer_.pixels.subspan(from), stride, width, height};
}

bool unpremultiply_into(std::span<const std::uint8_t> premul, std::vector<std::uint8_t>& out) {
  bool any = false;
  for (std::size_t i = 0; i + 4 <= premul.size(); i += 4) {
    const std::uint32_t a = premul[i + 3];
    if (a == 0) {
      out.insert(out.end(), 4, 0);
      continue;
    }
    any = true;
    for (int c = 0; c < 3; ++c) {
      out.push_back(static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, (premul[i + c] * 255 + a / 2) / a)));
    }
    out.push_back(static_cast<std::uint8_t>(a));
  }
  return any;
}

void blend_straight_over_opaque(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src) {
  const std::size_t n = std::min(dst.size(), src.size()) / 4;
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t a = src[p * 4 + 3];
    if (a == 0) continue;
    for (int c = 0; c < 3; ++c) {
      dst[p * 4 + c] =
          static_cast<std::uint8_t>((src[p * 4 + c] * a + dst[p * 4 + c] * (255 - a) + 127) / 255);
    }
    dst[p * 4 + 3] = 255;
  }
}

}  // namespace orvane::overlay_render
