// The records a peer host sends on a roam link, read from its parsed messages: the pointer's
// place, the displays of its desk, a returning drag's items and the screen-loan news. A
// reader takes member names exactly, skips members it does not know and names the first
// required member that is missing; a message text is parsed with repeated members refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "roam_link/link.hpp"
#include "server/net/client_message.hpp"
#include "server/net/client_message_parts.hpp"

namespace orvane::roam_link {

using net::DraggedItem;
struct Returning {
  std::string request_id;
  std::vector<DraggedItem> items;
  bool operator==(const Returning&) const = default;
};
struct LoanHiddenWindow {
  std::optional<std::string> app;
  std::vector<std::array<double, 4>> parts;
  bool operator==(const LoanHiddenWindow&) const = default;
};

// The text of a member of a peer's message: none when `v` is not an object, or the member is
// missing or not a string (a field of the wrong type counts as absent).
std::optional<std::string> text_member(const json::Value& v, const char* name);
// The same, with an empty text counted as absent.
std::optional<std::string> nonempty_text_member(const json::Value& v, const char* name);

Result<DeskPointerAt> read_desk_pointer_at(const json::Value& v);
Result<DeskDisplay> read_desk_display(const json::Value& v);
Result<std::vector<DeskDisplay>> read_desk_displays(const json::Value& v);
Result<DraggedItem> read_dragged_item(const json::Value& v);
Result<Returning> read_returning(const json::Value& v);
Result<LoanHiddenWindow> read_loan_hidden_window(const json::Value& v);
// The "screen" of "loan-open", as the session server reads it.
using net::read_loan_screen;

// {"sourceId","x","y"}, in that order; a coordinate that is not finite is written as null.
std::string write_desk_pointer_at(const DeskPointerAt& at);

// The peer's display list as the link's watchers see it: the list held last and a version
// that advances only when the list changed. Watchers are called on the publishing thread,
// outside the channel's lock.
class DisplayWatch {
 public:
  using Watcher = std::function<void(const std::vector<DeskDisplay>&)>;
  // Returns an id for `unwatch`.
  std::uint64_t watch(Watcher watcher);
  void unwatch(std::uint64_t id);
  std::vector<DeskDisplay> displays() const;
  std::uint64_t version() const;

 private:
  friend bool publish_peer_displays(DisplayWatch& channel, std::vector<DeskDisplay> displays);
  mutable std::mutex mutex_;
  std::vector<DeskDisplay> displays_;
  std::uint64_t version_ = 0;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Watcher>>> watchers_;
};

// Stores `displays` in the channel; when they differ from the held list (by id and by numeric
// equality of the four numbers, so NaN never equals), advances the version and wakes every
// watcher. Returns whether watchers were woken.
bool publish_peer_displays(DisplayWatch& channel, std::vector<DeskDisplay> displays);

// One screen-loan item of a peer's message, with the message's epoch when it is an integer
// from 0 to 2^32 - 1.
namespace loan {
struct Opened {
  std::string source_id;
};
struct Refused {
  std::string reason;
};
struct WebrtcOffer {
  std::string sdp;
  std::vector<std::string> mirrors;
};
struct WebrtcIce {
  std::string candidate;
  std::uint32_t sdp_m_line_index = 0;
};
struct SourceError {
  std::optional<std::string> source_id, reason;
};
struct HostPointer {
  std::optional<std::string> cursor;
};
struct Hidden {
  std::string source_id;
  std::vector<LoanHiddenWindow> windows;
};
struct CursorImage {
  std::string id;
  std::array<double, 2> size_pt{};
  std::array<double, 2> hotspot{};
  std::string png;
};
}  // namespace loan
struct LoanNews {
  std::optional<std::uint32_t> epoch;
  std::variant<loan::Opened, loan::Refused, loan::WebrtcOffer, loan::WebrtcIce, loan::SourceError,
               loan::HostPointer, loan::Hidden, loan::CursorImage>
      item;
};
// None when the message is not loan news or a required field is missing or malformed.
std::optional<LoanNews> read_loan_news(const json::Value& message);

}  // namespace orvane::roam_link
