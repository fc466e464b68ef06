#include "capture_shot/capture_begin.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "capture_shot/frames.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::capture_shot {
namespace {

// A plain write that creates or replaces the file.
Status write_plain(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(std::strerror(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(std::strerror(errno));
  return {};
}

std::string base64_of(const std::vector<std::uint8_t>& cells) {
  return base::base64_encode(
      std::string_view(reinterpret_cast<const char*>(cells.data()), cells.size()));
}

}  // namespace

json::Value to_json(const LumaPlane& p) {
  json::Value v = json::Value::object();
  v["width"] = p.width;
  v["height"] = p.height;
  v["luma"] = p.luma;
  return v;
}

LumaGrid luma_plane(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, float w0,
                    float w1, float w2) {
  LumaGrid g;
  if (w == 0 || h == 0 || px.size() < std::size_t(w) * h * 4) return g;
  std::uint32_t k = w / 320;
  if (k < 2) k = 1;
  g.width = (w + k - 1) / k;
  g.height = (h + k - 1) / k;
  g.cells.resize(std::size_t(g.width) * g.height);
  for (std::uint32_t row = 0; row < g.height; ++row) {
    const auto y0 = static_cast<std::uint32_t>(std::uint64_t(h) * row / g.height);
    const auto y1 = static_cast<std::uint32_t>(std::uint64_t(h) * (row + 1) / g.height);
    for (std::uint32_t col = 0; col < g.width; ++col) {
      const auto x0 = static_cast<std::uint32_t>(std::uint64_t(w) * col / g.width);
      const auto x1 = static_cast<std::uint32_t>(std::uint64_t(w) * (col + 1) / g.width);
      std::uint64_t sum = 0;
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* p = px.data() + (std::size_t(y) * w + x0) * 4;
        for (std::uint32_t x = x0; x < x1; ++x, p += 4) {
          const float v = (p[0] * w0 + p[1] * w1) + p[2] * w2;
          sum += v > 0 ? static_cast<std::uint64_t>(v) : 0;
        }
      }
      const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
      g.cells[std::size_t(row) * g.width + col] = static_cast<std::uint8_t>(n ? sum / n : 0);
    }
  }
  return g;
}

std::filesystem::path ink_path_of(const std::filesystem::path& backdrop) {
  std::filesystem::path p = backdrop;
  if (p.has_extension()) {
    p.replace_extension("ink.png");
  } else {
    p += ".ink.png";
  }
  return p;
}

std::map<std::string, LumaPlane> write_capture_backdrops(std::vector<BackdropJob> jobs) {
  std::map<std::string, LumaPlane> out;
  for (auto& job : jobs) {
    if (!job.frame) continue;
    auto png = preview_png(*job.frame);
    if (!png.ok()) {
      log::warn(kLogTarget, "capture begin: backdrop encode failed for {}: {}", job.id,
                png.error_text());
      job.frame.reset();
      continue;
    }
    if (auto st = write_plain(job.backdrop_path, *png); !st.ok()) {
      log::warn(kLogTarget, "capture begin: backdrop write failed for {}: {}", job.id,
                st.error_text());
      job.frame.reset();
      continue;
    }
    if (job.ink) (void)write_plain(ink_path_of(job.backdrop_path), *job.ink);
    const auto& f = *job.frame;
    LumaGrid grid = luma_plane(f.data, static_cast<std::uint32_t>(f.width),
                               static_cast<std::uint32_t>(f.height), 0.114f, 0.587f, 0.299f);
    out[job.id] = LumaPlane{grid.width, grid.height, base64_of(grid.cells)};
    job.frame.reset();
  }
  return out;
}

std::optional<LumaPlane> png_file_luma(const std::filesystem::path& path) {
  auto bytes = base::read_file(path);
  if (!bytes.ok()) return std::nullopt;
  const std::string& b = *bytes;
  // Only the files the program writes: IHDR bit depth 8, colour type 6 (RGBA) or 2 (RGB,
  // which opaque pictures are written as).
  if (b.size() < 29 || b.compare(1, 3, "PNG") != 0 || b[24] != 8 || (b[25] != 6 && b[25] != 2)) {
    return std::nullopt;
  }
  auto picture =
      pixels::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
  if (!picture) return std::nullopt;
  LumaGrid grid =
      luma_plane(picture->pixels, picture->width, picture->height, 0.299f, 0.587f, 0.114f);
  return LumaPlane{grid.width, grid.height, base64_of(grid.cells)};
}

// ---- overlay scenes ----

std::shared_ptr<SceneRequests::Channel> SceneRequests::register_request(const std::string& nonce) {
  auto channel = std::make_shared<Channel>();
  std::lock_guard lock(mu_);
  if (auto old = waiting_.find(nonce); old != waiting_.end()) old->second->close();
  waiting_[nonce] = channel;
  return channel;
}

void SceneRequests::drop(const std::string& nonce) {
  std::lock_guard lock(mu_);
  if (auto it = waiting_.find(nonce); it != waiting_.end()) {
    it->second->close();
    waiting_.erase(it);
  }
}

bool SceneRequests::answer(const std::string& nonce, json::Value scene) {
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(mu_);
    auto it = waiting_.find(nonce);
    if (it == waiting_.end()) return false;
    // One answer per request: a second one under the same nonce finds nothing.
    channel = std::move(it->second);
    waiting_.erase(it);
  }
  return channel->try_push(std::move(scene));
}

std::size_t SceneRequests::pending() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

bool overlay_is_visible(const OverlayAccess& access, std::string_view source_id) {
  if (access.windows == nullptr) return false;
  auto answer = access.windows->visible("overlay:" + std::string(source_id));
  return answer && answer->ok() && answer->value();
}

std::optional<json::Value> request_overlay_scene(const OverlayAccess& access,
                                                 std::string_view source_id,
                                                 std::chrono::milliseconds wait,
                                                 std::uint32_t ink_width, std::uint32_t ink_height,
                                                 std::optional<double> content_width) {
  if (access.windows == nullptr) return std::nullopt;
  const std::string label = "overlay:" + std::string(source_id);
  auto visible = access.windows->visible(label);
  if (!visible || !visible->ok() || !visible->value()) return std::nullopt;
  if (access.requests == nullptr) return std::nullopt;
  std::string nonce = base::uuid_v4();
  std::erase(nonce, '-');
  auto channel = access.requests->register_request(nonce);
  json::Value payload = json::Value::object();
  payload["nonce"] = nonce;
  payload["inkWidth"] = ink_width;
  payload["inkHeight"] = ink_height;
  if (content_width && std::isfinite(*content_width)) {
    payload["contentWidth"] = *content_width;
  } else {
    payload["contentWidth"] = nullptr;
  }
  if (!access.windows->emit_to(label, "overlay:scene-request", payload).ok()) {
    access.requests->drop(nonce);
    return std::nullopt;
  }
  auto scene = channel->pop_for(wait);
  access.requests->drop(nonce);
  if (!scene) {
    log::warn("orvane::overlay", "overlay: {}'s overlay did not answer its scene request in time",
              source_id);
  }
  return scene;
}

std::vector<PixelBox> boxes_of_quads(const std::vector<Quad>& quads, std::uint32_t width,
                                     std::uint32_t height) {
  std::vector<PixelBox> out;
  auto clamp = [](double v, double hi) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, hi); };
  for (const auto& q : quads) {
    double min_x = q.points[0][0], max_x = min_x, min_y = q.points[0][1], max_y = min_y;
    for (const auto& p : q.points) {
      // A missing coordinate (NaN) does not count.
      min_x = std::fmin(min_x, p[0]);
      max_x = std::fmax(max_x, p[0]);
      min_y = std::fmin(min_y, p[1]);
      max_y = std::fmax(max_y, p[1]);
    }
    const double left = clamp(std::floor(min_x), width), right = clamp(std::ceil(max_x), width);
    const double top = clamp(std::floor(min_y), height), bottom = clamp(std::ceil(max_y), height);
    out.push_back(PixelBox{static_cast<std::int64_t>(left), static_cast<std::int64_t>(top),
                           static_cast<std::int64_t>(std::max(right - left, 0.0)),
                           static_cast<std::int64_t>(std::max(bottom - top, 0.0))});
  }
  return out;
}

std::vector<PixelBox> overlay_highlight_boxes(const OverlayAccess& access,
                                              std::string_view source_id, std::uint32_t width,
                                              std::uint32_t height,
                                              const HighlightCollector& collect) {
  if (!overlay_is_visible(access, source_id)) return {};
  auto scene =
      request_overlay_scene(access, source_id, std::chrono::seconds(1), 0, 0, std::nullopt);
  if (!scene || !collect) return {};
  json::Value annotations = json::Value::array();
  if (scene->is_object()) {
    if (auto it = scene->find("annotations"); it != scene->end()) annotations = *it;
  }
  return boxes_of_quads(collect(annotations, width / 1000.0, 0, 0), width, height);
}

}  // namespace orvane::capture_shot
