#include "native_surfaces/plugin_surfaces.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/surface.hpp"

namespace orvane::native_surfaces {
namespace {
namespace fs = std::filesystem;

// A live surface's shader: the plugin's surface asked for its uniforms once a frame, then
// the frame fed to it as its picture and shaded in place.
class PluginShader : public ShaderSurface {
 public:
  explicit PluginShader(std::unique_ptr<plugin_api::ShaderSurface> surface)
      : surface_(std::move(surface)) {}

  Reply request_answer(const FrameFacts& facts) override {
    plugin_api::SurfaceRequest request;
    {
      std::lock_guard lock(mu_);
      request.params = std::exchange(pending_, std::nullopt);
    }
    request.t = facts.time;
    request.dt = facts.interval;
    request.w = facts.width;
    request.h = facts.height;
    request.unit = facts.scale;
    auto answer = surface_->ask(std::move(request));
    switch (answer.kind) {
      case plugin_api::SurfaceAnswer::Kind::uniforms:
        return std::move(answer.uniforms);
      case plugin_api::SurfaceAnswer::Kind::nothing:
        return json::Value();  // no uniforms to ask for: the shader reads zeros
      case plugin_api::SurfaceAnswer::Kind::error:
        break;
    }
    return fail(answer.error);
  }

  bool has_pending_change() override {
    std::lock_guard lock(mu_);
    return pending_.has_value();
  }

  void set_values(const json::Value& values) override {
    std::lock_guard lock(mu_);
    pending_ = values;
  }

  Result<std::vector<std::string>> render_frame(GpuContext&, const json::Value& answer,
                                                const FrameFacts& facts, std::uint8_t* pixels,
                                                std::size_t length, std::uint32_t width,
                                                std::uint32_t height, std::int32_t stride,
                                                bool bgra) override {
    if (stride <= 0) return fail("a frame's rows go downwards");
    const std::span<const std::uint8_t> frame(pixels, length);
    ORVANE_TRY(surface_->feed_picture(width, height, frame, std::size_t(stride), bgra));
    surface_->set_bgra_output(bgra);
    return surface_->render_frame(
        pixels, length, std::size_t(stride), answer,
        plugin_api::SurfaceFrame{facts.time, facts.interval, width, height, facts.scale});
  }

 private:
  std::unique_ptr<plugin_api::ShaderSurface> surface_;
  std::mutex mu_;
  std::optional<json::Value> pending_;
};

class RuntimeSurfaces : public PluginSurfaces {
 public:
  Result<fs::path> plugin_dir(const fs::path& plugins, std::string_view plugin_id) override {
    const fs::path dir = plugins / std::string(plugin_id);
    std::error_code ec;
    const fs::path real_root = fs::canonical(plugins, ec);
    if (ec) return fail(ErrorKind::not_found, "there is no plugins folder " + plugins.string());
    const fs::path real = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(real, ec))
      return fail(ErrorKind::not_found, "there is no folder " + dir.string());
    // A plugin is a folder inside the plugins folder; one linked in from elsewhere is not.
    if (real.parent_path() != real_root)
      return fail(ErrorKind::denied, dir.string() + " leads outside the plugins folder");
    if (!fs::is_regular_file(real / "manifest.json", ec))
      return fail(ErrorKind::not_found, dir.string() + " has no manifest.json");
    return real;
  }

  std::optional<Declaration> surface_of(const fs::path& dir, std::string_view surface) override {
    auto item = plugin_api::read_plugin_surfaces(dir, surface);
    if (!item) return std::nullopt;
    return Declaration{item->loop.value_or(0), item->animated, item->at.value_or(0)};
  }

  Result<std::shared_ptr<ShaderSurface>> spawn(const fs::path& dir, std::string_view surface,
                                               const json::Value& values) override {
    auto item = plugin_api::read_plugin_surfaces(dir, surface);
    if (!item)
      return fail(ErrorKind::not_found, "the surface " + std::string(surface) + " did not read");
    auto opened = plugin_api::spawn_plugin_surface(plugin_api::SurfaceDescription{*item}, values);
    if (!opened.ok()) return fail(ErrorKind::unavailable, opened.error_text());
    return std::shared_ptr<ShaderSurface>(std::make_shared<PluginShader>(std::move(*opened)));
  }
};

}  // namespace

std::shared_ptr<PluginSurfaces> runtime_plugin_surfaces() {
  return std::make_shared<RuntimeSurfaces>();
}

}  // namespace orvane::native_surfaces
