#include "surface/drawing_notes.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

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

bool same_json(const json::Value& a, const json::Value& b) {
  if (a.is_number_float() || b.is_number_float()) {
    if (!a.is_number_float() || !b.is_number_float()) return false;
    return a.get<double>() == b.get<double>();  // NaN is never equal
  }
  if (a.is_number_integer() && b.is_number_integer()) {
    // Equal by value, whether written signed or unsigned.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const json::Value& s = a.is_number_unsigned() ? b : a;
      const json::Value& u = a.is_number_unsigned() ? a : b;
      return s.get<std::int64_t>() >= 0 &&
             static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
    }
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !same_json(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

bool SourceDrawingNotes::set_source_availability(std::string_view source, bool can_undo,
                                                 bool can_redo, bool is_empty) {
  std::lock_guard lock(mu_);
  SourceDrawingEntry& e = entries_[std::string(source)];
  const bool changed = e.can_undo != can_undo || e.can_redo != can_redo || e.is_empty != is_empty;
  e.can_undo = can_undo;
  e.can_redo = can_redo;
  e.is_empty = is_empty;
  return changed;
}

bool SourceDrawingNotes::set_source_orphans(std::string_view source, std::uint32_t orphans,
                                            bool shown, std::uint32_t covered) {
  std::lock_guard lock(mu_);
  SourceDrawingEntry& e = entries_[std::string(source)];
  const bool changed = e.orphans != orphans || e.orphans_shown != shown || e.covered != covered;
  e.orphans = orphans;
  e.orphans_shown = shown;
  e.covered = covered;
  return changed;
}

bool SourceDrawingNotes::set_source_next_counter(std::string_view source, std::uint32_t n) {
  std::lock_guard lock(mu_);
  SourceDrawingEntry& e = entries_[std::string(source)];
  const bool changed = e.next_counter != n;
  e.next_counter = n;
  return changed;
}

bool SourceDrawingNotes::set_source_selection_style(std::string_view source,
                                                    std::optional<json::Value> style) {
  std::lock_guard lock(mu_);
  SourceDrawingEntry& e = entries_[std::string(source)];
  const bool same = (!e.selection_style && !style) ||
                    (e.selection_style && style && same_json(*e.selection_style, *style));
  if (same) return false;
  e.selection_style = std::move(style);
  return true;
}

bool SourceDrawingNotes::set_source_has_drawing(std::string_view source, bool present) {
  std::lock_guard lock(mu_);
  SourceDrawingEntry& e = entries_[std::string(source)];
  const bool changed = e.has_drawing != present;
  e.has_drawing = present;
  return changed;
}

void SourceDrawingNotes::clear_all_has_drawing() {
  std::lock_guard lock(mu_);
  for (auto& [id, e] : entries_) e.has_drawing = false;
}

std::vector<std::string> SourceDrawingNotes::sources_with_drawing() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, e] : entries_) {
    if (e.has_drawing) out.push_back(id);
  }
  return out;
}

SourceDrawingEntry SourceDrawingNotes::record(std::string_view source) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(source);
  return it == entries_.end() ? SourceDrawingEntry{} : it->second;
}

}  // namespace orvane::surface
