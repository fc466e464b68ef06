// The per-source notes the Hub keeps beside each capture source's drawing: the overlay
// note and the pointer-surface value the frame grabber reads back, and what the drawing
// pages report of the drawing (undo and redo, orphans, the next counter, the selection
// style, whether it has shapes). One table behind one lock, held only for the read or
// write; reached as `hub.area<SourceDrawingNotes>()`. A source without an entry answers
// the defaults, so making an entry is invisible.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::surface {

struct SourceDrawingEntry {
  std::optional<std::uint32_t> overlay_note;
  std::optional<std::uint32_t> pointer_surface;
  std::optional<json::Value> selection_style;
  std::uint32_t next_counter = 1;
  std::uint32_t orphans = 0;
  std::uint32_t covered = 0;
  bool orphans_shown = false;
  bool has_drawing = false;
  bool can_undo = false;
  bool can_redo = false;
  bool is_empty = true;
  bool operator==(const SourceDrawingEntry&) const = default;
};

// JSON equality as the pages mean it: integers never equal floats, NaN never equal, object
// members in any order.
bool same_json(const json::Value& a, const json::Value& b);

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

  // Setters answer whether anything changed.
  bool set_source_availability(std::string_view source, bool can_undo, bool can_redo,
                               bool is_empty);
  bool set_source_orphans(std::string_view source, std::uint32_t orphans, bool shown,
                          std::uint32_t covered);
  bool set_source_next_counter(std::string_view source, std::uint32_t n);
  bool set_source_selection_style(std::string_view source, std::optional<json::Value> style);
  bool set_source_has_drawing(std::string_view source, bool present);
  // Clears "has drawing" of every source.
  void clear_all_has_drawing();
  // The sources whose drawing has shapes, sorted.
  std::vector<std::string> sources_with_drawing() const;
  // The defaults for a source without an entry.
  SourceDrawingEntry record(std::string_view source) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, SourceDrawingEntry, std::less<>> entries_;
};

}  // namespace orvane::surface
