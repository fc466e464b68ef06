// The per-source notes the Hub keeps beside each capture source's drawing: the overlay
// note and the pointer-surface value the frame grabber reads back. One table behind one
// lock, held only for the read or write; reached as `hub.area<SourceDrawingNotes>()`.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::surface {

struct SourceDrawingEntry {
  std::optional<std::uint32_t> overlay_note;
  std::optional<std::uint32_t> pointer_surface;
  bool operator==(const SourceDrawingEntry&) const = default;
};

class SourceDrawingNotes {
 public:
  // Drops the source's entry; nothing when it has none.
  void forget_source_drawing(std::string_view source);
  // Sets the source's overlay note to none, making the entry when absent.
  void clear_source_overlay_note(std::string_view source);
  // Sets the source's pointer-surface value, making the entry when absent.
  void note_pointer_surface(std::string_view source, std::optional<std::uint32_t> value);
  std::optional<SourceDrawingEntry> entry(std::string_view source) const;
  std::optional<std::uint32_t> pointer_surface(std::string_view source) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, SourceDrawingEntry, std::less<>> entries_;
};

}  // namespace orvane::surface
