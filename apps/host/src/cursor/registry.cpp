#include "cursor/registry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/pixels/png.hpp"
#include "platform/cursor/cursor.hpp"

namespace orvane::cursor {
namespace {

constexpr std::string_view kRegistryLog = "orvane::cursor_shape";

std::int64_t round_saturated(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

template <class T>
void append_le(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff));
}

// Reads [a, b] of exactly two numbers.
std::optional<std::array<double, 2>> read_pair(const json::Value& v) {
  if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return std::nullopt;
  return std::array<double, 2>{v[0].get<double>(), v[1].get<double>()};
}

std::optional<Meta> read_cursor_meta(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  Meta meta;
  bool have_size = false, have_hotspot = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "name") {
      if (it.value().is_string())
        meta.name = it.value().get<std::string>();
      else if (!it.value().is_null())
        return std::nullopt;
    } else if (it.key() == "size_pt") {
      auto pair = read_pair(it.value());
      if (!pair) return std::nullopt;
      meta.size_pt = *pair;
      have_size = true;
    } else if (it.key() == "hotspot") {
      auto pair = read_pair(it.value());
      if (!pair) return std::nullopt;
      meta.hotspot = *pair;
      have_hotspot = true;
    }
  }
  if (!have_size || !have_hotspot) return std::nullopt;
  return meta;
}

struct ProcessRegistry {
  std::once_flag once;
  std::mutex mu;
  std::unique_ptr<CursorRegistry> registry;
};
ProcessRegistry& process_registry() {
  static ProcessRegistry* r = new ProcessRegistry();  // lives until the process ends
  return *r;
}

struct ServiceHolder {
  std::mutex mu;
  std::shared_ptr<platform::CursorService> service;
  bool tried = false;
};
ServiceHolder& service_holder() {
  static ServiceHolder* h = new ServiceHolder();
  return *h;
}

std::atomic<bool> registry_full_warned{false};

bool same_showing(const Showing& a, const Showing& b) {
  return a.scale == b.scale && a.cursor == b.cursor && a.name == b.name;
}

}  // namespace

const std::array<std::string_view, 14> kCursorNames{
    "default",     "text", "wait",      "progress",  "crosshair",   "pointer",     "help",
    "not-allowed", "move", "ns-resize", "ew-resize", "nesw-resize", "nwse-resize", "all-scroll"};

CursorRegistry::CursorRegistry(std::filesystem::path folder) : folder_(std::move(folder)) {}

void CursorRegistry::load_index() {
  if (folder_.empty()) return;
  auto text = base::read_file(folder_ / "index.json");
  if (!text.ok()) return;
  json::ParseOptions options;
  options.refuse_duplicate_keys = true;
  auto doc = json::parse(text.value(), options);
  if (!doc.ok() || !doc.value().is_object()) return;
  auto entries = doc.value().find("entries");
  if (entries == doc.value().end() || !entries->is_object()) return;
  std::map<std::string, Meta, std::less<>> read;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    auto meta = read_cursor_meta(it.value());
    if (!meta) return;
    read[it.key()] = *meta;
  }
  std::lock_guard lock(mu_);
  entries_ = std::move(read);
}

std::optional<Meta> CursorRegistry::lookup(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t CursorRegistry::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::optional<std::string> CursorRegistry::read_shape_file(std::string_view key) const {
  if (folder_.empty()) return std::nullopt;
  // Keys are "c" and hex digits; anything else names no file of ours.
  if (key.size() != 13 || key[0] != 'c' || !std::all_of(key.begin() + 1, key.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      })) {
    return std::nullopt;
  }
  auto bytes = base::read_file(folder_ / (std::string(key) + ".png"));
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes.value());
}

std::optional<std::string> CursorRegistry::register_shape(const SystemCursor& cursor) {
  const std::string key = shape_key(cursor);
  {
    std::lock_guard lock(mu_);
    if (entries_.count(key) != 0) return key;
    if (entries_.size() >= kMaxCursorShapes) {
      if (!registry_full_warned.exchange(true)) {
        log::warn(kRegistryLog,
                  "cursor registry full at {} shapes; new shapes will report as unrecognized (an "
                  "animated cursor can do this)",
                  kMaxCursorShapes);
      }
      return std::nullopt;
    }
  }
  auto normal = normalise_cursor_picture(cursor, cursor_silhouettes());
  if (!normal) return std::nullopt;
  auto png = pixels::encode_png(normal->pixels, normal->width, normal->height);
  if (!png.ok()) return std::nullopt;

  if (!folder_.empty()) {
    auto written = base::write_file_atomically(folder_ / (key + ".png"), png.value());
    if (!written.ok()) {
      log::warn(kRegistryLog, "writing cursor sprite {}: {}", key, written.error().text());
      return std::nullopt;
    }
  }
  const Meta meta{normal->name, normal->size_pt, normal->hotspot};
  {
    std::lock_guard lock(mu_);
    entries_[key] = meta;
  }
  if (!folder_.empty()) {
    std::lock_guard index_lock(index_mu_);
    json::Value all = json::Value::object();
    {
      std::lock_guard lock(mu_);
      for (const auto& [k, m] : entries_) all[k] = write_meta(m);
    }
    json::Value doc = json::Value::object();
    doc["schema"] = "orvane/cursors@1";
    doc["entries"] = std::move(all);
    auto written = base::write_file_atomically(folder_ / "index.json", json::write_pretty(doc));
    if (!written.ok())
      log::warn(kRegistryLog, "writing cursor registry index: {}", written.error().text());
  }
  log::debug(kRegistryLog, "registered cursor shape {}", key);
  return key;
}

void set_cursor_service(std::shared_ptr<platform::CursorService> service) {
  ServiceHolder& h = service_holder();
  std::lock_guard lock(h.mu);
  h.service = std::move(service);
  h.tried = true;
}

std::shared_ptr<platform::CursorService> cursor_service() {
  ServiceHolder& h = service_holder();
  std::lock_guard lock(h.mu);
  if (!h.tried) {
    h.tried = true;
    auto made = platform::x11_cursor_service();
    if (made.ok()) {
      h.service = made.value();
    } else {
      log::warn(kRegistryLog, "cursor: the system cursor cannot be read: {}", made.error().text());
    }
  }
  return h.service;
}

void open_cursor_registry(const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "cursors";
  auto made = base::ensure_dir(folder);
  if (!made.ok()) {
    log::warn(kRegistryLog, "cursor registry unavailable at {}: {}", folder.string(),
              made.error().text());
  }
  auto registry = std::make_unique<CursorRegistry>(folder);
  registry->load_index();
  ProcessRegistry& p = process_registry();
  bool placed = false;
  std::call_once(p.once, [&] {
    p.registry = std::move(registry);
    placed = true;
  });
  if (!placed)
    log::warn(kRegistryLog, "cursor registry already open; the later app-data root is ignored");
}

CursorRegistry& cursor_registry() {
  ProcessRegistry& p = process_registry();
  std::call_once(p.once, [&] { p.registry = std::make_unique<CursorRegistry>(); });
  return *p.registry;
}

std::optional<SystemCursor> read_system_cursor(platform::CursorService& service) {
  auto picture = service.current_cursor(kMaxCursorPictureBytes);
  if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;
  double dpi = service.dpi_scale();
  if (!(dpi > 0) || !std::isfinite(dpi)) dpi = 1.0;
  const double metric = service.cursor_size();
  double t = 1.0;
  if (metric > 0) {
    const double base = (metric / dpi) / 32;
    if (std::isfinite(base) && base > 0.05) t = base;
  }
  SystemCursor out;
  out.width = picture->width;
  out.height = picture->height;
  out.hot_x = picture->hot_x;
  out.hot_y = picture->hot_y;
  out.size_pt = {picture->width / dpi, picture->height / dpi};
  const bool standard = std::any_of(
      kCursorNames.begin(), kCursorNames.end(),
      [&](std::string_view css) { return platform::cursor_name_matches(picture->name, css); });
  if (standard) {
    const std::uint32_t user = service.cursor_size();
    const double f = (user >= 16 && user <= 512) ? user / 32.0 : 1.0;
    out.size_pt = {out.size_pt[0] * f, out.size_pt[1] * f};
    t *= f;
  }
  out.scale = t;
  out.pixels = std::move(picture->rgba);
  return out;
}

std::optional<std::uint32_t> cursor_signature(platform::CursorService& service) {
  auto serial = service.cursor_serial();
  if (!serial) return std::nullopt;
  const std::uint32_t size = service.cursor_size();
  std::uint32_t sig = *serial ^ (size << 20);
  if (size > 0) sig ^= size << 28;
  return sig;
}

std::string shape_key(const SystemCursor& c) {
  std::string data(reinterpret_cast<const char*>(c.pixels.data()), c.pixels.size());
  append_le(data, c.width);
  append_le(data, c.height);
  append_le(data, round_saturated(c.hot_x * 1000));
  append_le(data, round_saturated(c.hot_y * 1000));
  return "c" + base::sha256_hex(data).substr(0, 12);
}

std::optional<NormalisedCursor> normalise_cursor_picture(
    const SystemCursor& c, const std::vector<NamedSilhouette>& table) {
  if (c.width == 0 || c.height == 0) return std::nullopt;
  const double s = (std::isfinite(c.scale) && c.scale > 0.05) ? c.scale : 1.0;
  const double w_pt = c.size_pt[0] / s, h_pt = c.size_pt[1] / s;
  for (double v : {w_pt, h_pt}) {
    if (!std::isfinite(v) || v <= 0 || v > 128) return std::nullopt;
  }
  const std::uint32_t dw = std::max<std::uint32_t>(1, clamp_u32(std::round(2 * w_pt)));
  const std::uint32_t dh = std::max<std::uint32_t>(1, clamp_u32(std::round(2 * h_pt)));
  auto pixels = resample_rgba_bilinear(c.pixels, c.width, c.height, dw, dh);
  if (!pixels) return std::nullopt;
  NormalisedCursor out;
  out.name = guess_cursor_name(*pixels, dw, dh, table);
  out.pixels = std::move(*pixels);
  out.width = dw;
  out.height = dh;
  out.size_pt = {w_pt, h_pt};
  out.hotspot = {c.hot_x / c.width, c.hot_y / c.height};
  return out;
}

std::optional<std::vector<std::uint8_t>> resample_rgba_bilinear(
    const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
    std::uint32_t dh) {
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return std::nullopt;
  const std::size_t need = std::size_t(sw) * sh * 4;
  if (src.size() < need) return std::nullopt;
  if (sw == dw && sh == dh)
    return std::vector<std::uint8_t>(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(need));
  std::vector<std::uint8_t> out(std::size_t(dw) * dh * 4);
  auto axis = [](std::uint32_t i, std::uint32_t from, std::uint32_t to, std::uint32_t& a,
                 std::uint32_t& b, double& f) {
    double p = (i + 0.5) * from / to - 0.5;
    p = std::clamp(p, 0.0, static_cast<double>(from - 1));
    a = static_cast<std::uint32_t>(std::floor(p));
    b = std::min(a + 1, from - 1);
    f = p - a;
  };
  for (std::uint32_t j = 0; j < dh; ++j) {
    std::uint32_t y0, y1;
    double fy;
    axis(j, sh, dh, y0, y1, fy);
    for (std::uint32_t i = 0; i < dw; ++i) {
      std::uint32_t x0, x1;
      double fx;
      axis(i, sw, dw, x0, x1, fx);
      for (int ch = 0; ch < 4; ++ch) {
        auto at = [&](std::uint32_t x, std::uint32_t y) {
          return static_cast<double>(src[(std::size_t(y) * sw + x) * 4 + ch]);
        };
        const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                         (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        out[(std::size_t(j) * dw + i) * 4 + ch] =
            static_cast<std::uint8_t>(std::clamp<double>(std::round(v), 0, 255));
      }
    }
  }
  return out;
}

std::optional<Silhouette> alpha_silhouette(const std::vector<std::uint8_t>& px, std::uint32_t w,
                                           std::uint32_t h) {
  if (w == 0 || h == 0 || px.size() < std::size_t(w) * h * 4) return std::nullopt;
  auto span = [](std::uint32_t length, std::uint32_t k, std::uint32_t& a, std::uint32_t& b) {
    a = static_cast<std::uint32_t>(std::uint64_t(length) * k / 16);
    b = std::min<std::uint32_t>(
        length, std::max<std::uint32_t>(
                    static_cast<std::uint32_t>(std::uint64_t(length) * (k + 1) / 16), a + 1));
  };
  Silhouette bits{};
  for (std::uint32_t r = 0; r < 16; ++r) {
    std::uint32_t y0, y1;
    span(h, r, y0, y1);
    for (std::uint32_t c = 0; c < 16; ++c) {
      std::uint32_t x0, x1;
      span(w, c, x0, x1);
      std::uint64_t sum = 0, count = 0;
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
          sum += px[(std::size_t(y) * w + x) * 4 + 3];
          ++count;
        }
      }
      if (count != 0 && sum / count >= 128) {
        const std::uint32_t n = r * 16 + c;
        bits[n / 64] |= std::uint64_t(1) << (n % 64);
      }
    }
  }
  return bits;
}

std::optional<std::string> guess_cursor_name(const std::vector<std::uint8_t>& pixels,
                                             std::uint32_t w, std::uint32_t h,
                                             const std::vector<NamedSilhouette>& table) {
  auto mine = alpha_silhouette(pixels, w, h);
  if (!mine || table.empty()) return std::nullopt;
  const NamedSilhouette* best = nullptr;
  int best_count = 0;
  for (const auto& entry : table) {
    int count = 0;
    for (int i = 0; i < 4; ++i) count += std::popcount((*mine)[i] ^ entry.bits[i]);
    if (best == nullptr || count < best_count) {
      best = &entry;
      best_count = count;
    }
  }
  if (best_count <= 24) return best->keyword;
  return std::nullopt;
}

std::vector<NamedSilhouette> build_cursor_silhouettes(platform::CursorService& service) {
  std::vector<NamedSilhouette> out;
  for (auto keyword : kCursorNames) {
    auto picture = service.theme_cursor(keyword);
    if (!picture) continue;
    auto bits = alpha_silhouette(picture->rgba, picture->width, picture->height);
    if (!bits) continue;
    out.push_back({std::string(keyword), *bits});
  }
  log::debug(kRegistryLog, "cursor name table: {} named shapes", out.size());
  return out;
}

const std::vector<NamedSilhouette>& cursor_silhouettes() {
  static const std::vector<NamedSilhouette> table = [] {
    auto service = cursor_service();
    return service ? build_cursor_silhouettes(*service) : std::vector<NamedSilhouette>{};
  }();
  return table;
}

std::optional<Showing> current_cursor_shape(CursorRegistry& registry,
                                            platform::CursorService& service) {
  auto cursor = read_system_cursor(service);
  if (!cursor) return std::nullopt;
  bool any = false;
  for (std::size_t i = 3; i < cursor->pixels.size(); i += 4) {
    if (cursor->pixels[i] != 0) {
      any = true;
      break;
    }
  }
  if (!any) return std::nullopt;
  auto key = registry.register_shape(*cursor);
  if (!key) return std::nullopt;
  auto meta = registry.lookup(*key);
  return Showing{*key, meta ? meta->name : std::nullopt, cursor->scale};
}

PollAnswer poll_cursor_shape(CursorShapePoll& poll, CursorRegistry& registry,
                             platform::CursorService& service) {
  const auto signature = cursor_signature(service);
  if (signature && poll.has_signature && poll.signature == *signature) return {};
  poll.has_signature = signature.has_value();
  poll.signature = signature.value_or(0);
  auto now = current_cursor_shape(registry, service);
  bool changed = false;
  if (!poll.polled) {
    changed = true;
  } else if (poll.last.has_value() != now.has_value()) {
    changed = true;
  } else if (now && !same_showing(*poll.last, *now)) {
    changed = true;
  }
  if (!changed) return {};
  poll.polled = true;
  poll.last = now;
  return {true, std::move(now)};
}

json::Value write_meta(const Meta& meta) {
  json::Value o = json::Value::object();
  if (meta.name) o["name"] = *meta.name;
  o["size_pt"] = json::Value::array({meta.size_pt[0], meta.size_pt[1]});
  o["hotspot"] = json::Value::array({meta.hotspot[0], meta.hotspot[1]});
  return o;
}

json::Value write_showing(const Showing& s) {
  json::Value o = json::Value::object();
  o["cursor"] = s.cursor;
  if (s.name) o["name"] = *s.name;
  if (!(std::abs(s.scale - 1.0) < 1e-6)) o["scale"] = s.scale;
  return o;
}

json::Value showing_to_json(const std::optional<Showing>& showing) {
  if (!showing) {
    json::Value o = json::Value::object();
    o["cursor"] = nullptr;
    return o;
  }
  return write_showing(*showing);
}

}  // namespace orvane::cursor
