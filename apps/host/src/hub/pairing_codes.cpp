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

std::vector<std::pair<std::string, PairingCodes::Instant>>::iterator PairingCodes::find(
    std::vector<std::pair<std::string, Instant>>& book, std::string_view code) {
  auto found = book.end();
  for (auto it = book.begin(); it != book.end(); ++it) {
    // No early exit: every entry is compared.
    if (base::constant_time_equal(it->first, code) && found == book.end()) found = it;
  }
  return found;
}

void PairingCodes::purge(Instant now) {
  auto too_old = [&](const auto& e) { return now - e.second > kLifetime; };
  std::erase_if(live_, too_old);
  std::erase_if(used_, too_old);
  auto stale = [&](const std::deque<Instant>& d) {
    return !d.empty() && now - d.front() > kAttemptWindow;
  };
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    while (stale(it->second)) it->second.pop_front();
    it = it->second.empty() ? attempts_.erase(it) : std::next(it);
  }
  while (stale(wrong_)) wrong_.pop_front();
}

PairingCode PairingCodes::issue(Instant now, std::int64_t unix_ms) {
  purge(now);
  std::string code;
  do {
    const base::Bytes raw = base::random_bytes(8);
    code.clear();
    for (std::uint8_t b : raw) code.push_back(kPairingAlphabet[b % 32]);
  } while (find(live_, code) != live_.end());
  live_.emplace_back(code, now);
  return PairingCode{code, (unix_ms < 0 ? 0 : unix_ms) + kPairingLifetimeMs};
}

PairingCodes::Redeemed PairingCodes::redeem_telling(std::string_view presented,
                                                    std::string_view source, Instant now) {
  purge(now);
  Redeemed out;
  auto mine = attempts_.find(source);
  if (mine == attempts_.end()) mine = attempts_.emplace(std::string(source), std::deque<Instant>{}).first;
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
  auto it = find(live_, code);
  if (it == live_.end()) {
    out.refusal = PairRefusal::invalid_code;
    wrong_.push_back(now);
    if (wrong_.size() >= kWrongCodeCeiling) {
      // Every code shown has had its share of guesses: none of them works any more.
      for (auto& [withdrawn, issued] : live_) {
        out.withdrawn.push_back(withdrawn);
        used_.emplace_back(std::move(withdrawn), now);
      }
      live_.clear();
      wrong_.clear();
    }
    return out;
  }
  const Instant issued = it->second;
  live_.erase(it);
  if (now - issued > kLifetime) {
    out.refusal = PairRefusal::expired_code;
    return out;
  }
  used_.emplace_back(code, now);
  return out;
}

bool PairingCodes::withdraw(std::string_view presented, Instant now) {
  purge(now);
  const std::string code = normalise_pairing_code(presented);
  auto it = find(live_, code);
  if (it == live_.end()) return false;
  live_.erase(it);
  used_.emplace_back(code, now);
  return true;
}

bool PairingCodes::is_live(std::string_view code, Instant now) {
  purge(now);
  return find(live_, normalise_pairing_code(code)) != live_.end();
}

PairingBook& pairing_book(Hub& hub) { return hub.area<PairingBook>(); }

}  // namespace orvane::hub
