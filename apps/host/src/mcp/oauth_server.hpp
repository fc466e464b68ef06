// The OAuth state of the agent endpoint: its issuer and resource, the consents waiting for an
// answer (and the operator's prompts behind them), the codes not yet redeemed and the
// registration window, all in memory. Each table has its own lock, held briefly and never
// with another or across a store call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvane::mcp {

inline constexpr std::chrono::seconds kConsentLifetime{300};
inline constexpr std::chrono::seconds kCodeLifetime{60};
// A client holds at most this many consents waiting for an answer, the clients of one asker
// (a local user, or an address) this many together, and the endpoint this many in all: a
// newer one takes the place of the oldest that nobody has asked the operator about yet
// (its page shown, and never answered), the client's own first, then its asker's; in a full
// table, one of the asker that holds the most, asked about or not, gives way to an asker
// that holds fewer. The consents of an app the operator allowed before count against its
// own four alone: it is always asked. A consent whose prompt the operator refused is gone.
inline constexpr std::size_t kConsentsPerClient = 4;
inline constexpr std::size_t kConsentsPerAsker = 16;
inline constexpr std::size_t kPendingConsentLimit = 64;
// A consent answered "approve" waits this long at most for the operator's answer, and is
// then answered with a page that asks again; at most this many answers of one client wait
// at once, the others are answered so at once.
inline constexpr std::chrono::seconds kConsentAnswerWait{3};
inline constexpr std::size_t kConsentWaitsPerClient = 2;
// A consent the operator is asked about lives while its page is open: a page posts again two
// seconds after each answer, so one with no post waiting and none for this long is gone (its
// agent has exited), as is one whose every waiting post's connection closed. Its request then
// leaves the operator's prompt.
inline constexpr std::chrono::milliseconds kConsentPollGap{3500};
// Each asker (a local user, or an address) registers at most this many clients a window.
inline constexpr std::chrono::seconds kRegistrationWindow{600};
inline constexpr std::uint32_t kRegistrationsPerWindow = 10;
// The windows kept at once; an asker that finds them all running is refused.
inline constexpr std::size_t kRegistrationAskers = 1024;

// The operator's prompt behind a client's consents: raised at the first Allow on one of
// their pages, answered once for all that were asked under it.
struct ConsentAsk {
  std::mutex mu;
  std::optional<bool> answer;  // the operator's, once seen
  // Whether the operator's prompt is up: an Allow of the same page that comes while the
  // first raises it waits for the prompt; a prompt that has gone without an answer is a no.
  bool raised = false;
  // Looks for the operator's answer among those given since the prompt was raised (under
  // `mu`); none while there is none.
  std::function<std::optional<bool>()> look;
  // The answer, when one has come.
  std::optional<bool> answered() {
    std::lock_guard lock(mu);
    if (!answer && look) answer = look();
    return answer;
  }
  void mark_raised() {
    std::lock_guard lock(mu);
    raised = true;
  }
  bool is_raised() {
    std::lock_guard lock(mu);
    return raised;
  }
  // Whether the operator's prompt is still up (none: not known); set by who raises it.
  std::function<bool()> prompt_up;
  // Whether the operator said no: the answer no, or a raised prompt that went unanswered.
  bool refused() {
    if (auto a = answered()) return !*a;
    return is_raised() && prompt_up && !prompt_up();
  }
};

struct PendingConsent {
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::string scope;
  std::optional<std::string> state;
  // Who asked: "uid N" for a local user, else "address A".
  std::string asker;
  // An app the operator allowed before.
  bool allowed_before = false;
  std::chrono::steady_clock::time_point created;
  // The prompt it waits on; none until its page's Allow raised one.
  std::shared_ptr<ConsentAsk> asked;
  // Its page's posts waiting for the operator now, and when the last one came or ended.
  std::size_t posts = 0;
  std::chrono::steady_clock::time_point heard;
};

struct IssuedCode {
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::string scope;
  std::chrono::steady_clock::time_point issued;
};

class OAuthServer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit OAuthServer(std::string issuer);

  const std::string& issuer() const { return issuer_; }
  const std::string& resource() const { return resource_; }
  // The discovery documents' texts: the protected resource's and the authorization server's.
  const std::string& resource_document() const { return resource_document_; }
  const std::string& server_document() const { return server_document_; }

  // Counts one registration of the asker; false when its window is full.
  bool admit_registration(const std::string& asker, Clock::time_point now);
  // Stores the consent under a new nonce, in the place of the oldest consent nobody asked
  // the operator about when its client (or the endpoint) holds all it may; none when every
  // one of them was asked about.
  std::optional<std::string> new_pending_consent(PendingConsent consent, Clock::time_point now);
  // A copy of the consent under the nonce, which stays; none when unknown or too old.
  std::optional<PendingConsent> peek_pending_consent(const std::string& nonce,
                                                     Clock::time_point now);
  // The prompt the consent waits on: the one its client's consents wait on while it is not
  // answered, else a new one made by `make` (`fresh`: the caller raises it). None when the
  // consent is gone.
  struct Asked {
    std::shared_ptr<ConsentAsk> ask;
    bool fresh = false;
  };
  std::optional<Asked> ask_for_consent(const std::string& nonce, Clock::time_point now,
                                       const std::function<std::shared_ptr<ConsentAsk>()>& make);
  // Takes the consent out; none when unknown or older than its lifetime.
  std::optional<PendingConsent> take_pending_consent(const std::string& nonce,
                                                     Clock::time_point now);
  // A post of the consent's page starts waiting for the operator (`starts`) or ends; `gone`:
  // its connection closed, which ends the consent when no other post of it waits.
  void note_post(const std::string& nonce, Clock::time_point now, bool starts, bool gone = false);
  // Ends the consents whose page is gone (see kConsentPollGap). True while a consent asked
  // about is left, which the caller watches on; false, and the watch ended, when none is.
  bool sweep_gone_pages(Clock::time_point now);
  // Takes the watch on consents asked about when nobody holds it (true: the caller runs it).
  bool begin_page_watch();
  void end_page_watch();
  // The clients whose prompt no consent waits on any more (taken out or expired since the
  // last call): their prompts are withdrawn.
  std::vector<std::string> take_forsaken_prompts();
  // Counts one more answer of the client waiting for its operator; false, and nothing
  // counted, when kConsentWaitsPerClient wait already.
  bool begin_wait(const std::string& client_id);
  void end_wait(const std::string& client_id);
  std::string issue_code(IssuedCode code, Clock::time_point now);
  // Takes the code out (used up whatever follows); none when unknown or too old.
  std::optional<IssuedCode> take_code(const std::string& code, Clock::time_point now);

 private:
  void purge_locked(Clock::time_point now);
  // Takes out the consents whose prompt the operator refused.
  void purge_refused_locked();
  // The consent under the nonce, after a purge (pending_.end() when there is none).
  std::map<std::string, PendingConsent>::iterator find_locked(const std::string& nonce,
                                                              Clock::time_point now);
  void forget_locked(std::map<std::string, PendingConsent>::iterator it);

  const std::string issuer_;
  const std::string resource_;
  const std::string resource_document_;
  const std::string server_document_;
  struct Window {
    Clock::time_point start;
    std::uint32_t count = 0;
  };
  std::mutex window_mu_;
  std::map<std::string, Window> windows_;  // by asker
  std::mutex pending_mu_;
  std::map<std::string, PendingConsent> pending_;
  std::vector<std::string> forsaken_;         // clients whose prompt lost its last consent
  std::map<std::string, std::size_t> waits_;  // answers waiting, per client
  bool page_watch_ = false;                   // someone runs sweep_gone_pages
  std::mutex codes_mu_;
  std::map<std::string, IssuedCode> codes_;
};

}  // namespace orvane::mcp
