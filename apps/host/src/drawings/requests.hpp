// Asking a source's overlay page for its drawing document: an event with a fresh nonce to
// that one window, and the page's answer through `overlay_document_response`. The table of
// pending requests joins the two; its lock is held only to look up, add or remove an entry,
// never while sending or waiting.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::drawings {

// The overlay windows, as the requests reach them.
struct OverlayPages {
  // Whether a window with that label exists now.
  std::function<bool(const std::string& label)> exists;
  // Sends an event to that window's pages only.
  std::function<Status(const std::string& label, std::string_view event, const json::Value&)> send;
};

class OverlayDocumentRequests {
 public:
  explicit OverlayDocumentRequests(OverlayPages pages,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(2))
      : pages_(std::move(pages)), timeout_(timeout) {}

  // The document of the source's overlay page, waiting at most the time-out; none when the
  // source has no overlay window, the event cannot be sent or no answer comes in time.
  // Blocks: never call it on the thread that delivers the answer command.
  std::optional<json::Value> request_overlay_document(const std::string& source);

  // The answer command. The answering source is the calling window's own: a label other
  // than "overlay:<source>" answers nothing. An unknown nonce is dropped; an answer from
  // another source than the request's is logged and leaves the request pending.
  void deliver_overlay_document(std::string_view window_label, const std::string& nonce,
                                json::Value doc);
  void forget_document_request(const std::string& nonce);
  std::size_t pending() const;

 private:
  struct Pending {
    std::string source;
    std::promise<json::Value> reply;
  };
  OverlayPages pages_;
  std::chrono::milliseconds timeout_;
  mutable std::mutex mu_;
  std::map<std::string, Pending, std::less<>> pending_;
};

}  // namespace orvane::drawings
