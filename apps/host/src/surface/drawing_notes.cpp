#include "surface/drawing_notes.hpp"

namespace orvane::surface {

void SourceDrawingNotes::forget_source_drawing(std::string_view source) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(source); it != entries_.end()) entries_.erase(it);
}

void SourceDrawingNotes::clear_source_overlay_note(std::string_view source) {
  std::lock_guard lock(mu_);
  entries_[std::string(source)].overlay_note.reset();
}

void SourceDrawingNotes::note_pointer_surface(std::string_view source,
                                              std::optional<std::uint32_t> value) {
  std::lock_guard lock(mu_);
  entries_[std::string(source)].pointer_surface = value;
}

std::optional<SourceDrawingEntry> SourceDrawingNotes::entry(std::string_view source) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(source);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> SourceDrawingNotes::pointer_surface(std::string_view source) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(source);
  if (it == entries_.end()) return std::nullopt;
  return it->second.pointer_surface;
}

}  // namespace orvane::surface
