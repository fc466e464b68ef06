// Window capabilities and the command grants resolved from them: which built-in shell
// commands ("plugin:<module>|<command>") the pages of each window may call, and the check made
// on every call a page sends.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/glob.hpp"
#include "config/permissions.hpp"
#include "orvane/base/result.hpp"

namespace orvane::config {

// A reference into the catalogue: a permission, or a set ("default" names the default set).
struct PermissionRef {
  std::string module;
  std::string identifier;

  bool operator==(const PermissionRef&) const = default;
};

// Windows (by label pattern) and the permissions their pages receive. Every capability of
// the program admits pages of the program's own origin only.
struct WindowCapability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<PermissionRef> permissions;

  bool operator==(const WindowCapability&) const = default;
};

// The capabilities of the program, from the generated data.
std::vector<WindowCapability> default_capabilities();

struct CommandGrant {
  bool local = true;  // pages of the program's own origin only
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_ref;

  bool operator==(const CommandGrant&) const = default;
};

struct CommandScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;

  bool operator==(const CommandScope&) const = default;
};

struct CommandGrantTable {
  // Shell command identifier -> the grants that allow it, one per capability, in order.
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, CommandScope> command_scopes;
  // Module name -> the scope every command of that module consults.
  std::map<std::string, CommandScope> module_scopes;
  bool own_commands_need_grants = false;

  bool operator==(const CommandGrantTable&) const = default;
};

// "plugin:" + module (without "core:") + "|" + command.
std::string shell_command_id(std::string_view module, std::string_view command);

// Resolves the capabilities against the catalogue. Window patterns are compiled here, once;
// a pattern that does not compile or a reference the catalogue lacks fails the build.
Result<CommandGrantTable> resolve_capabilities(const PermissionCatalogue& catalogue,
                                               const std::vector<WindowCapability>& capabilities);

// Where the calling page comes from.
struct PageOrigin {
  bool local = true;  // served by the program from its embedded assets
  std::string url;    // the page's URL when it is not local

  static PageOrigin program() { return {}; }
  static PageOrigin remote(std::string url) { return {false, std::move(url)}; }
};

// A call that may go ahead: the program's own command, or a shell command with the grants
// that allow it.
struct AllowedCall {
  bool own_command = false;
  std::vector<const CommandGrant*> grants;
};

// "Command <identifier> not allowed by ACL".
std::string acl_refusal_text(std::string_view identifier);

// The check made on every call of a page. Identifiers without the "plugin:" prefix are the
// program's own commands: allowed from pages of the program's origin, checked like any other
// from elsewhere (where no grant admits them). Refusals carry acl_refusal_text.
Result<AllowedCall> check_command_call(const CommandGrantTable& table, std::string_view identifier,
                                       std::string_view window_label,
                                       std::string_view webview_label, const PageOrigin& origin);

// The opener's check of a URL against its module scope: denied values first, then at least one
// allowed value must match the whole URL. A request that names a program to open the URL with
// matches no value. Refusal: "Not allowed to open url <url>".
Status check_opener_url(const CommandGrantTable& table, std::string_view url,
                        bool names_program = false);

// The shell's permission authority: the catalogue and the grants, read-only once made.
class PermissionAuthority {
 public:
  PermissionAuthority() = default;
  PermissionAuthority(PermissionCatalogue catalogue, CommandGrantTable grants)
      : catalogue_(std::move(catalogue)), grants_(std::move(grants)) {}

  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const CommandGrantTable& grants() const { return grants_; }

  Result<AllowedCall> check(std::string_view identifier, std::string_view window_label,
                            std::string_view webview_label, const PageOrigin& origin) const {
    return check_command_call(grants_, identifier, window_label, webview_label, origin);
  }

  bool operator==(const PermissionAuthority&) const = default;

 private:
  PermissionCatalogue catalogue_;
  CommandGrantTable grants_;
};

}  // namespace orvane::config
