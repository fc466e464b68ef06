// The late-bound links between areas. An area that must call one built after it declares a
// named slot of the exact callable it needs; start-up fills every slot whose owner exists,
// once, after the areas are built. Until a slot is filled its caller takes the path it
// documents for "not available". Every slot of the program is known by name, so start-up
// can check that none was forgotten (check_slots).
//
//   // captures/sources.hpp
//   namespace slots { extern wiring::Slot<TextReader> text_reader; }
//   // captures/sources.cpp
//   namespace slots { wiring::Slot<TextReader> text_reader{"captures.text_reader"}; }
//   // start-up
//   captures::slots::text_reader.fill(...);
//
// Slots are objects at namespace scope that live for the whole process; two slots of one
// name are a programming error.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane::wiring {

// What the registry knows of one slot, whatever it holds.
class SlotBase {
 public:
  SlotBase(const SlotBase&) = delete;
  SlotBase& operator=(const SlotBase&) = delete;

  std::string_view name() const { return name_; }
  virtual bool filled() const = 0;

 protected:
  // Enters the slot in the process's registry, and takes it out again.
  explicit SlotBase(std::string_view name);
  ~SlotBase();

 private:
  std::string_view name_;
};

// One named slot holding a callable of type Fn (a std::function).
template <class Fn>
class Slot final : public SlotBase {
 public:
  // `name` must outlive the slot (a string literal).
  explicit Slot(std::string_view name) : SlotBase(name) {}

  // Start-up puts the real thing in; a later fill replaces it (tests swap fakes in).
  void fill(Fn fn) {
    std::lock_guard lock(mu_);
    fn_ = std::move(fn);
  }
  void clear() { fill(Fn()); }
  // A copy of what the slot holds; empty while unfilled. Call the copy outside any lock.
  Fn get() const {
    std::lock_guard lock(mu_);
    return fn_;
  }
  bool filled() const override {
    std::lock_guard lock(mu_);
    return static_cast<bool>(fn_);
  }

 private:
  mutable std::mutex mu_;
  Fn fn_;
};

// The names of every slot in the program, sorted.
std::vector<std::string> slot_names();

// What a check of the slots found.
struct SlotCheck {
  std::vector<std::string> filled;
  // Empty and listed as waiting for an area that is not built yet.
  std::vector<std::string> waiting;
  // Empty and not listed: a link start-up forgot.
  std::vector<std::string> forgotten;
  // Listed as waiting but filled: the list is out of date.
  std::vector<std::string> listed_but_filled;
  bool ok() const { return forgotten.empty() && listed_but_filled.empty(); }
};

// Sorts every slot against `not_yet_built` (names of slots whose owning area does not exist
// in this build). Names on the list that no slot carries are passed over.
SlotCheck check_slots(const std::vector<std::string_view>& not_yet_built);

// Fills a slot for the life of this object and then puts back what it held (tests).
template <class Fn>
class ScopedFill {
 public:
  ScopedFill(Slot<Fn>& slot, std::type_identity_t<Fn> fn) : slot_(slot), before_(slot.get()) {
    slot_.fill(std::move(fn));
  }
  ~ScopedFill() { slot_.fill(std::move(before_)); }
  ScopedFill(const ScopedFill&) = delete;
  ScopedFill& operator=(const ScopedFill&) = delete;

 private:
  Slot<Fn>& slot_;
  Fn before_;
};

}  // namespace orvane::wiring
