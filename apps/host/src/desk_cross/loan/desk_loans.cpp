#include "desk_cross/loan/desk_loans.hpp"

#include "desk_cross/loan/loans.hpp"
#include "lent_screen/lent_screen.hpp"
#include "roam_link/paired_peers.hpp"

namespace orvane::desk_cross::loan {

namespace {

LoanEffects effects_of(Desk& desk) {
  Desk* d = &desk;
  LoanEffects fx = program_loan_effects([d] { desk_layout::refresh_desk(d->peer_desk); },
                                        [d] {
                                          if (!d->hub) return;
                                          desk_layout::rebuild_view(
                                              d->peer_desk, roam_link::load_paired_peers(*d->hub));
                                        });
  fx.send = [d](DeskPeer& peer, roam_link::LinkCommand command) {
    if (d->system.send) (void)d->system.send(peer, std::move(command));
  };
  return fx;
}

std::shared_ptr<const DeskGeometry> geometry_of(Desk& desk) {
  auto g = desk.system.geometry ? desk.system.geometry() : nullptr;
  return g ? g : std::make_shared<const DeskGeometry>();
}

bool away_on(const Desk& desk, const std::string& host) {
  return desk.away && desk.away->host_id == host;
}

void on_signal(Desk& desk, const desk_event::LentScreenSignal& s) {
  auto& peers = desk.peer_desk.peers;
  const LoanEffects fx = effects_of(desk);
  std::visit(
      [&](const auto& signal) {
        using T = std::decay_t<decltype(signal)>;
        if constexpr (std::is_same_v<T, desk_event::lent::Answer>) {
          (void)send_lent_screen_answer(peers, s.screen, signal.sdp, signal.epoch, fx);
        } else if constexpr (std::is_same_v<T, desk_event::lent::Ice>) {
          (void)send_lent_screen_ice(peers, s.screen, signal.candidate, signal.sdp_m_line_index,
                                     signal.epoch, fx);
        } else if constexpr (std::is_same_v<T, desk_event::lent::Enter>) {
          const auto geometry = geometry_of(desk);
          auto entry = lent_screen_entry_point(peers, *geometry, s.screen, signal.x, signal.y);
          if (!entry || !desk.system.raw_input) return;
          auto cursor = desk.system.raw_input->cursor_position();
          if (!cursor) return;
          lent_screen::lent_screens().grow(s.screen);
          desk_event::EdgeCrossing crossing;
          crossing.target = {entry->host_id, entry->source_id, entry->fx,
                             entry->fy,      entry->point.x,   entry->point.y};
          crossing.event_time = desk.system.now ? desk.system.now() : Clock::now();
          crossing.entry_x = cursor->first;
          crossing.entry_y = cursor->second;
          desk.cross_out(crossing);
        } else if constexpr (std::is_same_v<T, desk_event::lent::Pip>) {
          lent_screen::lent_screens().set_pip(s.screen, signal.shown);
          for (auto& [id, peer] : peers) {
            if (peer.loan && peer.loan->screen == s.screen) {
              update_picture_tier(peer, away_on(desk, id), fx);
            }
          }
        }
      },
      s.signal);
}

}  // namespace

void install_loan_parts(DeskParts& parts) {
  parts.loan_news = [](Desk& desk, const desk_event::LoanNews& e) {
    auto it = desk.peer_desk.peers.find(e.host_id);
    if (it == desk.peer_desk.peers.end()) return;
    on_loan_news(it->second, e.news, away_on(desk, e.host_id), effects_of(desk));
  };
  parts.lent_screen_signal = [](Desk& desk, const desk_event::LentScreenSignal& s) {
    on_signal(desk, s);
  };
  parts.crossing_published = [](Desk& desk) {
    const std::optional<std::string> away =
        desk.away ? std::optional<std::string>(desk.away->host_id) : std::nullopt;
    on_crossing_published(desk.peer_desk.peers, away, *geometry_of(desk), effects_of(desk));
  };
  parts.point_lent_pointer = [](Desk& desk, const std::string& host, const std::string& screen,
                                double nx, double ny) {
    auto it = desk.peer_desk.peers.find(host);
    if (it == desk.peer_desk.peers.end()) return;
    pointer_on_peer(it->second, screen, nx, ny, effects_of(desk));
  };
}

void install_loan_hooks(Desk& desk) {
  Desk* d = &desk;
  desk.peer_desk.hooks.reconcile_loans = [d] {
    return reconcile_loans(d->peer_desk.peers, d->peer_desk.saved.loans, d->peer_desk.descriptions,
                           *geometry_of(*d), effects_of(*d));
  };
  desk.peer_desk.hooks.close_lent_screen = [d](std::string_view host_id) {
    auto it = d->peer_desk.peers.find(std::string(host_id));
    if (it != d->peer_desk.peers.end()) on_link_down(it->second, effects_of(*d));
  };
}

}  // namespace orvane::desk_cross::loan
