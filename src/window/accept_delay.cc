#include "window/accept_delay.h"

namespace velko {

AcceptStep AcceptDelay::on(AcceptEvent event) {
  switch (event) {
    case AcceptEvent::shown:
      shown_ = true;
      break;
    case AcceptEvent::hidden:
      shown_ = false;
      break;
    case AcceptEvent::focused:
      focused_ = true;
      break;
    case AcceptEvent::unfocused:
      focused_ = false;
      break;
    case AcceptEvent::delay_elapsed:
      // Only the delay that is running counts: one that was stopped, or
      // began before an interruption, says nothing about the time since.
      if (waiting_) {
        waiting_ = false;
        sensitive_ = true;
        return {true, AcceptTimer::stop};
      }
      return {sensitive_, AcceptTimer::keep};
  }
  if (!shown_ || !focused_) {
    // Any interruption takes the answer away, and the delay starts over
    // from the next moment the question is shown and focused again.
    const bool was_waiting = waiting_;
    waiting_ = false;
    sensitive_ = false;
    return {false, was_waiting ? AcceptTimer::stop : AcceptTimer::keep};
  }
  if (sensitive_ || waiting_) return {sensitive_, AcceptTimer::keep};
  waiting_ = true;
  return {false, AcceptTimer::start};
}

}  // namespace velko
