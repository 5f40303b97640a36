#pragma once
// When the answer of a question that starts something (an installer) may be
// chosen. A page can open such a question under the pointer or the keyboard
// of a user who is busy with the page: the second click of a double-click, or
// the next key of a pattern the page asked for, would then land on the
// question before its user has read it. So the accepting button only works
// once the question has been on screen and focused for a whole delay without
// interruption, and every loss of focus starts the delay over.

namespace velko {

/// How long a question must be shown and focused before it can be accepted, in milliseconds.
inline constexpr unsigned kAcceptDelayMilliseconds = 1000;

/// What happens to the question's window.
enum class AcceptEvent {
  shown,          ///< the window is mapped on screen
  hidden,         ///< the window is no longer mapped (hidden, minimised)
  focused,        ///< the window became the active one, which takes the keyboard
  unfocused,      ///< another window became the active one
  delay_elapsed,  ///< the delay started by the last AcceptTimer::start ran out
};

/// What the delay's timer does with an event.
enum class AcceptTimer { keep, start, stop };

/// One event's outcome: whether the accepting answer may be chosen now, and the timer's change.
struct AcceptStep {
  bool sensitive = false;
  AcceptTimer timer = AcceptTimer::keep;
  bool operator==(const AcceptStep&) const = default;
};

/// The delay of one question, from the moment it is created (neither shown nor focused).
class AcceptDelay {
 public:
  /// The outcome of the event, with the state moved on.
  AcceptStep on(AcceptEvent event);

  /// Whether the accepting answer may be chosen now; while it may not, neither clicks nor keys choose it.
  bool sensitive() const { return sensitive_; }

 private:
  bool shown_ = false;
  bool focused_ = false;
  bool waiting_ = false;
  bool sensitive_ = false;
};

}  // namespace velko
