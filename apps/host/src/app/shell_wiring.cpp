#include "app/shell_wiring.hpp"

#include <utility>

#include "app/page_calls.hpp"
#include "platform/shell/user_files.hpp"

namespace orvane::app {

namespace shell = platform::shell;

shell::SchemeHandler program_pages(std::shared_ptr<const config::WebAssetTable> assets,
                                   std::optional<std::string> policy) {
  return [assets = std::move(assets), policy = std::move(policy)](std::string_view path) {
    shell::SchemeAnswer a;
    auto served = config::serve_local_request(
        *assets, path, policy ? std::optional<std::string_view>(*policy) : std::nullopt);
    if (!served.ok()) {
      a.found = false;
      return a;
    }
    a.content_type = served->content_type;
    a.body.assign(served->bytes.begin(), served->bytes.end());
    if (!served->content_security_policy.empty()) {
      a.headers.emplace_back("Content-Security-Policy", served->content_security_policy);
    }
    return a;
  };
}

shell::GtkShellConfig program_shell_config(const std::shared_ptr<AppHandle>& app,
                                           config::AppContext& context,
                                           std::shared_ptr<const config::AssetScope> file_scope,
                                           std::shared_ptr<const commands::Handler> handler) {
  std::shared_ptr<const config::WebAssetTable> assets(std::move(context.assets));
  auto authority =
      std::make_shared<const config::PermissionAuthority>(std::move(context.authority));
  shell::GtkShellConfig cfg;
  cfg.app_scheme = "orvane";
  cfg.pages = program_pages(std::move(assets), context.settings.security.csp);
  cfg.user_files = [file_scope = std::move(file_scope)](std::string_view path) {
    return shell::answer_user_file(
        path, [&](const std::filesystem::path& p) { return file_scope->allows(p); });
  };
  cfg.calls = make_call_handler(app, std::move(handler), std::move(authority));
  cfg.data_dir = app->folders.data;
  cfg.cache_dir = app->folders.data / "cache";
  cfg.program_name = "orvane";
  if (context.default_window_icon) {
    const config::Image& icon = *context.default_window_icon;
    cfg.icon = shell::WindowIcon{{icon.rgba.begin(), icon.rgba.end()}, icon.width, icon.height};
  }
  return cfg;
}

}  // namespace orvane::app
