// A session's hold on remote input: which shown source an input message acts on, and the
// session's own injection thread ("orvane-input") that performs the input in arrival
// order. The thread is started on the first event, replaced when it dies, and given up
// after three starts in one session that did not end on purpose.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "access/model.hpp"
#include "local_input/injector.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::dispatch {

// Where an input message acts and which permission it needs: the target is none only for
// keys and text while nothing is shown.
struct InputTarget {
  std::optional<std::string> source;
  access::PermissionResource resource = access::PermissionResource::input;
};

// Resolves the target of an input message from its `source` field, the session's shown
// sources and its crossing. None: the message is dropped. `keys_or_text` lets a message
// go on without a target while nothing is shown.
std::optional<InputTarget> resolve_input_target(const std::vector<std::string>& shown,
                                                const std::optional<std::string>& source,
                                                const std::optional<std::string>& crossing,
                                                bool keys_or_text);
// The source a drawing or capture message acts on: `source` when it is shown, the only
// shown source when it names none; else none.
std::optional<std::string> find_target_source(const std::vector<std::string>& shown,
                                              const std::optional<std::string>& source);

// A key outcome the thread reported for a key that had a target: (source id, outcome).
struct KeyRefusalReport {
  std::string source_id;
  local_input::KeyOutcome outcome = 0;
};

class InputControl {
 public:
  using Requests = base::Queue<local_input::InputRequest>;
  using Outcomes = std::function<void(local_input::KeyOutcome, std::string)>;
  using Reports = std::function<void(const local_input::PointerReport&)>;
  using Works = std::function<void(bool)>;
  // The body of one injection thread: performs requests until the queue closes (or dies
  // earlier); reports refused keys on `outcomes`, the pointer watch's findings on
  // `reports` and, on `works`, whether this computer takes the input it synthesises (all
  // always callable).
  using Body =
      std::function<void(Requests& requests, Outcomes outcomes, Reports reports, Works works)>;

  // `availability` hears true when a thread starts and false when injection is given up
  // (each only when it was not the last thing it heard), and, from the thread, what the
  // thread's `works` hears.
  // `on_key_refusal` hears refused keys from the thread (unset: they wait for
  // take_key_refusals); `on_pointer_report` hears the pointer watch of a controlled
  // source (unset: its findings are dropped).
  InputControl(Body body, std::function<void(bool)> availability,
               std::function<void(KeyRefusalReport)> on_key_refusal = nullptr,
               Reports on_pointer_report = nullptr);
  // Releases what the thread holds and waits for it to end.
  ~InputControl();
  InputControl(const InputControl&) = delete;
  InputControl& operator=(const InputControl&) = delete;

  // Queues one request, starting (or restarting) the thread when none runs; never waits
  // for the injection.
  void queue(local_input::InputRequest request);
  // Sends the release request and lets the thread end. A thread ended on purpose (the end
  // of a crossing, for one) did not die: it is not held against the limit on starts, so a
  // peer may cross in any number of times in one session, while threads that died count
  // against it whatever stops came between them.
  void stop();

  std::uint32_t starts() const;
  bool unavailable() const;
  bool running() const;
  // Key refusals reported since the last call.
  std::vector<KeyRefusalReport> take_key_refusals();

 private:
  enum class Reported : std::uint8_t { never, available, unavailable };
  bool start_thread();
  void give_up();

  Body body_;
  std::function<void(bool)> availability_;
  std::function<void(KeyRefusalReport)> on_key_refusal_;
  Reports on_pointer_report_;
  std::shared_ptr<Requests> requests_;  // none: no thread
  base::OwnedThread thread_;
  std::uint32_t starts_ = 0;
  std::uint32_t stopped_ = 0;  // threads ended on purpose while alive
  bool unavailable_ = false;
  Reported reported_ = Reported::never;
  std::shared_ptr<base::Queue<KeyRefusalReport>> refusals_ =
      std::make_shared<base::Queue<KeyRefusalReport>>();
};

// The held keys of a roaming peer and their lease: 30 seconds after the last message while
// any key is held.
struct HeldRoamKeys {
  std::set<std::string> keys;
  std::optional<std::chrono::steady_clock::time_point> lease;
  void note(const std::string& key, bool down, std::chrono::steady_clock::time_point now);
  void renew(std::chrono::steady_clock::time_point now);
};

}  // namespace orvane::dispatch
