#include "config/app_settings.hpp"

#include <cctype>
#include <system_error>

namespace orvane::config {
namespace fs = std::filesystem;

std::string ParsedUrl::to_string() const {
  std::string s = scheme + "://" + host;
  if (port) s += ":" + std::to_string(*port);
  return s + path;
}

Result<ParsedUrl> parse_url(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return Error("invalid URL \"" + std::string(text) + "\": " + std::string(why));
  };
  ParsedUrl url;
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return bad("missing scheme");
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 &&
               (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return bad("invalid scheme");
    url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("invalid host");
      port = after.substr(1);
    }
  } else {
    std::size_t pc = authority.rfind(':');
    if (pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    for (char c : host) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) {
        return bad("invalid host");
      }
    }
  }
  if (host.empty()) return bad("empty host");
  for (char c : host)
    url.host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (!port.empty()) {
    unsigned long v = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return bad("invalid port");
      v = v * 10 + static_cast<unsigned long>(c - '0');
      if (v > 65535) return bad("invalid port");
    }
    url.port = static_cast<std::uint16_t>(v);
  }
  for (char c : url.path) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return bad("invalid path");
  }
  return url;
}

WindowSettings main_window_settings() {
  WindowSettings w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Orvane Settings";
  w.width = 1040;
  w.height = 720;
  w.min_width = 760;
  w.min_height = 560;
  w.visible = false;
  w.theme = Theme::dark;
  return w;
}

Result<AppSettings> build_app_settings(std::string_view dev_server_url) {
  AppSettings s;
  s.product_name = std::string(kProductName);
  s.version = std::string(kVersionText);
  s.identifier = std::string(kIdentifier);
  s.windows.push_back(main_window_settings());
  s.security.csp = std::string(kContentSecurityPolicy);
  s.security.dev_csp = std::string(kDevContentSecurityPolicy);
  s.security.asset_scope.allow = {"$APPDATA/captures/**", "$APPDATA/recordings/**",
                                  "$APPDATA/framing/**", "$APPDATA/blobs/**"};
  ORVANE_ASSIGN(s.dev_server, parse_url(dev_server_url));
  s.frontend_folder = "../dist";
  s.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"};
  s.packaging.external_programs = {"binaries/orvane-cli"};
  s.plugins = default_plugin_settings();
  return s;
}

namespace {

// The data folder as literal glob text.
std::string escape_glob(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return {};
  fs::path canon = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canon;
}

Result<std::vector<GlobPattern>> compile_all(const std::vector<std::string>& patterns,
                                             const std::string& data_dir) {
  std::vector<GlobPattern> out;
  for (const std::string& p : patterns) {
    std::string text = p;
    if (text.rfind("$APPDATA", 0) == 0) text = escape_glob(data_dir) + text.substr(8);
    ORVANE_ASSIGN(GlobPattern g, GlobPattern::compile(text, false));
    out.push_back(std::move(g));
    // "folder/**" covers the folder itself as well.
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "/**") == 0) {
      ORVANE_ASSIGN(GlobPattern folder,
                    GlobPattern::compile(text.substr(0, text.size() - 3), false));
      out.push_back(std::move(folder));
    }
  }
  return out;
}

}  // namespace

Result<AssetScope> AssetScope::compile(const AssetScopeSettings& settings,
                                       const fs::path& app_data_dir) {
  AssetScope scope;
  std::string data_dir = resolved(app_data_dir).string();
  while (data_dir.size() > 1 && data_dir.back() == '/') data_dir.pop_back();
  ORVANE_ASSIGN(scope.allow_, compile_all(settings.allow, data_dir));
  ORVANE_ASSIGN(scope.deny_, compile_all(settings.deny, data_dir));
  return scope;
}

bool AssetScope::matches_any(const std::vector<GlobPattern>& patterns,
                             const std::string& path) const {
  for (const GlobPattern& g : patterns)
    if (g.matches(path)) return true;
  return false;
}

bool AssetScope::allows(const fs::path& path) const {
  if (path.empty()) return false;
  fs::path real = resolved(path);
  if (real.empty()) return false;
  const std::string text = real.string();
  if (matches_any(deny_, text)) return false;
  return matches_any(allow_, text);
}

std::string asset_scope_refusal_text(const fs::path& path) {
  return "asset protocol not configured to allow the path: " + path.string();
}

}  // namespace orvane::config
