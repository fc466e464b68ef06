#include "desk_cross/channel.hpp"

#include "orvane/base/sync.hpp"

namespace orvane::desk_cross {

std::optional<DeskEvent> desk_event_of(roam_link::DeskEvent link_event) {
  return std::visit(
      [](auto&& e) -> std::optional<DeskEvent> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, roam_link::event::PeerLoanNews>) {
          auto news = roam_link::read_loan_news(e.news);
          if (!news) return std::nullopt;
          return DeskEvent{desk_event::LoanNews{e.host_id, std::move(*news)}};
        } else {
          return DeskEvent{std::move(e)};
        }
      },
      std::move(link_event));
}

std::optional<DeskEvent> DeskChannel::post(DeskEvent event) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return event;
    if (items_.size() >= capacity_) {
      ++refused_;
      return event;
    }
    items_.push_back(std::move(event));
  }
  cv_.notify_one();
  return std::nullopt;
}

std::optional<DeskEvent> DeskChannel::receive_until(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return closed_ || woken_ || !items_.empty(); });
  woken_ = false;
  if (items_.empty()) return std::nullopt;
  DeskEvent e = std::move(items_.front());
  items_.pop_front();
  return e;
}

std::optional<DeskEvent> DeskChannel::try_receive() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  DeskEvent e = std::move(items_.front());
  items_.pop_front();
  return e;
}

void DeskChannel::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_one();
}

void DeskChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool DeskChannel::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::size_t DeskChannel::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

std::uint64_t DeskChannel::refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

std::optional<DeskEvent> post_desk_event(const DeskSender& sender, DeskEvent event) {
  if (!sender) return event;
  return sender->post(std::move(event));
}

namespace {
base::OnceCell<DeskSender>& sender_slot() {
  static auto* slot = new base::OnceCell<DeskSender>();  // lives until the process ends
  return *slot;
}
bool post_through_slot(DeskEvent event) {
  const DeskSender* sender = sender_slot().get();
  if (sender == nullptr) return false;
  return !post_desk_event(*sender, std::move(event)).has_value();
}
}  // namespace

bool set_desk_sender(DeskSender sender) {
  return sender_slot().set(std::move(sender));
}

DeskSender desk_sender() {
  const DeskSender* sender = sender_slot().get();
  return sender != nullptr ? *sender : nullptr;
}

bool queue_ask_permission(std::string host_id) {
  return post_through_slot(desk_event::AskPermission{std::move(host_id)});
}
bool queue_connect_peer(std::string host_id) {
  return post_through_slot(desk_event::ConnectPeer{std::move(host_id)});
}
bool queue_ask_peers(std::string topic) {
  return post_through_slot(desk_event::AskPeers{std::move(topic)});
}
bool queue_lent_screen_signal(desk_event::LentScreenSignal signal) {
  return post_through_slot(std::move(signal));
}

}  // namespace orvane::desk_cross
