#include "orvane/recording/track_readers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "orvane/base/encoding.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/pixels/image.hpp"

namespace orvane::recording {
namespace {

// Replay pictures are at most this large when decoded.
constexpr std::size_t kMaxPictureBytes = std::size_t(256) << 20;
// Picture files above this size are not read.
constexpr std::int64_t kMaxPictureFile = std::int64_t(128) << 20;

// IEEE 754 total order of two doubles (finite inputs: numeric order with -0 < +0).
bool total_less(double a, double b) {
  if (a < b) return true;
  if (a > b) return false;
  return std::signbit(a) && !std::signbit(b);
}

// The stamp of an operation, read by argument-dependent lookup.
struct StampRecord {
  draw::Stamp stamp;
};
Status read_json(json::Reader& r, StampRecord& out) {
  return r.read_record("struct Stamp",
                       {json::required("c", out.stamp.c), json::required("a", out.stamp.a)});
}

Status read_op(json::Reader& r, draw::PutOp& op) {
  json::Value fields;
  StampRecord stamp;
  ORVANE_TRY(r.read_record("struct PutOp",
                           {json::optional("kind", op.kind), json::required("id", op.id),
                            json::required("stamp", stamp), json::required("fields", fields)}));
  if (!fields.is_object()) return fail(ErrorKind::invalid_input, "`fields` is not an object");
  op.fields = std::move(fields);
  op.stamp = std::move(stamp.stamp);
  return {};
}

bool inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty() && std::next(r) == root.end()) break;
    if (q == p.end() || *r != *q) return false;
  }
  return q != p.end();  // the root itself is no file inside it
}

// The bytes of a file that the roots allow: links are resolved first and the resolved path
// must lie inside an allowed folder; the file is then opened without following a link.
std::optional<std::string> read_allowed_file(std::string_view text, const PictureRoots& roots) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path(text);
  if (path.is_relative()) {
    if (!roots.base) return std::nullopt;
    path = *roots.base / path;
  }
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  bool allowed = false;
  for (const auto& root : roots.allowed) {
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) continue;
    if (inside(canonical_root, target)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) return std::nullopt;
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxPictureFile) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

std::optional<canvas::Image> decode_bytes(std::string_view bytes) {
  return decode_picture(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

const json::Value* find_member(const json::Value* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

EventList sorted_track_events(const json::Value* tracks, std::string_view name) {
  EventList out;
  const json::Value* events = find_member(find_member(tracks, name), "events");
  if (events == nullptr || !events->is_array()) return out;
  for (const auto& e : *events) {
    if (e.is_object() && event_at_secs(e)) out.push_back(&e);
  }
  std::stable_sort(out.begin(), out.end(), [](const json::Value* a, const json::Value* b) {
    return total_less(*event_at_secs(*a), *event_at_secs(*b));
  });
  return out;
}

std::optional<double> event_at_secs(const json::Value& event) {
  auto v = number_field(event, "at_secs");
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<double> number_field(const json::Value& object, std::string_view key) {
  const json::Value* v = find_member(&object, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::vector<std::string> text_list_field(const json::Value& object, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = find_member(&object, key);
  if (v == nullptr || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::vector<double> press_and_scroll_times(const EventList& events) {
  std::vector<double> out;
  for (const json::Value* e : events) {
    const json::Value* kind = find_member(e, "kind");
    if (kind == nullptr || !kind->is_string()) continue;
    const auto& k = kind->get_ref<const std::string&>();
    if (k != "down" && k != "scroll") continue;
    if (auto t = event_at_secs(*e)) out.push_back(*t);
  }
  return out;
}

Result<draw::PutOp> read_put_op(const json::Value& value) {
  draw::PutOp op;
  ORVANE_TRY(json::decode_value(value, [&](json::Reader& r) { return read_op(r, op); }));
  return op;
}

Result<draw::PutOp> read_put_op(const json::Content& content) {
  draw::PutOp op;
  ORVANE_TRY(json::decode_content(content, [&](json::Reader& r) { return read_op(r, op); }));
  return op;
}

Result<draw::PutOp> read_put_op_text(std::string_view text) {
  draw::PutOp op;
  ORVANE_TRY(json::decode_text(text, [&](json::Reader& r) { return read_op(r, op); }));
  return op;
}

std::optional<canvas::Image> decode_picture(std::span<const std::uint8_t> bytes) {
  auto picture = pixels::decode_image(bytes, kMaxPictureBytes);
  if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;
  return canvas::image_from_rgba(static_cast<std::int32_t>(picture->width),
                                 static_cast<std::int32_t>(picture->height), picture->pixels,
                                 false);
}

std::optional<canvas::Image> load_picture(std::string_view source, const PictureRoots& roots) {
  if (source.substr(0, 5) == "data:") {
    const auto comma = source.find(',', 5);
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view header = source.substr(5, comma - 5);
    const std::string_view payload = source.substr(comma + 1);
    constexpr std::string_view kBase64 = ";base64";
    if (header.size() >= kBase64.size() &&
        header.substr(header.size() - kBase64.size()) == kBase64) {
      auto bytes = base::base64_decode(payload);
      if (!bytes) return std::nullopt;
      return decode_picture(*bytes);
    }
    return decode_bytes(payload);
  }
  auto bytes = read_allowed_file(source, roots);
  if (!bytes) return std::nullopt;
  return decode_bytes(*bytes);
}

ScenePictureSource::ScenePictureSource(Resolver resolver, PictureRoots roots)
    : resolver_(std::move(resolver)), roots_(std::move(roots)) {}

std::optional<canvas::Image> ScenePictureSource::load_cached(const std::string& source) {
  if (auto it = cache_.find(source); it != cache_.end()) return it->second;
  auto image = load_picture(source, roots_);
  cache_.emplace(source, image);
  return image;
}

std::optional<canvas::Image> ScenePictureSource::picture_for(const draw::Shape& shape) {
  const auto& g = shape.geometry;
  if (g.blob && !g.blob->hash.empty() && resolver_) {
    if (auto source = resolver_(g.blob->hash)) {
      if (auto image = load_cached(*source)) return image;
    }
  }
  if (g.src) return load_cached(*g.src);
  return std::nullopt;
}

}  // namespace orvane::recording
