// The pairing-code book: the short codes this host shows so that a browser or phone can
// pair by typing one. A code is 8 characters of kPairingAlphabet, live for 180 seconds,
// redeemable once; a redeemed or withdrawn code is remembered as used for 180 seconds, and a
// code that lapsed unused as expired for 180 seconds after its lapse.
// Redeem attempts are limited to 10 in any 60 seconds per source address, whatever their
// codes: wrong codes spend the limits of the addresses that sent them, never the owner's.
// Beside that, each code has a budget of wrong guesses in its life: every wrong code from
// any address is a guess at every live code, and a code that has taken kWrongGuessBudget of
// them is retired (told as dismissed, and the page shows a new one). The budget is far more
// than many addresses send in a code's 180 seconds, so strangers cannot withdraw the code
// the owner is typing, and far less than the 2^40 codes there are, so that guessing one
// code in its life succeeds less than once in ten million tries.
//
// The book itself is a plain value that is told the time by its caller, so tests drive
// it with any clock; the Hub keeps the one book of the program behind its pairing lock
// (`pairing_book`).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::hub {

class Hub;

inline constexpr std::string_view kPairingAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::int64_t kPairingLifetimeMs = 180000;

// Why a redeem was refused, in wire order: "invalid-code", "expired-code", "used-code",
// "rate-limited".
enum class PairRefusal : std::uint8_t { invalid_code, expired_code, used_code, rate_limited };
std::string_view wire_name(PairRefusal r);

struct PairingCode {
  std::string code;  // 8 characters of kPairingAlphabet
  std::int64_t expires_at_ms = 0;
};

// Drops white space and '-', upper-cases the rest.
std::string normalise_pairing_code(std::string_view presented);

class PairingCodes {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kLifetime{180};
  static constexpr std::chrono::seconds kAttemptWindow{60};
  static constexpr std::size_t kAttemptLimit = 10;
  static constexpr std::size_t kWrongGuessBudget = 100000;

  struct Redeemed {
    std::optional<PairRefusal> refusal;  // none: accepted
    std::vector<std::string> withdrawn;  // the live codes whose budget this guess spent
  };

  // Mints a code that is not live yet. `unix_ms` is the wall clock (negative reads as 0).
  PairingCode issue(Instant now, std::int64_t unix_ms);
  // Accepted (nothing) or the refusal. Every attempt counts against the limit of its
  // `source` (the peer's address); a wrong code counts against the host's ceiling too.
  std::optional<PairRefusal> redeem(std::string_view presented, std::string_view source,
                                    Instant now) {
    return redeem_telling(presented, source, now).refusal;
  }
  // The same, with the codes that this attempt's reaching the ceiling withdrew.
  Redeemed redeem_telling(std::string_view presented, std::string_view source, Instant now);
  // Moves a live code to the used codes; no attempt is counted.
  bool withdraw(std::string_view presented, Instant now);
  // Every other code stops working (after a successful pairing); answers them.
  std::vector<std::string> drop_live();
  bool is_live(std::string_view code, Instant now);
  std::size_t live_count() const { return live_.size(); }

 private:
  void purge(Instant now);
  static void forget_stale(std::deque<Instant>& attempts, Instant now);
  // Finds the code by walking every entry with a constant-time comparison, so the time
  // taken does not tell how much of a guess was right.
  template <class Entry>
  static typename std::vector<Entry>::iterator find(std::vector<Entry>& book,
                                                    std::string_view code);

  struct Live {
    std::string code;
    Instant issued;
    std::size_t wrong = 0;  // wrong codes of every source since it was minted
  };
  struct Used {
    std::string code;
    Instant since;
  };

  std::map<std::string, std::deque<Instant>, std::less<>> attempts_;  // by source
  std::vector<Live> live_;
  std::vector<Used> used_;
  std::vector<Used> expired_;  // lapsed codes, `since` their lapse
  Instant next_sweep_{};
};

// The Hub's one book, behind its pairing lock.
struct PairingBook {
  std::mutex mu;
  PairingCodes codes;
};
PairingBook& pairing_book(Hub& hub);

}  // namespace orvane::hub
