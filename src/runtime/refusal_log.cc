/*
 * Keeps one window that opens at the first refusal, not on a fixed clock grid, and closes when a
 * later call finds it over.
 */
#include "runtime/refusal_log.h"

#include <utility>

namespace velko {

std::uint64_t RefusalLog::flush(Clock::time_point now) {
  if (!open_ || now - start_ < limits_.window) return 0;
  open_ = false;
  lines_ = 0;
  per_origin_.clear();
  // Reads and clears the count in one step, so no refusal is reported twice.
  return std::exchange(quiet_, 0);
}

RefusalLog::Step RefusalLog::note(std::string_view origin, Clock::time_point now) {
  Step step;
  step.summary = flush(now);
  if (!open_) {
    open_ = true;
    start_ = now;
  }
  if (lines_ >= limits_.overall) {
    ++quiet_;
    return step;
  }
  auto it = per_origin_.find(origin);
  if (it == per_origin_.end()) it = per_origin_.emplace(std::string(origin), 0).first;
  if (it->second >= limits_.per_origin) {
    ++quiet_;
    return step;
  }
  ++it->second;
  ++lines_;
  step.line = true;
  return step;
}

}  // namespace velko
