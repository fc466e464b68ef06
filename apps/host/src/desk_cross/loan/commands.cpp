// lend_roam_screen and unlend_roam_screen (edits of the saved desk's loans), and the
// lent-screen page's signals, queued for the desk task from a lent screen's window only.
#include "commands/invoke.hpp"
#include "desk_cross/loan/loans.hpp"
#include "desk_cross/channel.hpp"
#include "desk_layout/desk_view.hpp"
#include "lent_screen/lent_screen.hpp"
#include "hub/hub.hpp"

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
    return queue_signal(a, desk_event::lent::Answer{
                               a.get<std::string>("sdp"),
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
  b.sync("lend_roam_screen", [](const Args& a) -> Answer {
    ORVANE_TRY(desk_layout::lend_screen(a.shared<hub::Hub>("hub"), a.get<std::string>("screen"),
                                        a.get<std::string>("to")));
    return json::Value();
  });
  b.sync("unlend_roam_screen", [](const Args& a) -> Answer {
    ORVANE_TRY(
        desk_layout::unlend_screen(a.shared<hub::Hub>("hub"), a.get<std::string>("screen")));
    return json::Value();
  });
}

}  // namespace orvane::desk_cross::loan
