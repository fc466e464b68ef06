#include "server/dispatch/input_control.hpp"

#include <exception>

#include "orvane/base/log.hpp"

namespace orvane::dispatch {

namespace {
constexpr std::string_view kInputLog = "orvane::input";
constexpr std::uint32_t kMostStarts = 3;
constexpr auto kRoamKeyLease = std::chrono::seconds(30);
}  // namespace

std::optional<InputTarget> resolve_input_target(const std::vector<std::string>& shown,
                                                const std::optional<std::string>& source,
                                                const std::optional<std::string>& crossing,
                                                bool keys_or_text) {
  if (crossing) return InputTarget{*crossing, access::PermissionResource::roam};
  if (source) {
    for (const auto& id : shown) {
      if (id == *source) return InputTarget{id, access::PermissionResource::input};
    }
    if (shown.empty() && keys_or_text) return InputTarget{};
    return std::nullopt;
  }
  if (shown.size() == 1) return InputTarget{shown.front(), access::PermissionResource::input};
  if (shown.empty() && keys_or_text) return InputTarget{};
  return std::nullopt;
}

std::optional<std::string> find_target_source(const std::vector<std::string>& shown,
                                              const std::optional<std::string>& source) {
  if (source) {
    for (const auto& id : shown) {
      if (id == *source) return id;
    }
    return std::nullopt;
  }
  if (shown.size() == 1) return shown.front();
  return std::nullopt;
}

InputControl::InputControl(Body body, std::function<void(bool)> availability,
                           std::function<void(KeyRefusalReport)> on_key_refusal,
                           Reports on_pointer_report)
    : body_(std::move(body)),
      availability_(std::move(availability)),
      on_key_refusal_(std::move(on_key_refusal)),
      on_pointer_report_(std::move(on_pointer_report)) {}

InputControl::~InputControl() {
  stop();
  thread_.stop();
}

std::uint32_t InputControl::starts() const {
  return starts_;
}
bool InputControl::unavailable() const {
  return unavailable_;
}
bool InputControl::running() const {
  return requests_ != nullptr;
}

void InputControl::give_up() {
  unavailable_ = true;
  if (reported_ != Reported::unavailable) {
    reported_ = Reported::unavailable;
    if (availability_) availability_(false);
  }
}

bool InputControl::start_thread() {
  if (starts_ - stopped_ >= kMostStarts) {
    give_up();
    return false;
  }
  ++starts_;
  auto requests = std::make_shared<Requests>();
  try {
    thread_ = base::OwnedThread("orvane-input", [body = body_, requests, refusals = refusals_,
                                                 sink = on_key_refusal_,
                                                 pointer_sink = on_pointer_report_,
                                                 availability = availability_](
                                                    const base::CancelToken&) {
      Outcomes outcomes = [refusals, sink](local_input::KeyOutcome outcome, std::string source) {
        KeyRefusalReport report{std::move(source), outcome};
        if (sink) {
          sink(std::move(report));
        } else {
          refusals->push(std::move(report));
        }
      };
      Reports reports = [pointer_sink](const local_input::PointerReport& report) {
        if (pointer_sink) pointer_sink(report);
      };
      Works works = [availability](bool taken) {
        if (availability) availability(taken);
      };
      try {
        if (body) body(*requests, outcomes, reports, works);
      } catch (const std::exception& e) {
        log::emit(log::Level::error, kInputLog,
                  std::string("the input injection thread failed: ") + e.what());
      }
      // Whatever ended the body, nothing more reaches this thread.
      requests->close();
    });
  } catch (const std::exception& e) {
    log::emit(log::Level::error, kInputLog,
              std::string("could not spawn the input injection thread: ") + e.what());
    if (starts_ - stopped_ >= kMostStarts) give_up();
    return false;
  }
  requests_ = std::move(requests);
  unavailable_ = false;
  if (reported_ != Reported::available) {
    reported_ = Reported::available;
    if (availability_) availability_(true);
  }
  return true;
}

void InputControl::queue(local_input::InputRequest request) {
  for (;;) {
    if (!requests_) {
      if (unavailable_ && starts_ - stopped_ >= kMostStarts) return;
      if (!start_thread()) return;
    }
    if (requests_->push(request)) return;
    log::emit(log::Level::error, kInputLog, "the input injection thread died mid-session");
    requests_.reset();
  }
}

void InputControl::stop() {
  if (!requests_) return;
  const bool alive = requests_->push(local_input::request::ReleaseAll{});
  requests_->close();
  requests_.reset();
  // A thread ended on purpose is not held against the limit; one found dead still is.
  if (alive) ++stopped_;
}

std::vector<KeyRefusalReport> InputControl::take_key_refusals() {
  std::vector<KeyRefusalReport> out;
  while (auto r = refusals_->try_pop()) out.push_back(std::move(*r));
  return out;
}

void HeldRoamKeys::note(const std::string& key, bool down,
                        std::chrono::steady_clock::time_point now) {
  if (down) {
    keys.insert(key);
  } else {
    keys.erase(key);
  }
  renew(now);
}

void HeldRoamKeys::renew(std::chrono::steady_clock::time_point now) {
  if (keys.empty()) {
    lease.reset();
  } else {
    lease = now + kRoamKeyLease;
  }
}

}  // namespace orvane::dispatch
