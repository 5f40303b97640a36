#pragma once
// How many refused calls get a log line of their own. A page may send refused
// calls as fast as it likes, from as many subdomains as it likes; one line each
// would let it fill the journal and spend the shell's time on writing it. So
// within each minute only the first few refusals per origin, and a few dozen in
// all, are written; the rest are counted and written as one summary line when
// the minute is over.
//
// Pure bookkeeping over a clock the caller passes in.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velko {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::size_t per_origin = 10;  ///< lines per origin in one window
    std::size_t overall = 50;     ///< lines in all in one window
    Clock::duration window = std::chrono::minutes(1);
  };

  /// What to write for one refusal.
  struct Step {
    /// Refusals of the window that ended before this one that got no line of their own; 0 for none.
    std::uint64_t summary = 0;
    /// Whether this refusal gets its own line.
    bool line = false;
  };

  RefusalLog() = default;
  explicit RefusalLog(Limits limits) : limits_(limits) {}

  /// Counts one refusal of a call from `origin` at `now`.
  Step note(std::string_view origin, Clock::time_point now);

  /// Ends the window if it is over at `now`; returns its refusals that got no line (0 for none).
  std::uint64_t flush(Clock::time_point now);

  /// When the current window ends; meaningful only while quiet() is non-zero.
  Clock::time_point window_end() const noexcept { return start_ + limits_.window; }

  /// Refusals of the current window that got no line so far.
  std::uint64_t quiet() const noexcept { return quiet_; }

 private:
  Limits limits_;
  bool open_ = false;
  Clock::time_point start_{};
  std::size_t lines_ = 0;
  std::uint64_t quiet_ = 0;
  // Only origins that got a line are kept, so the map holds at most `overall` entries.
  std::map<std::string, std::size_t, std::less<>> per_origin_;
};

}  // namespace velko
