// The watch feed's registry, its lines and the HTTP stream that serves one watcher.
#include "mcp/watch.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

namespace orvane::mcp {

namespace {

constexpr std::size_t kFeedNameChars = 40;

// The scalar values of UTF-8 text; invalid bytes are taken as U+FFFD.
std::vector<std::pair<char32_t, std::string_view>> scalars(std::string_view s) {
  std::vector<std::pair<char32_t, std::string_view>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.emplace_back(0xFFFD, s.substr(i, 1));
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.emplace_back(0xFFFD, s.substr(i, 1));
      ++i;
      continue;
    }
    out.emplace_back(cp, s.substr(i, n));
    i += n;
  }
  return out;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}
bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

void WatchQueue::push(std::string line) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    lines_.push_back(std::move(line));
    wake = wake_;
  }
  if (wake) wake();
}

void WatchQueue::close() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    wake = wake_;
  }
  if (wake) wake();
}

std::optional<std::string> WatchQueue::pop(bool& closed) {
  std::lock_guard lock(mu_);
  closed = closed_ && lines_.empty();
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void WatchQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

std::pair<std::uint64_t, std::shared_ptr<WatchQueue>> WatchRegistry::register_feed(
    std::string name) {
  auto queue = std::make_shared<WatchQueue>();
  queue->push("READY name=" + quoted_form(name) + "\n");
  const std::uint64_t id = next_id_.fetch_add(1);
  {
    std::lock_guard lock(mu_);
    feeds_.emplace(id, Feed{std::move(name), feed_time(std::chrono::system_clock::now()), queue});
  }
  announce_change();
  return {id, queue};
}

void WatchRegistry::unregister_feed(std::uint64_t id) {
  {
    std::lock_guard lock(mu_);
    feeds_.erase(id);
  }
  announce_change();
}

bool WatchRegistry::terminate_feed(std::uint64_t id) {
  std::shared_ptr<WatchQueue> queue;
  {
    std::lock_guard lock(mu_);
    auto it = feeds_.find(id);
    if (it == feeds_.end()) return false;
    queue = std::move(it->second.queue);
    feeds_.erase(it);
  }
  queue->close();
  announce_change();
  return true;
}

bool WatchRegistry::has_feeds() {
  std::lock_guard lock(mu_);
  return !feeds_.empty();
}

std::optional<std::string> WatchRegistry::newest_feed_name() {
  std::lock_guard lock(mu_);
  if (feeds_.empty()) return std::nullopt;
  return feeds_.rbegin()->second.name;
}

json::Value WatchRegistry::list_feeds() {
  std::lock_guard lock(mu_);
  json::Value out = json::Value::array();
  for (const auto& [id, feed] : feeds_) {
    json::Value v = json::Value::object();
    v["id"] = id;
    v["name"] = feed.name;
    v["connectedAt"] = feed.connected_at;
    out.push_back(std::move(v));
  }
  return out;
}

std::size_t WatchRegistry::broadcast_line(std::string_view line) {
  std::vector<std::shared_ptr<WatchQueue>> queues;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, feed] : feeds_) queues.push_back(feed.queue);
  }
  for (const auto& q : queues) q->push(std::string(line) + "\n");
  return queues.size();
}

void WatchRegistry::set_change_listener(std::function<void()> listener) {
  std::lock_guard lock(listener_mu_);
  listener_ = std::make_shared<std::function<void()>>(std::move(listener));
}

void WatchRegistry::announce_change() {
  std::shared_ptr<std::function<void()>> listener;
  {
    std::lock_guard lock(listener_mu_);
    listener = listener_;
  }
  if (listener && *listener) (*listener)();
}

std::string clean_feed_name(std::string_view requested) {
  std::vector<std::pair<char32_t, std::string_view>> kept;
  for (const auto& s : scalars(requested)) {
    if (is_control(s.first)) continue;
    if (kept.size() == kFeedNameChars) break;
    kept.push_back(s);
  }
  std::size_t begin = 0;
  std::size_t end = kept.size();
  while (begin < end && is_space(kept[begin].first)) ++begin;
  while (end > begin && is_space(kept[end - 1].first)) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) out += kept[i].second;
  return out.empty() ? std::string("Agent") : out;
}

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  for (const auto& [c, bytes] : scalars(text)) {
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    // Other control characters and the combining marks most often met are escaped.
    const bool combining = (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
                           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
                           (c >= 0xFE20 && c <= 0xFE2F);
    const bool broken_byte = c == 0xFFFD && bytes.size() == 1;
    if (is_control(c) || combining || broken_byte) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
      continue;
    }
    out += bytes;
  }
  return out + "\"";
}

std::string feed_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

std::string capture_line(const std::vector<std::string>& dirs,
                         std::chrono::system_clock::time_point now) {
  std::string out = "CAPTURE captures=" + std::to_string(dirs.size()) + " ";
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i > 0) out += " ";
    out += "dir=" + quoted_form(dirs[i]);
  }
  return out + " ts=" + feed_time(now);
}

}  // namespace orvane::mcp
