#pragma once
// The state of the update in progress, shared by the three update commands.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "runtime/result.h"
#include "runtime/unique_fd.h"

namespace velko {

/// The fields behind the lock, in the order the page sees them change.
struct UpdateFields {
  std::optional<std::filesystem::path> path;  ///< absent until a begin succeeds
  std::uint64_t total = 0;                    ///< announced size, 0 for none
  std::uint64_t received = 0;                 ///< decoded bytes appended since the last begin
};

/// What a download keeps beside its fields, behind the same lock. Neither part is copied out.
struct UpdateHold {
  /// A read-only descriptor of the download's file with an exclusive flock on it, so that no
  /// other shell's begin can empty the file or add pieces between ours. It is the one handle the
  /// update keeps between commands (pieces open and close the file each time); it stays until the
  /// process ends or a begin replaces the download. Read-only, so the file can still be started.
  UniqueFd writer_lock;
  /// The folder made beside "velko-update" after that was found unsafe, used for the rest of the run.
  std::optional<std::filesystem::path> private_folder;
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

  /// Runs `f(fields, hold, poisoned)` under the lock even when it is poisoned: begin does its
  /// disk work before it may replace the fields, and answers "state poisoned" itself.
  template <class F>
  auto with_hold(F&& f) {
    Guard guard(this);
    return f(*guard, hold_, poisoned_);
  }

  /// Marks the lock poisoned, as a holder that failed would; for tests and fault paths.
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  UpdateFields fields_;
  UpdateHold hold_;
  bool poisoned_ = false;
};

}  // namespace velko
