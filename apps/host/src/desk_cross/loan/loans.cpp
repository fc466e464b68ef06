#include "desk_cross/loan/loans.hpp"

#include <algorithm>
#include <cmath>

#include "lent_pointer/lent_pointer.hpp"
#include "lent_screen/lent_screen.hpp"
#include "orvane/base/log.hpp"
#include "server/net/client_message.hpp"

namespace orvane::desk_cross::loan {

namespace {

roam_link::LinkCommand message(net::ClientMessage::Variant v) {
  return roam_link::command::Send{net::ClientMessage{std::move(v)}};
}

void send(DeskPeer& peer, roam_link::LinkCommand command, const LoanEffects& fx) {
  if (fx.send) fx.send(peer, std::move(command));
}

net::Side wire_side(Side side) {
  return static_cast<net::Side>(static_cast<std::uint8_t>(side));
}

// Equal loans: the same screen, name and side, and the four numbers exactly equal (a NaN
// never equals).
bool same_loan(const std::optional<LentLoan>& a, const std::optional<LentLoan>& b) {
  if (!a || !b) return !a && !b;
  return a->screen == b->screen && a->name == b->name && a->side == b->side &&
         a->width == b->width && a->height == b->height && a->scale == b->scale &&
         a->refresh_hz == b->refresh_hz;
}

// The peer whose open loan lends this screen.
DeskPeer* borrower_of(Peers& peers, std::string_view screen) {
  for (auto& [id, p] : peers) {
    if (p.loan && p.loan->screen == screen && p.lent_source) return &p;
  }
  return nullptr;
}
const DeskPeer* borrower_of(const Peers& peers, std::string_view screen) {
  return borrower_of(const_cast<Peers&>(peers), screen);
}

}  // namespace

std::map<std::string, LentLoan> wanted_loans(const std::vector<desk_layout::Loan>& saved,
                                             const Descriptions& displays,
                                             const DeskGeometry& geometry) {
  std::map<std::string, LentLoan> out;
  for (const auto& loan : saved) {
    auto display = displays.find(loan.screen);
    if (display == displays.end()) continue;
    auto facing = desk_layout::side_towards_home(geometry, loan.to);
    if (!facing) continue;
    const Side side = desk_layout::home_screen_touches(geometry, loan.screen, loan.to)
                          ? *facing
                          : desk_layout::opposite(*facing);
    const DisplayDescription& d = display->second;
    out[loan.to] = LentLoan{loan.screen, d.name, d.width, d.height, d.scale, d.refresh_hz, side};
  }
  return out;
}

bool reconcile_loans(Peers& peers, const std::vector<desk_layout::Loan>& saved,
                     const Descriptions& displays, const DeskGeometry& geometry,
                     const LoanEffects& fx) {
  const auto wanted_all = wanted_loans(saved, displays, geometry);
  std::vector<std::string> closing;
  for (auto& [id, peer] : peers) {
    std::optional<LentLoan> wanted;
    if (peer.connected && !peer.live_screens.empty()) {
      if (auto it = wanted_all.find(id); it != wanted_all.end()) wanted = it->second;
    }
    if (same_loan(wanted, peer.loan)) continue;
    if (auto source = std::exchange(peer.lent_source, std::nullopt)) {
      send(peer, message(net::ClientMessage::LoanClose{*source}), fx);
    }
    if (peer.loan) closing.push_back(peer.loan->screen);
    peer.picture_tier = desk_layout::kNoTierAsked;
    peer.loan_refusal.reset();
    if (wanted) {
      log::info(kLoanLog, "roam: lending {} to {} on its {} side", wanted->screen,
                peer.peer.host_name, desk_layout::side_name(wanted->side));
      net::LoanScreen screen{wanted->width, wanted->height, wanted->scale, wanted->refresh_hz,
                             wanted->name};
      send(peer, message(net::ClientMessage::LoanOpen{screen, wire_side(wanted->side)}), fx);
    }
    peer.loan = std::move(wanted);
  }
  for (const auto& screen : closing) {
    if (fx.close_lent_screen) fx.close_lent_screen(screen);
  }
  return !closing.empty();
}

void update_picture_tier(DeskPeer& peer, bool away_here, const LoanEffects& fx) {
  if (!peer.loan_open()) return;
  PictureTier tier = kTierHidden;
  if (away_here) {
    tier = kTierFull;
  } else if (fx.lent_screen_pip_of && fx.lent_screen_pip_of(peer.loan->screen)) {
    tier = kTierPip;
  }
  if (tier == peer.picture_tier) return;
  peer.picture_tier = tier;
  send(peer,
       message(
           net::ClientMessage::LoanPicture{*peer.lent_source, static_cast<net::PictureTier>(tier)}),
       fx);
}

void on_loan_news(DeskPeer& peer, const roam_link::LoanNews& news, bool away_here,
                  const LoanEffects& fx) {
  const std::string& name = peer.peer.host_name;
  std::visit(
      [&](const auto& item) {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, roam_link::loan::Opened>) {
          if (!peer.loan) {
            send(peer, message(net::ClientMessage::LoanClose{item.source_id}), fx);
            return;
          }
          peer.lent_source = item.source_id;
          send(peer,
               message(net::ClientMessage::SelectSource{item.source_id,
                                                        std::vector<std::string>{"h264"}, true}),
               fx);
          log::info(kLoanLog, "roam: {} holds a display for {}", name, peer.loan->screen);
          if (fx.open_lent_screen) fx.open_lent_screen(peer.loan->screen, name);
          update_picture_tier(peer, away_here, fx);
          if (fx.refresh_desk) fx.refresh_desk();
        } else if constexpr (std::is_same_v<T, roam_link::loan::Refused>) {
          log::warn(kLoanLog, "roam: {} would not hold a display for {} ({})", name,
                    peer.loan ? peer.loan->screen : std::string("a screen"), item.reason);
          peer.loan_refusal = item.reason;
          if (fx.rebuild_view) fx.rebuild_view();
        } else if constexpr (std::is_same_v<T, roam_link::loan::SourceError>) {
          if (item.source_id && item.source_id == peer.lent_source) {
            log::warn(kLoanLog, "roam: {}, could not start the lent screen's picture ({})", name,
                      item.reason.value_or("no reason given"));
          }
        } else if constexpr (std::is_same_v<T, roam_link::loan::WebrtcOffer>) {
          if (!peer.loan_open() || std::find(item.mirrors.begin(), item.mirrors.end(),
                                             *peer.lent_source) == item.mirrors.end()) {
            return;
          }
          if (fx.relay_offer) fx.relay_offer(peer.loan->screen, item.sdp, news.epoch);
        } else if constexpr (std::is_same_v<T, roam_link::loan::WebrtcIce>) {
          if (!peer.loan_open()) return;
          if (fx.relay_ice) {
            fx.relay_ice(peer.loan->screen, item.candidate, item.sdp_m_line_index, news.epoch);
          }
        } else if constexpr (std::is_same_v<T, roam_link::loan::Hidden>) {
          if (!peer.loan || item.source_id != peer.lent_source) return;
          if (fx.set_hidden) fx.set_hidden(peer.loan->screen, item.windows);
        } else if constexpr (std::is_same_v<T, roam_link::loan::HostPointer>) {
          if (fx.set_cursor) fx.set_cursor(peer.peer.host_id, item.cursor);
        } else if constexpr (std::is_same_v<T, roam_link::loan::CursorImage>) {
          if (fx.store_sprite) fx.store_sprite(peer.peer.host_id, item);
        }
      },
      news.item);
}

void on_link_down(DeskPeer& peer, const LoanEffects& fx) {
  if (peer.loan_open() && fx.close_lent_screen) fx.close_lent_screen(peer.loan->screen);
  peer.loan.reset();
  peer.lent_source.reset();
  peer.loan_refusal.reset();
  peer.picture_tier = desk_layout::kNoTierAsked;
}

void on_crossing_published(Peers& peers, const std::optional<std::string>& away,
                           const DeskGeometry& geometry, const LoanEffects& fx) {
  bool away_on_open_loan = false;
  for (auto& [id, peer] : peers) {
    if (!peer.loan_open()) continue;
    const bool here = away && *away == id;
    away_on_open_loan = away_on_open_loan || here;
    std::optional<std::string> from;
    if (auto facing = desk_layout::side_towards_home(geometry, id)) {
      from = std::string(desk_layout::side_name(desk_layout::opposite(*facing)));
    }
    if (fx.update_lent_screen_shown) fx.update_lent_screen_shown(peer.loan->screen, here, from);
    update_picture_tier(peer, here, fx);
  }
  if (!away_on_open_loan && fx.hide_lent_pointer) fx.hide_lent_pointer();
}

void pointer_on_peer(const DeskPeer& peer, std::string_view screen_id, double nx, double ny,
                     const LoanEffects& fx) {
  if (peer.loan_open() && *peer.lent_source == screen_id) {
    if (fx.place_lent_pointer) fx.place_lent_pointer(peer.loan->screen, nx, ny);
  } else if (fx.hide_lent_pointer) {
    fx.hide_lent_pointer();
  }
}

std::optional<EntryPoint> lent_screen_entry_point(const Peers& peers, const DeskGeometry& geometry,
                                                  std::string_view screen, double x, double y) {
  const DeskPeer* peer = borrower_of(peers, screen);
  if (peer == nullptr) return std::nullopt;
  const auto* placed = geometry.find(peer->peer.host_id);
  if (placed == nullptr) return std::nullopt;
  std::optional<desk_layout::Rect> rect;
  for (const auto& d : placed->screens) {
    if (d.id == *peer->lent_source) {
      rect = desk_layout::rect_of(d);
      break;
    }
  }
  if (!rect) {
    for (const auto& b : placed->borrowed) {
      if (b.id == *peer->lent_source) {
        rect = b.rect;
        break;
      }
    }
  }
  if (!rect) return std::nullopt;
  // A fraction that is not a number lands on the near edge.
  auto clamp = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); };
  const double fx = clamp(x), fy = clamp(y);
  return EntryPoint{peer->peer.host_id,
                    *peer->lent_source,
                    fx,
                    fy,
                    {rect->x + rect->width * fx, rect->y + rect->height * fy}};
}

bool send_lent_screen_answer(Peers& peers, std::string_view screen, std::string sdp,
                             std::optional<std::uint32_t> epoch, const LoanEffects& fx) {
  DeskPeer* peer = borrower_of(peers, screen);
  if (peer == nullptr) return false;
  send(*peer, message(net::ClientMessage::WebrtcAnswer{std::move(sdp), epoch}), fx);
  return true;
}

bool send_lent_screen_ice(Peers& peers, std::string_view screen, std::string candidate,
                          std::uint32_t index, std::optional<std::uint32_t> epoch,
                          const LoanEffects& fx) {
  DeskPeer* peer = borrower_of(peers, screen);
  if (peer == nullptr) return false;
  send(*peer, message(net::ClientMessage::WebrtcIce{std::move(candidate), index, epoch}), fx);
  return true;
}

LoanEffects program_loan_effects(std::function<void()> refresh_desk,
                                 std::function<void()> rebuild_view) {
  LoanEffects fx;
  fx.send = [](DeskPeer& peer, roam_link::LinkCommand command) {
    (void)peer.send(std::move(command));
  };
  auto& screens = lent_screen::lent_screens();
  fx.open_lent_screen = [&screens](const std::string& s, const std::string& n) {
    screens.open(s, n);
  };
  fx.close_lent_screen = [&screens](const std::string& s) { screens.close(s); };
  fx.update_lent_screen_shown = [&screens](const std::string& s, bool viewer,
                                           std::optional<std::string> from) {
    screens.update_shown(s, viewer, std::move(from));
  };
  fx.lent_screen_pip_of = [&screens](const std::string& s) { return screens.pip_of(s); };
  fx.relay_offer = [&screens](const std::string& s, std::string sdp,
                              std::optional<std::uint32_t> epoch) {
    screens.relay_offer(s, std::move(sdp), epoch);
  };
  fx.relay_ice = [&screens](const std::string& s, std::string c, std::uint32_t i,
                            std::optional<std::uint32_t> epoch) {
    screens.relay_ice(s, std::move(c), i, epoch);
  };
  fx.set_hidden = [&screens](const std::string& s,
                             std::vector<roam_link::LoanHiddenWindow> windows) {
    screens.set_hidden(s, std::move(windows));
  };
  fx.set_cursor = [](const std::string& host, std::optional<std::string> cursor) {
    lent_pointer::set_lent_pointer_cursor(host, std::move(cursor));
  };
  fx.store_sprite = [](const std::string& host, const roam_link::loan::CursorImage& image) {
    lent_pointer::store_lent_pointer_sprite(host, image.id, image.size_pt, image.hotspot,
                                            image.png);
  };
  fx.place_lent_pointer = [](const std::string& screen, double x, double y) {
    lent_pointer::place_lent_pointer(screen, x, y);
  };
  fx.hide_lent_pointer = [] { lent_pointer::hide_lent_pointer(); };
  fx.refresh_desk = std::move(refresh_desk);
  fx.rebuild_view = std::move(rebuild_view);
  return fx;
}

}  // namespace orvane::desk_cross::loan
