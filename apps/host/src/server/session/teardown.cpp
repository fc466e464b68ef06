// The admitted client's part of a session's teardown.
#include "server/session/teardown.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "orvane/base/log.hpp"

#include "access/access.hpp"
#include "access/agents.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "store/rows.hpp"
#include "terminals/registry.hpp"

namespace orvane::session {

namespace slots {
wiring::Slot<std::function<void()>> close_drag_proxy("sessions.close_drag_proxy");
wiring::Slot<std::function<void()>> sync_host_drawing("sessions.sync_host_drawing");
}  // namespace slots

namespace {

constexpr std::string_view kTeardownLog = "orvane::server::session";

// Takes out the pending prompts of the client (by its id or its principal's) and its
// remembered session answers.
void drop_client_prompts(hub::Hub& hub, const std::string& client_id) {
  const std::string principal = access::client_principal(hub, client_id).id;
  auto& st = access::state(hub);
  std::vector<std::string> gone;
  {
    std::lock_guard lock(st.prompts_mu);
    for (auto it = st.prompts.begin(); it != st.prompts.end();) {
      if (it->second.principal_id == client_id || it->second.principal_id == principal) {
        gone.push_back(it->first);
        it = st.prompts.erase(it);
      } else {
        ++it;
      }
    }
  }
  access::forget_permission_answers(hub, access::remembered_answer_key(hub, client_id));
  for (const auto& id : gone) {
    json::Value v = json::Value::object();
    v["requestId"] = id;
    v["allowed"] = false;
    hub.emit_if_ready("permission:resolved", v);
  }
  if (!gone.empty()) hub::notify(hub.channels().permissions);
}

constexpr std::string_view kTerminalsJob = "releasing a client's terminals";

// Lets go of the client's terminals on the blocking pool; here when there is no pool or it
// takes no more work. The failure text of a release that threw, else nothing.
boost::asio::awaitable<Status> release_terminals(hub::Hub& hub, std::string client_id) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto release = [&hub, client_id, ran] {
    ran->store(true);
    terminals::release_client_terminals(hub, client_id);
  };
  Status outcome;
  if (const auto& rt = hub.runtime()) {
    auto releasing = runtime::run_blocking(rt->blocking(), std::string(kTerminalsJob), release);
    outcome = co_await std::move(releasing);
  }
  if (!ran->load()) {
    try {
      release();
      outcome = Status{};
    } catch (const std::exception& e) {
      outcome = fail(e.what());
    } catch (...) {
      outcome = fail("it ended abnormally");
    }
  }
  co_return outcome;
}

// Each step is its own: one that throws is logged and the rest still run.
template <class Body>
void step(std::string_view name, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    log::emit(log::Level::warn, kTeardownLog,
              "session teardown: " + std::string(name) + " failed: " + e.what());
  } catch (...) {
    log::emit(log::Level::warn, kTeardownLog, "session teardown: " + std::string(name) + " failed");
  }
}

}  // namespace

boost::asio::awaitable<void> client_left(hub::Hub& hub, std::string client_id,
                                         std::optional<std::string> left_at) {
  step("roam crossing", [&] { hub.release_crossing(client_id); });
  step("drag", [&] {
    if (auto close = slots::close_drag_proxy.get()) close();
  });
  auto releasing = release_terminals(hub, client_id);
  const Status released = co_await std::move(releasing);
  if (!released.ok()) {
    log::emit(log::Level::warn, kTeardownLog,
              "session teardown: terminals failed: " + released.error_text());
  }
  step("prompts", [&] { drop_client_prompts(hub, client_id); });
  // A paired device or computer was last seen now, when its session ended (or when it went,
  // where its session waited for it in vain): the store writes its journal to the disk, on
  // the blocking pool, before the lists are told it is gone.
  auto seen = [&hub, client_id, left_at] {
    auto db = hub.store();
    if (left_at) {
      (void)store::touch_device(*db, client_id, *left_at);
    } else {
      (void)store::touch_device(*db, client_id);
    }
  };
  if (const auto& rt = hub.runtime()) {
    auto touching = runtime::run_blocking(rt->blocking(), "noting when a device left", seen);
    (void)co_await std::move(touching);
  } else {
    step("last seen", seen);
  }
  step("live sessions", [&] {
    const bool agent = access::agent_client_owner(hub, client_id).has_value();
    access::note_client_gone(hub, client_id);
    // An agent's browser session is over with its session: its launch client goes.
    const bool launch_client_removed = access::remove_agent_client(hub, client_id);
    hub.emit_if_ready("devices:changed");
    if (agent || launch_client_removed) hub.emit_if_ready("oauth:changed");
  });
  step("host drawing", [&] {
    if (hub.can_emit()) {
      if (auto sync = slots::sync_host_drawing.get()) sync();
    }
  });
}

}  // namespace orvane::session
