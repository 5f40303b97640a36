#pragma once
// Shared objects of the application keyed by their type, at most one per type.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velko {

/// The store of managed objects; the first registration of a type wins.
class ManagedStore {
 public:
  /// Stores the object unless one of its type is already there; true if stored.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  /// The stored object of type T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace velko
