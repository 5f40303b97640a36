// The accepting answer of a question that starts something works only after
// the question has been shown and focused for a whole delay in one piece.

#include "window/accept_delay.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velko {
namespace {

using E = AcceptEvent;
using T = AcceptTimer;

// Each row is one run of a fresh machine: the events go in from left to right, and each is paired
// with the {sensitive, timer} answer expected for it. The first row spells out the answer to a
// first `shown` as {false, T::keep} and later rows write {} for the same step, so an empty
// AcceptStep has to mean insensitive with the timer left alone.
struct StepCase {
  const char* what;
  std::vector<std::pair<AcceptEvent, AcceptStep>> steps;
};

// `start` is expected from whichever of shown and focused comes second, since the delay needs
// both. An interruption while waiting expects `stop`, but one after the delay ran out expects
// `keep`, because the timer has ended by then. A delay_elapsed that still arrives after a stop
// must change nothing.
const StepCase kStepCases[] = {
    {"a question is not sensitive before it is shown and focused",
     {{E::shown, {false, T::keep}}, {E::focused, {false, T::start}}}},
    {"focus reported before the window is mapped starts the delay at the mapping",
     {{E::focused, {false, T::keep}}, {E::shown, {false, T::start}}}},
    {"the delay running out makes it sensitive and ends the timer",
     {{E::shown, {}}, {E::focused, {false, T::start}}, {E::delay_elapsed, {true, T::stop}}}},
    {"a repeated focus report neither restarts the delay nor takes the answer away",
     {{E::shown, {}},
      {E::focused, {false, T::start}},
      {E::focused, {false, T::keep}},
      {E::delay_elapsed, {true, T::stop}},
      {E::focused, {true, T::keep}},
      {E::shown, {true, T::keep}}}},
    {"losing focus while waiting stops the timer, and focus again starts it anew",
     {{E::shown, {}},
      {E::focused, {false, T::start}},
      {E::unfocused, {false, T::stop}},
      {E::delay_elapsed, {false, T::keep}},
      {E::focused, {false, T::start}},
      {E::delay_elapsed, {true, T::stop}}}},
    {"losing focus once sensitive takes the answer away until a new delay ran out",
     {{E::shown, {}},
      {E::focused, {false, T::start}},
      {E::delay_elapsed, {true, T::stop}},
      {E::unfocused, {false, T::keep}},
      {E::focused, {false, T::start}},
      {E::delay_elapsed, {true, T::stop}}}},
    {"being hidden (minimised) is an interruption as well",
     {{E::shown, {}},
      {E::focused, {false, T::start}},
      {E::delay_elapsed, {true, T::stop}},
      {E::hidden, {false, T::keep}},
      {E::shown, {false, T::start}},
      {E::hidden, {false, T::stop}},
      {E::delay_elapsed, {false, T::keep}}}},
    {"a delay that runs out with nothing waiting changes nothing",
     {{E::delay_elapsed, {false, T::keep}}, {E::shown, {}}, {E::delay_elapsed, {false, T::keep}}}},
    {"an unfocused question never becomes sensitive",
     {{E::shown, {}}, {E::unfocused, {false, T::keep}}, {E::delay_elapsed, {false, T::keep}}}},
};

// The timer is printed as its number in the AcceptTimer enum, so a failure text has to be read
// against the order of the enumerators there.
std::string describe(const AcceptStep& step) {
  return std::string(step.sensitive ? "sensitive" : "insensitive") + ", timer " +
         std::to_string(static_cast<int>(step.timer));
}

TEST(AcceptDelay, StepsOfTheDelayAndItsTimer) {
  for (const auto& c : kStepCases) {
    SCOPED_TRACE(c.what);
    // A new machine for each row keeps the rows independent, so they can be reordered or removed
    // freely.
    AcceptDelay delay;
    int index = 0;
    for (const auto& [event, expected] : c.steps) {
      // The machine gets the event and no time. It cannot tell how long it has waited, and relies
      // on its caller to run the timer as told and to report delay_elapsed.
      const AcceptStep got = delay.on(event);
      // A mismatch does not end the row, so later steps may fail merely because an earlier one
      // did; the lowest step index is the one to look at.
      EXPECT_EQ(got, expected) << "step " << index << ": got " << describe(got) << ", expected "
                               << describe(expected);
      // The state can be read from the returned step or asked for afterwards, and both have to
      // agree after every event.
      EXPECT_EQ(delay.sensitive(), got.sensitive) << "step " << index;
      ++index;
    }
  }
}

// The same machine driven over time with a timer that does what the steps
// say, as the dialog's one-shot timeout does: the question may be accepted at
// a moment exactly when it has been shown and focused without interruption
// for the whole delay before it.
struct Timeline {
  const char* what;
  // The order matters: the loop below looks only at the next event that was not applied yet, so an
  // earlier time placed after a later one would be held up behind it.
  std::vector<std::pair<unsigned, AcceptEvent>> events;  // at milliseconds, in order
  // These must not go back in time either, because the machine is not rewound between two checks.
  std::vector<std::pair<unsigned, bool>> sensitive_at;   // at milliseconds, in order
};

// Times at the edge of the delay are written with kD, but the plain numbers in the rows also limit
// it. The focus regained at 900 must still be insensitive at 1500, so the delay has to be over 600
// ms, and the fourth row wants sensitive at 1200, so it may be at most 1200 ms.
constexpr unsigned kD = kAcceptDelayMilliseconds;

const Timeline kTimelines[] = {
    {"a double-click's second click, or keys typed on, come too early",
     {{0, E::shown}, {0, E::focused}},
     {{0, false}, {80, false}, {250, false}, {600, false}, {kD - 1, false}, {kD, true}, {1500, true}}},
    {"the delay counts from the focus, not from the showing",
     {{0, E::shown}, {400, E::focused}},
     {{kD, false}, {400 + kD - 1, false}, {400 + kD, true}}},
    {"a focus lost after 700 ms starts the whole delay over at the next focus",
     {{0, E::shown}, {0, E::focused}, {700, E::unfocused}, {900, E::focused}},
     {{700, false}, {kD, false}, {1500, false}, {900 + kD - 1, false}, {900 + kD, true}}},
    {"a focus lost once sensitive takes the answer away, and back it takes a whole delay again",
     {{0, E::shown}, {0, E::focused}, {1500, E::unfocused}, {1600, E::focused}},
     {{1200, true}, {1500, false}, {1600 + kD - 1, false}, {1600 + kD, true}}},
    {"short focus flickers never add up",
     {{0, E::shown},
      {0, E::focused},
      {600, E::unfocused},
      {610, E::focused},
      {1200, E::unfocused},
      {1210, E::focused},
      {1800, E::unfocused},
      {1810, E::focused}},
     {{kD, false}, {1500, false}, {2000, false}, {1810 + kD - 1, false}, {1810 + kD, true}}},
    {"hidden and shown again starts over too",
     {{0, E::focused}, {0, E::shown}, {500, E::hidden}, {3000, E::shown}},
     {{kD, false}, {2000, false}, {3000 + kD - 1, false}, {3000 + kD, true}}},
};

TEST(AcceptDelay, SensitiveExactlyAfterAWholeUninterruptedDelay) {
  for (const auto& t : kTimelines) {
    SCOPED_TRACE(t.what);
    AcceptDelay delay;
    // The one-shot timer: when it fires, if it runs at all.
    bool running = false;
    // Has a meaning only while `running` is true.
    unsigned deadline = 0;
    // `keep` falls through both tests and leaves the timer as it is; `start` sets the deadline
    // afresh from the moment of the step.
    auto apply = [&](const AcceptStep& step, unsigned now) {
      if (step.timer == AcceptTimer::start) {
        running = true;
        deadline = now + kD;
      }
      if (step.timer == AcceptTimer::stop) running = false;
    };
    // Kept across the checks of a row, so that each event is applied once.
    std::size_t next = 0;
    for (const auto& [at, want] : t.sensitive_at) {
      // Everything up to and including this moment happens first, the timer
      // in its turn among the events.
      while (true) {
        const bool event_due = next < t.events.size() && t.events[next].first <= at;
        const bool timer_due = running && deadline <= at;
        if (!event_due && !timer_due) break;
        // On a tie the timer goes first: with a deadline at 1000 and an unfocus at 1000, the delay
        // has run out in full before the focus is lost.
        if (timer_due && (!event_due || deadline <= t.events[next].first)) {
          // A one-shot timer is over once it fires. Were it left running, a step answering `keep`
          // would leave it due and this loop would not end.
          running = false;
          // The step is dated to the deadline, not to the check at `at`, which may be much later.
          apply(delay.on(AcceptEvent::delay_elapsed), deadline);
        } else {
          // Dated to the event itself: a focus at 900 that is first reached by the check at 1500
          // must give a deadline of 900 + kD.
          apply(delay.on(t.events[next].second), t.events[next].first);
          ++next;
        }
      }
      EXPECT_EQ(delay.sensitive(), want) << "at " << at << " ms";
    }
  }
}

}  // namespace
}  // namespace velko
