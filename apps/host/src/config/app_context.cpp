#include "config/app_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "orvane/base/thread.hpp"

namespace orvane::config {

namespace data {
extern const std::uint8_t kDefaultIconRgba[32 * 32 * 4];
}

Image default_window_icon() {
  return Image{std::span<const std::uint8_t>(data::kDefaultIconRgba), 32, 32};
}

Result<AppContext> build_app_context(WebAssetTable assets, const ContextSources& sources) {
  AppContext context;
  // 1. Settings, ending with the plugin settings.
  ORVANE_ASSIGN(
      context.settings,
      build_app_settings(sources.dev_server_url).context("the development server address"));
  // 2. The asset provider, in a block of its own.
  context.assets = std::make_unique<WebAssetTable>(assets);
  // 3. Package identity.
  context.package.name = std::string(kProductName);
  {
    const std::string version_text(sources.version_text);
    ORVANE_ASSIGN(context.package.version, parse_semver(version_text));
  }
  context.package.authors = kAuthors;
  context.package.description = kDescription;
  context.package.package_name = kPackageName;
  // 4. The permission catalogue.
  ORVANE_ASSIGN(PermissionCatalogue catalogue, build_permission_catalogue());
  // 5. The grants, with their window patterns compiled.
  ORVANE_ASSIGN(CommandGrantTable grants, resolve_capabilities(catalogue, sources.capabilities));
  // 6. The authority.
  context.authority = PermissionAuthority(std::move(catalogue), std::move(grants));
  context.default_window_icon = default_window_icon();
  return context;
}

AppContext create_app_context(WebAssetTable assets, const ContextSources& sources) {
  std::optional<AppContext> context;
  std::string failure;
  bool own_thread = false;
  const std::thread::id caller = std::this_thread::get_id();
  base::NativeThread thread =
      base::spawn_named_with_stack("create generated context", kContextThreadStack, [&] {
        // The helper runs the body in place when no thread could be started.
        if (std::this_thread::get_id() == caller) return;
        own_thread = true;
        try {
          Result<AppContext> built = build_app_context(assets, sources);
          if (built.ok()) {
            context.emplace(std::move(built).value());
          } else {
            failure = built.error_text();
          }
        } catch (const std::bad_alloc&) {
          std::abort();  // out of memory: the process ends at once, without a message
        } catch (const std::exception& e) {
          failure = e.what();
        }
      });
  base::join_thread(thread);
  if (!own_thread) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::fflush(stderr);
    std::exit(kContextFailureExitCode);
  }
  if (!context) {
    for (char& c : failure)
      if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "error: the generated context failed during creation: %s\n",
                 failure.c_str());
    std::fflush(stderr);
    std::exit(kContextFailureExitCode);
  }
  return std::move(*context);
}

}  // namespace orvane::config
