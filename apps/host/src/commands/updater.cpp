#include "commands/updater.hpp"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "commands/minisign.hpp"
#include "orvane/base/log.hpp"
#include "orvane/http/client.hpp"
#include "orvane/json/reader.hpp"
#include "platform/pty/pty.hpp"
#include "version.hpp"

namespace orvane::commands {

namespace {

constexpr std::string_view kTarget = "orvane::commands::updater";
// A feed document is small; a larger answer is not one.
constexpr std::size_t kMaxFeedBytes = 1 << 20;

struct Entry {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

Status read_json(json::Reader& r, Entry& out) {
  return r.read_record("struct Config", {json::defaulted("endpoints", out.endpoints),
                                         json::required("pubkey", out.pubkey)});
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

// ---- versions ----

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool valid_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

std::optional<Version> parse_version(std::string_view s) {
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    for (auto id : split(s.substr(plus + 1), '.')) {
      if (!valid_identifier(id)) return std::nullopt;
    }
    s = s.substr(0, plus);
  }
  Version v;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    for (auto id : split(s.substr(dash + 1), '.')) {
      if (!valid_identifier(id)) return std::nullopt;
      bool numeric = std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (numeric && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  if (!parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return std::nullopt;
  }
  return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  std::uint64_t x = 0, y = 0;
  const bool an = parse_number(a, x) || a == "0";
  const bool bn = parse_number(b, y) || b == "0";
  if (an && bn) return x < y ? -1 : x > y ? 1 : 0;
  if (an) return -1;
  if (bn) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// ---- dates ----

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// ---- HTTP ----

struct Fetched {
  long status = 0;
  std::string body;
  std::string error;  // the transfer's failure, empty when an answer came
};

struct Collect {
  std::string* out;
  std::size_t limit;  // 0: none
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collect*>(user);
  const std::size_t n = size * count;
  if (c->limit != 0 && c->out->size() + n > c->limit) return 0;  // ends the transfer
  c->out->append(data, n);
  return n;
}

// One GET of the updater: https only (also after a redirect), the trust store of every HTTP
// client of the program, the updater's user agent.
Fetched fetch(const std::string& url, const UpdateCheckOptions& options, const char* accept,
              std::size_t limit, bool whole_time_limit) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Fetched f;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    f.error = "could not start an HTTP request";
    return f;
  }
  const std::string agent = "orvane-updater/" + options.current_version;
  const std::string accept_line = std::string("Accept: ") + accept;
  curl_slist* headers = curl_slist_append(nullptr, accept_line.c_str());
  Collect sink{&f.body, limit};
  const auto trust = http::trust_file();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (trust) curl_easy_setopt(curl, CURLOPT_CAINFO, trust->c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  if (whole_time_limit) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    f.error = curl_easy_strerror(rc);
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return f;
}

std::string machine_arch() {
  utsname u{};
  if (::uname(&u) == 0 && u.machine[0] != '\0') return u.machine;
  return "x86_64";
}

}  // namespace

json::Value to_json(const UpdaterSettings& s) {
  json::Value v = json::Value::object();
  v["endpoints"] = s.endpoints;
  v["pubkey"] = s.pubkey;
  return v;
}

Result<UpdaterSettings> read_updater_settings(const json::Value& entry) {
  auto read = json::decode_value<Entry>(entry);
  if (!read.ok()) return read.error();
  UpdaterSettings s;
  s.endpoints = std::move(read->endpoints);
  s.pubkey = std::move(read->pubkey);
  return s;
}

UpdaterSettings updater_settings_in_use(UpdaterSettings configured) {
  const char* feed = std::getenv(kUpdateFeedVariable);
  if (feed == nullptr || *feed == '\0') return configured;
  if (std::string_view(feed) == "off") {
    configured.endpoints.clear();
    return configured;
  }
  configured.endpoints = {feed};
  const char* key = std::getenv(kUpdatePubkeyVariable);
  if (key != nullptr && *key != '\0') configured.pubkey = key;
  return configured;
}

UpdateCheckOptions default_update_check_options() {
  UpdateCheckOptions o;
  o.current_version = kVersion;
  o.arch = machine_arch();
  return o;
}

std::string expand_endpoint(std::string_view templ, const UpdateCheckOptions& o) {
  std::string url(templ);
  const std::pair<std::string_view, const std::string*> fills[] = {
      {"current_version", &o.current_version},
      {"target", &o.target},
      {"arch", &o.arch},
      {"bundle_type", &o.bundle_type}};
  for (const auto& [name, value] : fills) {
    replace_all(url, "{{" + std::string(name) + "}}", *value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", *value);
    replace_all(url, "%7b%7b" + std::string(name) + "%7d%7d", *value);
  }
  return url;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  auto cmp = [](std::uint64_t p, std::uint64_t q) { return p < q ? -1 : p > q ? 1 : 0; };
  if (int c = cmp(x->major, y->major)) return c;
  if (int c = cmp(x->minor, y->minor)) return c;
  if (int c = cmp(x->patch, y->patch)) return c;
  // A pre-release comes before its release.
  if (x->pre.empty() || y->pre.empty()) {
    return x->pre.empty() == y->pre.empty() ? 0 : x->pre.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < x->pre.size() && i < y->pre.size(); ++i) {
    if (int c = compare_identifiers(x->pre[i], y->pre[i])) return c;
  }
  return cmp(x->pre.size(), y->pre.size());
}

std::optional<std::string> format_feed_date(std::string_view s) {
  // YYYY-MM-DD[Tt ]HH:MM:SS[.fraction](Z|z|+HH:MM|-HH:MM)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::string fraction;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') fraction += s[at++];
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  if (at >= s.size()) return std::nullopt;
  char sign = '+';
  int off_h = 0, off_m = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    sign = s[at];
    if (!digits(s, at + 1, 2, off_h) || at + 3 >= s.size() || s[at + 3] != ':' ||
        !digits(s, at + 4, 2, off_m) || off_h > 23 || off_m > 59) {
      return std::nullopt;
    }
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  if (sign == '-' && off_h == 0 && off_m == 0) sign = '+';
  std::string y = std::to_string(year);
  while (y.size() < 4) y.insert(y.begin(), '0');
  return y + "-" + two(month) + "-" + two(day) + " " + std::to_string(hour) + ":" + two(minute) +
         ":" + two(second) + "." + fraction + " " + sign + two(off_h) + ":" + two(off_m) + ":00";
}

namespace {

// An offered update: the page's record, and where the installer is with its signature.
struct Offer {
  json::Value record;
  std::string url;
  std::string signature;
};
// No offer (none), an offer, or the failure; nullopt when the answer is no feed document.
using FeedOutcome = std::optional<Result<std::optional<Offer>>>;

FeedOutcome read_feed(long status, std::string_view body, const UpdateCheckOptions& options) {
  using Out = Result<std::optional<Offer>>;
  if (status == 204) return Out(std::optional<Offer>());
  if (status < 200 || status > 299) return std::nullopt;
  auto doc = json::parse(body);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  const json::Value& feed = *doc;
  auto text = [&](const json::Value& obj, const char* key) -> const std::string* {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* version = text(feed, "version");
  if (version == nullptr) return std::nullopt;
  // A leading "v" is tolerated, as release tags often carry one.
  std::string_view offered = *version;
  if (!offered.empty() && offered[0] == 'v') offered.remove_prefix(1);
  auto order = compare_versions(offered, options.current_version);
  if (!order) return std::nullopt;
  // Optional members of the wrong kind make the document unusable.
  for (const char* key : {"notes", "pub_date"}) {
    auto it = feed.find(key);
    if (it != feed.end() && !it->is_null() && !it->is_string()) return std::nullopt;
  }
  const std::string* notes = text(feed, "notes");
  const std::string* pub_date = text(feed, "pub_date");
  std::optional<std::string> date;
  if (pub_date != nullptr) {
    date = format_feed_date(*pub_date);
    if (!date) return std::nullopt;
  }
  if (*order <= 0) return Out(std::optional<Offer>());

  // The running platform's installer and its signature.
  const std::string platform = options.target + "-" + options.arch;
  auto platforms = feed.find("platforms");
  const json::Value* entry = nullptr;
  if (platforms != feed.end() && platforms->is_object()) {
    auto it = platforms->find(platform);
    if (it == platforms->end()) {
      return Out(
          fail("the platform `" + platform + "` was not found in the response `platforms` object"));
    }
    entry = &*it;
  } else {
    entry = &feed;
  }
  if (!entry->is_object() || text(*entry, "url") == nullptr ||
      text(*entry, "signature") == nullptr) {
    return std::nullopt;
  }

  json::Value offer = json::Value::object();
  offer["version"] = *version;
  offer["currentVersion"] = options.current_version;
  offer["notes"] = notes != nullptr ? json::Value(*notes) : json::Value();
  offer["date"] = date ? json::Value(*date) : json::Value();
  return Out(std::optional<Offer>(
      Offer{std::move(offer), *text(*entry, "url"), *text(*entry, "signature")}));
}

// Asks the feed addresses in order until one gives a usable document.
Result<std::optional<Offer>> check_feed(const UpdaterSettings& settings,
                                        const UpdateCheckOptions& options) {
  if (settings.endpoints.empty()) return fail(std::string(kNoEndpoints));
  for (const auto& endpoint : settings.endpoints) {
    if (!starts_with_https(endpoint)) return fail(std::string(kInsecureEndpoint));
  }
  for (const auto& endpoint : settings.endpoints) {
    const std::string url = expand_endpoint(endpoint, options);
    Fetched f = fetch(url, options, "application/json", kMaxFeedBytes, true);
    if (!f.error.empty()) {
      log::warn(kTarget, "update feed {} could not be reached: {}", url, f.error);
      continue;
    }
    if (auto outcome = read_feed(f.status, f.body, options)) return std::move(*outcome);
    log::warn(kTarget, "update feed {} gave no usable document (status {})", url, f.status);
  }
  return fail(std::string(kNoValidRelease));
}

}  // namespace

std::optional<Result<json::Value>> evaluate_feed(long status, std::string_view body,
                                                 const UpdateCheckOptions& options) {
  auto outcome = read_feed(status, body, options);
  if (!outcome) return std::nullopt;
  if (!outcome->ok()) return Result<json::Value>(outcome->error());
  if (!outcome->value()) return Result<json::Value>(json::Value());
  return Result<json::Value>(std::move(outcome->value()->record));
}

Result<json::Value> check_for_update(const UpdaterSettings& settings,
                                     const UpdateCheckOptions& options) {
  auto offer = check_feed(settings, options);
  if (!offer.ok()) return offer.error();
  if (!*offer) return json::Value();
  return std::move((*offer)->record);
}

namespace {

// Runs argv[0] (looked up on PATH) with the rest as its arguments, no shell in between.
Result<platform::pty::Captured> run_program(const std::vector<std::string>& argv,
                                            std::chrono::steady_clock::time_point deadline) {
  if (argv.empty()) return fail("no program to run");
  platform::pty::Command command;
  command.program = argv.front();
  command.args.assign(argv.begin() + 1, argv.end());
  return platform::pty::run_captured(command, deadline);
}

// A Debian package is an ar archive whose first member is "debian-binary".
bool looks_like_debian_package(std::string_view bytes) {
  return bytes.size() > 8 + 60 && bytes.substr(0, 8) == "!<arch>\n" &&
         bytes.substr(8, 13) == "debian-binary";
}

// "Package: orvane\nVersion: 1.1.0\n" as the package reader prints them.
std::string field_of(std::string_view out, std::string_view name) {
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string_view::npos) end = out.size();
    std::string_view line = out.substr(at, end - at);
    if (line.size() > name.size() + 1 && line.substr(0, name.size()) == name &&
        line[name.size()] == ':') {
      line.remove_prefix(name.size() + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
      return std::string(line);
    }
    at = end + 1;
  }
  return {};
}

// The verified package, written 0600 into a 0700 folder of its own, checked and installed.
Status hand_over_package(const std::string& bytes, const std::string& version,
                         const UpdateCheckOptions& options) {
  if (!looks_like_debian_package(bytes)) return fail(std::string(kInvalidPackage));
  std::error_code ec;
  std::string templ = (std::filesystem::temp_directory_path(ec) / "orvane-update-XXXXXX").string();
  if (ec || ::mkdtemp(templ.data()) == nullptr) return fail(std::string(kNoTemporaryFolder));
  const std::filesystem::path folder = templ;
  struct Cleanup {
    std::filesystem::path folder;
    ~Cleanup() {
      std::error_code e;
      std::filesystem::remove_all(folder, e);
    }
  } cleanup{folder};
  const std::filesystem::path package = folder / "orvane-update.deb";
  {
    const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(std::string(kNoTemporaryFolder));
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n <= 0) {
        ::close(fd);
        return fail("the update could not be written: " + std::string(std::strerror(errno)));
      }
      written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      return fail("the update could not be written: " + std::string(std::strerror(errno)));
    }
  }
  std::vector<std::string> read = options.package_reader;
  read.insert(read.end(), {package.string(), "Package", "Version"});
  auto fields =
      run_program(read, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  if (!fields.ok() || !fields->success() || field_of(fields->out, "Package") != "orvane" ||
      field_of(fields->out, "Version") != version) {
    log::warn(kTarget, "update refused: not a package of orvane {}", version);
    return fail(std::string(kInvalidPackage));
  }
  std::vector<std::string> install = options.package_installer;
  install.push_back(package.string());
  log::info(kTarget, "handing orvane {} to the package manager", version);
  auto installed = run_program(install, std::chrono::steady_clock::now() + options.install_limit);
  if (!installed.ok() || installed->past_deadline)
    return fail("the package manager could not be started or did not finish");
  if (installed->code != 0) {
    return fail("the package manager did not install the update (exit status " +
                std::to_string(installed->code) + ")");
  }
  return {};
}

}  // namespace

Status install_update(const UpdaterSettings& settings, const UpdateCheckOptions& options) {
  auto offer = check_feed(settings, options);
  if (!offer.ok()) return offer.error();
  if (!*offer) return fail(std::string(kNoUpdate));
  const Offer& o = **offer;
  // The installer is held in memory until its signature has verified; nothing touches the
  // disk before.
  Fetched f = fetch(o.url, options, "application/octet-stream", 0, false);
  if (!f.error.empty()) return fail("the update could not be downloaded: " + f.error);
  if (f.status < 200 || f.status > 299) {
    return fail("Download request failed with status: " + http::status_text(f.status));
  }
  if (Status verified = verify_minisign(f.body, o.signature, settings.pubkey); !verified.ok()) {
    log::warn(kTarget, "update {} refused: {}", o.url, verified.error_text());
    return verified;
  }
  log::info(kTarget, "update {} downloaded and verified ({} bytes)", o.url, f.body.size());
  const std::string version = o.record.contains("version") && o.record["version"].is_string()
                                  ? o.record["version"].get<std::string>()
                                  : std::string();
  return hand_over_package(f.body, version, options);
}

}  // namespace orvane::commands
