// The host drawing mode the Hub keeps: whether the local user draws on the screen, with
// which tool, in which pointer style and on which capture source. Each field has its own
// lock, held only for its read or write; nothing here is stored or announced (callers
// run the host drawing sync and emit "drawing:changed" themselves).
//
// Reached as the Hub area `hub.area<HostDrawing>()`.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::surface {

enum class HostDrawState : std::uint8_t { off = 0, idle = 1, drawing = 2, text_editing = 3 };

// A cursor plugin's item: "a/b", each part 1 to 64 of a-z, 0-9 and "-", not starting
// with "-".
bool is_plugin_item_ref(std::string_view text);

class HostDrawing {
 public:
  HostDrawState state() const;
  std::string tool() const;
  // State drawing with the tool "pen".
  void start();
  // State off with the tool "none".
  void stop();
  // Drawing or text editing becomes idle with "none"; answers whether it changed.
  bool suspend();
  // "none" turns an active state idle (nothing while off); any other tool turns drawing on
  // with that tool. Answers whether state or tool changed.
  bool set_tool(const std::string& tool);
  void set_text_editing(bool on);

  std::string pointer_style() const;
  // "arrowhead", "laser" and plugin items are kept, anything else becomes "os"; a style
  // other than "os" puts an active tool down. Answers whether the style changed.
  bool set_pointer_style(const std::string& name);

  std::optional<std::string> source() const;
  bool set_source(std::optional<std::string> source);

 private:
  mutable std::mutex draw_mu_;
  HostDrawState state_ = HostDrawState::off;
  std::string tool_ = "none";
  mutable std::mutex style_mu_;
  std::string style_ = "os";
  mutable std::mutex source_mu_;
  std::optional<std::string> source_;
};

}  // namespace orvane::surface
