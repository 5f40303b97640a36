#pragma once
// The state of the update in progress, shared by the three update commands.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "runtime/result.h"

namespace velko {

/// The fields behind the lock, in the order the page sees them change.
struct UpdateFields {
  std::optional<std::filesystem::path> path;  ///< absent until a begin succeeds
  std::uint64_t total = 0;                    ///< announced size, 0 for none
  std::uint64_t received = 0;                 ///< decoded bytes appended since the last begin
};

/// A mutex-guarded UpdateFields. A holder that leaves by an exception poisons
/// the lock, because the fields may then be half-changed; every later lock
/// answers "state poisoned" instead of trusting them.
class UpdateDownload {
 public:
  class Guard {
   public:
    UpdateFields& operator*() noexcept { return owner_->fields_; }
    UpdateFields* operator->() noexcept { return &owner_->fields_; }
    Guard(Guard&&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

   private:
    friend class UpdateDownload;
    explicit Guard(UpdateDownload* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    UpdateDownload* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  /// Runs `f` with the fields under the lock; "state poisoned" if a holder failed earlier.
  template <class F>
  auto with_lock(F&& f) -> Result<decltype(f(std::declval<UpdateFields&>())), CommandError> {
    Guard guard(this);
    if (poisoned_) return CommandError{"state poisoned"};
    return f(*guard);
  }

  /// Marks the lock poisoned, as a holder that failed would; for tests and fault paths.
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  UpdateFields fields_;
  bool poisoned_ = false;
};

}  // namespace velko
