#include "orvane/base/time.hpp"

#include <cstdio>

namespace orvane::base {
namespace {
using namespace std::chrono;

struct Parts {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;  // 0..999'999'999
};

Parts split(SystemTime t) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  auto days = floor<std::chrono::days>(ns);
  auto rest = ns - days;
  year_month_day ymd{sys_days{days}};
  auto secs = duration_cast<seconds>(rest);
  Parts p;
  p.year = int(ymd.year());
  p.month = unsigned(ymd.month());
  p.day = unsigned(ymd.day());
  p.hour = static_cast<unsigned>(secs.count() / 3600);
  p.minute = static_cast<unsigned>(secs.count() / 60 % 60);
  p.second = static_cast<unsigned>(secs.count() % 60);
  p.nanos = (rest - secs).count();
  return p;
}

std::string head(const Parts& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}
}  // namespace

std::string rfc3339(SystemTime t) {
  Parts p = split(t);
  if (p.year < 0 || p.year > 9999) return {};
  std::string out = head(p);
  if (p.nanos != 0) {
    char frac[24];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(p.nanos));
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

std::string now_rfc3339() {
  return rfc3339(system_clock::now());
}

std::string rfc3339_micros(SystemTime t) {
  Parts p = split(t);
  char frac[24];
  std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(p.nanos / 1000));
  return head(p) + frac + "Z";
}

std::optional<SystemTime> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    std::int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om))
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  auto tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + nanoseconds{nanos} -
            minutes{offset_min};
  return time_point_cast<SystemTime::duration>(tp);
}

std::int64_t unix_ms(SystemTime t) {
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}
std::int64_t now_unix_ms() {
  return unix_ms(system_clock::now());
}

std::string utc_date(SystemTime t) {
  Parts p = split(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", p.year, p.month, p.day);
  return buf;
}

}  // namespace orvane::base
