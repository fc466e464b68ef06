#include "hub/pairing_codes.hpp"

#include <algorithm>

#include "hub/hub.hpp"
#include "orvane/base/encoding.hpp"

namespace orvane::hub {

std::string_view wire_name(PairRefusal r) {
  switch (r) {
    case PairRefusal::invalid_code:
      return "invalid-code";
    case PairRefusal::expired_code:
      return "expired-code";
    case PairRefusal::used_code:
      return "used-code";
    case PairRefusal::rate_limited:
      return "rate-limited";
  }
  return "invalid-code";
}

namespace {

// Unicode white space as UTF-8 sequences, beside the ASCII ones.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

}  // namespace

std::string normalise_pairing_code(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == ' ' || (c >= '\t' && c <= '\r') || c == '-') {
      ++i;
      continue;
    }
    bool wide = false;
    for (auto sp : kWideSpaces) {
      if (in.substr(i, sp.size()) == sp) {
        i += sp.size();
        wide = true;
        break;
      }
    }
    if (wide) continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    ++i;
  }
  return out;
}

template <class Entry>
typename std::vector<Entry>::iterator PairingCodes::find(std::vector<Entry>& book,
                                                        std::string_view code) {
  auto found = book.end();
  for (auto it = book.begin(); it != book.end(); ++it) {
    // No early exit: every entry is compared.
    if (base::constant_time_equal(it->code, code) && found == book.end()) found = it;
  }
  return found;
}

void PairingCodes::purge(Instant now) {
  // A code that lapsed is remembered as expired for as long again, so that the one who
  // typed it late is told so rather than that it is no code at all.
  for (auto it = live_.begin(); it != live_.end();) {
    if (now - it->issued <= kLifetime) {
      ++it;
      continue;
    }
    expired_.push_back(Used{std::move(it->code), it->issued + kLifetime});
    it = live_.erase(it);
  }
  std::erase_if(used_, [&](const Used& e) { return now - e.since > kLifetime; });
  std::erase_if(expired_, [&](const Used& e) { return now - e.since > kLifetime; });
  // The sources' attempts are swept at most once a second: many sources sending at once
  // would otherwise make each attempt walk all of them. A source's own attempts are
  // brought up to date before they are counted (redeem_telling).
  if (now < next_sweep_) return;
  next_sweep_ = now + std::chrono::seconds(1);
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    forget_stale(it->second, now);
    it = it->second.empty() ? attempts_.erase(it) : std::next(it);
  }
}

void PairingCodes::forget_stale(std::deque<Instant>& attempts, Instant now) {
  while (!attempts.empty() && now - attempts.front() > kAttemptWindow) attempts.pop_front();
}

PairingCode PairingCodes::issue(Instant now, std::int64_t unix_ms) {
  purge(now);
  std::string code;
  do {
    const base::Bytes raw = base::random_bytes(8);
    code.clear();
    for (std::uint8_t b : raw) code.push_back(kPairingAlphabet[b % 32]);
  } while (find(live_, code) != live_.end());
  live_.push_back(Live{code, now});
  return PairingCode{code, (unix_ms < 0 ? 0 : unix_ms) + kPairingLifetimeMs};
}

PairingCodes::Redeemed PairingCodes::redeem_telling(std::string_view presented,
                                                    std::string_view source, Instant now) {
  purge(now);
  Redeemed out;
  auto mine = attempts_.find(source);
  if (mine == attempts_.end()) mine = attempts_.emplace(std::string(source), std::deque<Instant>{}).first;
  forget_stale(mine->second, now);
  const bool limited = mine->second.size() >= kAttemptLimit;
  mine->second.push_back(now);
  if (limited) {
    out.refusal = PairRefusal::rate_limited;
    return out;
  }
  const std::string code = normalise_pairing_code(presented);
  if (find(used_, code) != used_.end()) {
    out.refusal = PairRefusal::used_code;
    return out;
  }
  if (find(expired_, code) != expired_.end()) {
    out.refusal = PairRefusal::expired_code;
    return out;
  }
  auto it = find(live_, code);
  if (it == live_.end()) {
    out.refusal = PairRefusal::invalid_code;
    // A wrong code is a guess at every code shown; one that has had its budget is retired.
    for (auto live = live_.begin(); live != live_.end();) {
      if (++live->wrong < kWrongGuessBudget) {
        ++live;
        continue;
      }
      out.withdrawn.push_back(live->code);
      used_.push_back(Used{std::move(live->code), now});
      live = live_.erase(live);
    }
    return out;
  }
  const Instant issued = it->issued;
  live_.erase(it);
  if (now - issued > kLifetime) {
    out.refusal = PairRefusal::expired_code;
    return out;
  }
  used_.push_back(Used{code, now});
  return out;
}

std::vector<std::string> PairingCodes::drop_live() {
  std::vector<std::string> dropped;
  for (auto& live : live_) dropped.push_back(std::move(live.code));
  live_.clear();
  return dropped;
}

bool PairingCodes::withdraw(std::string_view presented, Instant now) {
  purge(now);
  const std::string code = normalise_pairing_code(presented);
  auto it = find(live_, code);
  if (it == live_.end()) return false;
  live_.erase(it);
  used_.push_back(Used{code, now});
  return true;
}

bool PairingCodes::is_live(std::string_view code, Instant now) {
  purge(now);
  return find(live_, normalise_pairing_code(code)) != live_.end();
}

PairingBook& pairing_book(Hub& hub) { return hub.area<PairingBook>(); }

}  // namespace orvane::hub
