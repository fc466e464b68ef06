#include "captures/ids.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <random>
#include <unordered_set>

#include "captures/store.hpp"
#include "orvane/base/encoding.hpp"

namespace orvane::captures {

namespace {

constexpr std::array<std::string_view, 32> kOnsets = {
    "dr", "br", "gr", "kr", "pr", "tr", "vr", "fr", "zr", "bl", "gl", "kl", "pl", "sl", "fl", "vl",
    "sk", "st", "sp", "sn", "sm", "sw", "th", "sh", "zh", "kh", "gh", "rh", "dh", "tw", "dw", "kw"};
constexpr std::string_view kFirstVowels = "aeio";
constexpr std::string_view kConsonants = "sbdfghklmnprtvwz";
constexpr std::string_view kSecondVowels = "yauo";
constexpr std::array<std::string_view, 16> kCodas = {
    "n", "x", "l", "r", "s", "k", "m", "d", "th", "st", "sh", "rn", "lk", "nd", "rk", "ns"};
constexpr std::array<std::string_view, 26> kBlockedShort = {
    "brogan",  "dragon",  "orvane",  "flagon",  "floral",  "global",  "primal",  "primus", "proton",
    "shaman",  "shogun",  "slalom",  "slogan",  "spinal",  "spiral",  "status",  "thorax", "tribal",
    "brigand", "brogans", "dragons", "flagons", "protons", "shamans", "shoguns", "slogans"};

constexpr std::string_view kTagConsonants = "bdfgklmrvz";
constexpr std::string_view kTagVowels = "aiou";
constexpr std::array<std::string_view, 34> kBlockedTags = {
    "bazar", "dildo", "fakir", "farad", "fubar", "gulag", "kabob", "kafir", "kilim",
    "kodak", "labor", "lazar", "lidar", "livid", "lurid", "modal", "mogul", "molar",
    "moral", "mural", "rabid", "radar", "razor", "rigid", "rigor", "rival", "rumor",
    "rural", "valid", "vigil", "vigor", "viral", "vivid", "vizor"};

// A per-thread generator; each draw is uniform over its n choices.
std::size_t draw(std::size_t n) {
  thread_local std::mt19937_64 gen = [] {
    std::uint64_t seed = 0;
    base::random_fill(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed);
    return std::mt19937_64(seed);
  }();
  std::uniform_int_distribution<std::size_t> dist(0, n - 1);
  return dist(gen);
}

template <class List>
bool contains(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_tag(std::string_view s) {
  auto in = [](std::string_view set, char c) { return set.find(c) != std::string_view::npos; };
  return s.size() == 5 && in(kTagConsonants, s[0]) && in(kTagVowels, s[1]) &&
         in(kTagConsonants, s[2]) && in(kTagVowels, s[3]) && in(kTagConsonants, s[4]);
}

bool is_short_id(std::string_view s) {
  if (s.size() != 6 && s.size() != 7) return false;
  auto in = [](std::string_view set, char c) { return set.find(c) != std::string_view::npos; };
  if (!contains(kOnsets, s.substr(0, 2))) return false;
  if (!in(kFirstVowels, s[2]) || !in(kConsonants, s[3]) || !in(kSecondVowels, s[4])) return false;
  std::string_view coda = s.substr(5);
  for (std::size_t i = 0; i < kCodas.size(); ++i) {
    if (kCodas[i] == coda) return true;
  }
  return false;
}

struct UtcFields {
  int year, month, day, hour, minute, second, millis;
};

UtcFields utc_fields(base::SystemTime t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  auto secs = floor<seconds>(since);
  auto millis = duration_cast<milliseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1,           tm.tm_mday, tm.tm_hour, tm.tm_min,
          tm.tm_sec,         static_cast<int>(millis)};
}

}  // namespace

bool is_valid_capture_id(std::string_view text) {
  if (text.empty() || text == "." || text.find("..") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

bool is_reserved_name(std::string_view text) {
  return text == ".pending" || text == ".sources" || text == ".backup";
}

Result<CaptureId> CaptureId::parse(std::string_view text) {
  if (!is_valid_capture_id(text) || is_reserved_name(text)) {
    return fail("invalid capture id: " + std::string(text));
  }
  return CaptureId(std::string(text));
}

std::string new_capture_short_id() {
  for (;;) {
    std::string s(kOnsets[draw(kOnsets.size())]);
    s += kFirstVowels[draw(kFirstVowels.size())];
    s += kConsonants[draw(kConsonants.size())];
    s += kSecondVowels[draw(kSecondVowels.size())];
    s += kCodas[draw(kCodas.size())];
    if (!contains(kBlockedShort, s)) return s;
  }
}

std::string new_pending_tag() {
  for (;;) {
    std::string s;
    s += kTagConsonants[draw(kTagConsonants.size())];
    s += kTagVowels[draw(kTagVowels.size())];
    s += kTagConsonants[draw(kTagConsonants.size())];
    s += kTagVowels[draw(kTagVowels.size())];
    s += kTagConsonants[draw(kTagConsonants.size())];
    if (!contains(kBlockedTags, s)) return s;
  }
}

std::string capture_time_text(base::SystemTime t) {
  UtcFields f = utc_fields(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d-%03d", f.year, f.month, f.day, f.hour,
                f.minute, f.second, f.millis);
  return buf;
}

std::string capture_time_text_seconds(base::SystemTime t) {
  UtcFields f = utc_fields(t);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", f.year, f.month, f.day, f.hour,
                f.minute, f.second);
  return buf;
}

std::optional<std::string> short_id_of(std::string_view text) {
  std::size_t dash = text.rfind('-');
  std::string_view last = dash == std::string_view::npos ? text : text.substr(dash + 1);
  if (last.size() < 5 || last.size() > 7) return std::nullopt;
  if (std::any_of(last.begin(), last.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  if (last.size() == 5 ? is_tag(last) : is_short_id(last)) return std::string(last);
  return std::nullopt;
}

std::string short_id_or_whole(std::string_view text) {
  return short_id_of(text).value_or(std::string(text));
}

std::string new_capture_id(const CaptureStore& store, base::SystemTime capture_time) {
  std::unordered_set<std::string> taken;
  if (auto names = list_capture_names(store); names.ok()) {
    for (const auto& name : *names) {
      if (auto s = short_id_of(name)) taken.insert(std::move(*s));
    }
  }
  std::string short_id = new_capture_short_id();
  if (!taken.empty()) {
    int tested = 0;
    while (taken.count(short_id) != 0) {
      if (++tested >= 1000) {
        short_id = new_capture_short_id();
        break;
      }
      short_id = new_capture_short_id();
    }
  }
  return "capture-" + capture_time_text(capture_time) + "-" + short_id;
}

}  // namespace orvane::captures
