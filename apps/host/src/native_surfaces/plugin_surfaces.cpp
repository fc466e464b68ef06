#include "native_surfaces/plugin_surfaces.hpp"

#include <system_error>

#include "orvane/plugin_api/manifest.hpp"

namespace orvane::native_surfaces {
namespace {
namespace fs = std::filesystem;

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
    return Declaration{item->loop.value_or(0), item->animated};
  }

  Result<std::shared_ptr<ShaderSurface>> spawn(const fs::path& dir, std::string_view surface,
                                               const json::Value&) override {
    auto item = plugin_api::read_plugin_surfaces(dir, surface);
    if (!item)
      return fail(ErrorKind::not_found, "the surface " + std::string(surface) + " did not read");
    if (!item->manifest.webgpu)
      return fail(ErrorKind::invalid_input,
                  "a surface reads the picture through a shader, so its backend must be webgpu");
    if (!plugin_gpu()) return fail(ErrorKind::unavailable, kNoGpuSurface);
    // The shader half of surfaces comes with the GPU context; until then no device is offered.
    return fail(ErrorKind::unavailable, kNoGpuSurface);
  }
};

}  // namespace

std::shared_ptr<PluginSurfaces> runtime_plugin_surfaces() {
  return std::make_shared<RuntimeSurfaces>();
}

}  // namespace orvane::native_surfaces
