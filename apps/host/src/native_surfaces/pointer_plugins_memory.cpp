#include "native_surfaces/pointer_plugins_memory.hpp"

#include <cmath>

#include "orvane/canvas/canvas2d.hpp"

namespace orvane::native_surfaces {
namespace {

using Shared = MemoryPointerPlugins::Shared;

class MemoryTiles : public CursorTiles {
 public:
  MemoryTiles(std::shared_ptr<Shared> shared, std::string style, std::string color)
      : shared_(std::move(shared)), style_(std::move(style)), color_(std::move(color)) {
    note();
  }
  void set_style(std::string style) override {
    style_ = std::move(style);
    note();
  }
  void set_color(std::string color) override {
    color_ = std::move(color);
    note();
  }
  std::size_t set_cursors(std::vector<DiscoveredCursor> cursors) override {
    loaded_.clear();
    for (auto& c : cursors) {
      if (std::find(loaded_.begin(), loaded_.end(), c.reference) == loaded_.end())
        loaded_.push_back(c.reference);
    }
    std::lock_guard lock(shared_->mu);
    shared_->loaded = loaded_;
    return loaded_.size();
  }
  void refresh(const std::map<std::string, json::Value>& values) override {
    std::lock_guard lock(shared_->mu);
    shared_->last_values = values;
  }
  bool active_tile_flag() const override {
    if (std::find(loaded_.begin(), loaded_.end(), style_) == loaded_.end()) return false;
    std::lock_guard lock(shared_->mu);
    return shared_->wants_backdrop.count(style_) != 0;
  }
  bool needs_redraw(const std::optional<std::pair<double, double>>& pointer,
                    const PointerHistory& history, double t) const override {
    if (!pointer) return false;
    return !history.empty() && t - history.events().back().at_secs < 0.6;
  }
  SpritePlacement placement(const PointerHistory&, double x, double y, double, double scale, double,
                            double) override {
    const std::int32_t px = static_cast<std::int32_t>(std::lround(16 * scale));
    return {x - 8, y - 8, 16, 16, px, px};
  }
  void paint(PointerHistory&, canvas::Canvas2d& canvas, const SpritePlacement&, double, double,
             double, double, const std::optional<FeedBackdrop>& backdrop) override {
    canvas.set_fill_style(color_of());
    canvas.fill_rect(0, 0, canvas.width(), canvas.height());
    shared_->paints++;
    std::lock_guard lock(shared_->mu);
    shared_->last_paint_had_backdrop = backdrop.has_value();
  }
  SpriteImage render_sprite(double x, double y, double scale, double size, double,
                            const std::optional<FeedBackdrop>&) override {
    const double g = std::max(size, 1.0) * 4 * scale;
    SpriteImage out;
    out.side = static_cast<std::uint32_t>(std::max(1.0, std::ceil(2 * g)));
    out.x = static_cast<std::int64_t>(std::floor(x - g));
    out.y = static_cast<std::int64_t>(std::floor(y - g));
    const auto c = memory_style_color(style_);
    out.rgba.resize(std::size_t(out.side) * out.side * 4);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
      out.rgba[i] = c[2];
      out.rgba[i + 1] = c[1];
      out.rgba[i + 2] = c[0];
      out.rgba[i + 3] = 255;
    }
    return out;
  }
  ExportPlacement export_placement(const PointerHistory&, double x, double y, double size,
                                   double scale, const std::array<double, 4>& frame) override {
    const double half = 4 * std::max(size, 1.0) * scale;
    ExportPlacement p{true, x - half, y - half, 2 * half, 2 * half};
    p.visible = p.x + p.w > frame[0] && p.y + p.h > frame[1] && p.x < frame[0] + frame[2] &&
                p.y < frame[1] + frame[3];
    return p;
  }
  std::optional<CursorTile> render_tile(
      const PointerHistory&, const ExportPlacement& placement,
      const std::optional<FeedBackdrop>& = std::nullopt) override {
    if (!placement.visible) return std::nullopt;
    CursorTile tile;
    tile.x = static_cast<std::int32_t>(std::floor(placement.x));
    tile.y = static_cast<std::int32_t>(std::floor(placement.y));
    tile.width = static_cast<std::int32_t>(std::ceil(placement.w));
    tile.height = static_cast<std::int32_t>(std::ceil(placement.h));
    const auto c = memory_style_color(style_);
    tile.bgra.resize(std::size_t(tile.width) * tile.height * 4);
    for (std::size_t i = 0; i < tile.bgra.size(); i += 4)
      std::copy(c.begin(), c.end(), &tile.bgra[i]);
    return tile;
  }

 private:
  std::string color_of() const {
    const auto c = memory_style_color(style_);
    return "rgb(" + std::to_string(c[2]) + "," + std::to_string(c[1]) + "," + std::to_string(c[0]) +
           ")";
  }
  void note() {
    std::lock_guard lock(shared_->mu);
    shared_->last_style = style_;
    shared_->last_color = color_;
  }
  std::shared_ptr<Shared> shared_;
  std::string style_, color_;
  std::vector<std::string> loaded_;
};

class MemoryWatch : public PluginFolderWatch {
 public:
  explicit MemoryWatch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::optional<std::vector<DiscoveredCursor>> poll() override {
    std::lock_guard lock(shared_->mu);
    auto out = std::move(shared_->next_poll);
    shared_->next_poll.reset();
    return out;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class MemoryFeed : public ScreenFeed {
 public:
  explicit MemoryFeed(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    shared_->feeds_alive++;
  }
  ~MemoryFeed() override { shared_->feeds_alive--; }
  std::optional<FeedFrame> latest_frame() override {
    FeedFrame f;
    f.id = shared_->feed_frame.load();
    f.width = 64;
    f.height = 32;
    f.bgra = std::make_shared<const std::vector<std::uint8_t>>(64 * 32 * 4, 0);
    return f;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::array<std::uint8_t, 4> memory_style_color(std::string_view style) {
  std::uint8_t h = 17;
  for (char c : style) h = static_cast<std::uint8_t>(h * 31 + static_cast<unsigned char>(c));
  return {h, static_cast<std::uint8_t>(255 - h), 0x80, 255};
}

std::vector<DiscoveredCursor> MemoryPointerPlugins::discover(
    const std::vector<PluginsRoot>& roots) {
  std::optional<std::shared_future<void>> hold;
  {
    std::lock_guard lock(shared->mu);
    hold = shared->hold_discovery;
  }
  if (hold) hold->wait();
  shared->discoveries_ended++;
  if (roots.empty()) return {};
  shared->discovers++;
  std::lock_guard lock(shared->mu);
  return shared->found;
}

std::unique_ptr<PluginFolderWatch> MemoryPointerPlugins::watch(const std::vector<PluginsRoot>&) {
  return std::make_unique<MemoryWatch>(shared);
}

std::unique_ptr<CursorTiles> MemoryPointerPlugins::tiles(std::string style, std::string color) {
  return std::make_unique<MemoryTiles>(shared, std::move(style), std::move(color));
}

bool MemoryPointerPlugins::feeds_supported() {
  std::lock_guard lock(shared->mu);
  return shared->feeds;
}

std::unique_ptr<ScreenFeed> MemoryPointerPlugins::start_feed(const std::string& source) {
  std::lock_guard lock(shared->mu);
  shared->feed_starts.push_back(source);
  if (shared->feed_fails) return nullptr;
  return std::make_unique<MemoryFeed>(shared);
}

}  // namespace orvane::native_surfaces
