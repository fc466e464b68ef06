// The application's shared objects: one object per type, registered once during start-up
// and reached by commands (and everything else holding the application handle) by type.
// The first registration of a type is kept; nothing is ever removed.
//
// Types are named by the names commands know them by ("Hub", "CaptureStore", ...), each
// with its key in commands/shared_objects.hpp:
//
//   state.manage(shared::hub, hub);
//   std::shared_ptr<hub::Hub> hub = state.get(shared::hub);  // null when not registered
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace orvane::commands {

// The name a shared object is registered under, together with its type
// (commands/shared_objects.hpp lists them).
template <class T>
struct SharedKey {
  std::string_view name;
};

class SharedState {
 public:
  template <class T>
  bool manage(SharedKey<T> key, std::shared_ptr<T> object) {
    return manage<T>(key.name, std::move(object));
  }
  template <class T>
  std::shared_ptr<T> get(SharedKey<T> key) const {
    return get<T>(key.name);
  }

  // Registers `object` under `type_name`. Answers false, keeping the first, when the name
  // is already registered.
  template <class T>
  bool manage(std::string_view type_name, std::shared_ptr<T> object) {
    return put(type_name, typeid(T), std::static_pointer_cast<void>(std::move(object)));
  }
  // The object of that name; null when none is registered. Asking with another C++ type
  // than the one registered is a programming error (std::logic_error).
  template <class T>
  std::shared_ptr<T> get(std::string_view type_name) const {
    return std::static_pointer_cast<T>(find(type_name, typeid(T)));
  }
  bool contains(std::string_view type_name) const;

  // What is registered under a name, whatever its type.
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> object;
  };
  std::optional<Entry> entry(std::string_view type_name) const;

 private:
  bool put(std::string_view name, std::type_index type, std::shared_ptr<void> object);
  std::shared_ptr<void> find(std::string_view name, std::type_index type) const;

  mutable std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace orvane::commands
