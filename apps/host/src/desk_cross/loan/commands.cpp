// The lent-screen page's signals, queued for the desk task from a lent screen's window only.
#include "commands/invoke.hpp"
#include "desk_cross/channel.hpp"
#include "desk_cross/loan/loans.hpp"
#include "lent_screen/lent_screen.hpp"

namespace orvane::desk_cross::loan {

using commands::Answer;
using commands::Args;

namespace {

// Queues the signal for the calling window's lent screen; nothing for any other window.
template <class Signal>
Answer queue_signal(const Args& a, Signal signal) {
  if (auto screen = lent_screen::screen_of_label(a.window())) {
    (void)queue_lent_screen_signal(desk_event::LentScreenSignal{*screen, std::move(signal)});
  }
  return json::Value();
}

}  // namespace

void install_loan_commands(commands::Bodies& b) {
  b.sync("lent_screen_answer", [](const Args& a) {
    return queue_signal(a, desk_event::lent::Answer{a.get<std::string>("sdp"),
                                                    a.get<std::optional<std::uint32_t>>("epoch")});
  });
  b.sync("lent_screen_ice", [](const Args& a) {
    return queue_signal(a, desk_event::lent::Ice{a.get<std::string>("candidate"),
                                                 a.get<std::uint32_t>("sdpMLineIndex"),
                                                 a.get<std::optional<std::uint32_t>>("epoch")});
  });
  b.sync("lent_screen_enter", [](const Args& a) {
    return queue_signal(a, desk_event::lent::Enter{a.get<double>("x"), a.get<double>("y")});
  });
  b.sync("lent_screen_pip", [](const Args& a) {
    return queue_signal(a, desk_event::lent::Pip{a.get<bool>("shown")});
  });
}

}  // namespace orvane::desk_cross::loan
