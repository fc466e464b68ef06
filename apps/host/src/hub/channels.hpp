// The Hub's broadcast channels. Any holder of the Hub subscribes with
// `hub.channels().<name>.subscribe()` and then sees every message sent after that; a
// receiver that falls more than the capacity behind is told how many it missed. A
// Notice carries nothing: read the state again. Sends without receivers are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/sync.hpp"
#include "orvane/json/value.hpp"
#include "platform/a11y_focus/a11y_focus.hpp"

namespace orvane::hub {

struct Notice {};

// Where typed text is awaited on the host: the focused control, when it is editable.
struct InputFocus {
  std::optional<platform::FocusRect> rect;  // screen pixels
  std::optional<std::uint32_t> process;
  bool editable = false;
  bool operator==(const InputFocus&) const = default;
};

// A drawing frame of a source, handed on unchanged from the page that drew it.
struct DrawFrameMessage {
  std::string source_id;
  std::shared_ptr<const json::Value> frame;
};

// A window that only moved since the last settled arrangement.
struct WindowShift {
  std::uint32_t window = 0;
  double dx = 0, dy = 0;
  bool operator==(const WindowShift&) const = default;
};

inline constexpr std::size_t kChannelCapacity = 16;
inline constexpr std::size_t kDrawFrameCapacity = 256;

struct Channels {
  template <class T>
  using Channel = base::Broadcast<T>;

  Channel<Notice> sources{kChannelCapacity};
  Channel<Notice> displays{kChannelCapacity};
  Channel<std::string> tracked_window{kChannelCapacity};  // source id
  // Window ids whose arrangement changed; none means every window.
  Channel<std::optional<std::vector<std::string>>> arrangement{kChannelCapacity};
  // Windows that only moved (their cached content can be shifted).
  Channel<std::vector<WindowShift>> windows_translated{kChannelCapacity};
  // The records of windows whose accessibility trees went stale (a JSON array).
  Channel<std::shared_ptr<const json::Value>> tree_staleness{kChannelCapacity};
  Channel<Notice> input_switch{kChannelCapacity};
  Channel<Notice> roam{kChannelCapacity};
  Channel<Notice> terminals{kChannelCapacity};
  Channel<Notice> transfer_switch{kChannelCapacity};
  Channel<Notice> drawing_switch{kChannelCapacity};
  Channel<Notice> camera_switch{kChannelCapacity};
  Channel<Notice> microphone_switch{kChannelCapacity};
  Channel<Notice> audio_switch{kChannelCapacity};
  Channel<Notice> experiments{kChannelCapacity};
  Channel<Notice> virtual_monitor{kChannelCapacity};
  Channel<Notice> client_log_level{kChannelCapacity};
  Channel<Notice> quality{kChannelCapacity};
  Channel<Notice> recording{kChannelCapacity};
  Channel<Notice> drawing_shortcut{kChannelCapacity};
  Channel<std::string> saved_areas{kChannelCapacity};  // name of the saved area
  Channel<Notice> interfaces{kChannelCapacity};
  Channel<Notice> principals{kChannelCapacity};
  // A principal lost its access (a device forgotten or disconnected, a client revoked):
  // every live session checks its client again.
  Channel<Notice> revocations{kChannelCapacity};
  Channel<InputFocus> input_focus{kChannelCapacity};
  Channel<DrawFrameMessage> drawing_frames{kDrawFrameCapacity};
  Channel<Notice> cloud{kChannelCapacity};
  Channel<Notice> permissions{kChannelCapacity};
  // The operator's answers to permission prompts (a JSON record).
  Channel<std::shared_ptr<const json::Value>> permission_answers{kChannelCapacity};
};

inline void notify(base::Broadcast<Notice>& channel) {
  channel.send(Notice{});
}

}  // namespace orvane::hub
