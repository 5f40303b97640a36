// Closing a window with a page in it: the page is asked first, its question
// decides, and a page that stays silent cannot hold the window.

#include "window/close_flow.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velko {
namespace {

using E = CloseEvent;
using A = CloseAction;
using T = CloseTimer;

// A row is one window's life, as events with the {action, timer} answer each must get. Where a row
// leaves out the timer, or writes {} for the whole step, the defaults of CloseStep are expected.
struct Case {
  const char* what;
  std::vector<std::pair<CloseEvent, CloseStep>> steps;
};

// The timer guards the waits for the engine, not the user's reading: it starts with the close
// request, stops when the question appears, and starts again after Leave. A timeout that still
// arrives while the question is shown, or after Stay, must therefore do nothing. Once close_window
// was given, the next close_requested expects let_close; asking the page again there would keep
// the window from going.
const Case kCases[] = {
    {"a page without a question closes when the engine agrees",
     {{E::close_requested, {A::ask_page, T::start}}, {E::page_agreed, {A::close_window, T::stop}}}},
    {"a hung page is closed when its time runs out",
     {{E::close_requested, {A::ask_page, T::start}}, {E::answer_timeout, {A::close_window, T::stop}}}},
    {"a page whose process ended is closed at once",
     {{E::close_requested, {A::ask_page, T::start}}, {E::page_gone, {A::close_window, T::stop}}}},
    {"a second close while the page is asked waits for the same answer",
     {{E::close_requested, {A::ask_page, T::start}}, {E::close_requested, {}}}},
    {"the question stops the timer, and Leave lets the engine close",
     {{E::close_requested, {A::ask_page, T::start}},
      {E::page_asked, {A::show_question, T::stop}},
      {E::answer_timeout, {}},
      {E::user_left, {A::none, T::start}},
      {E::page_agreed, {A::close_window, T::stop}}}},
    {"Leave closes even if the engine never says so",
     {{E::close_requested, {A::ask_page, T::start}},
      {E::page_asked, {A::show_question, T::stop}},
      {E::user_left, {A::none, T::start}},
      {E::answer_timeout, {A::close_window, T::stop}}}},
    {"Stay keeps the window for good, and the next close asks again",
     {{E::close_requested, {A::ask_page, T::start}},
      {E::page_asked, {A::show_question, T::stop}},
      {E::user_stayed, {A::none, T::stop}},
      {E::answer_timeout, {}},
      {E::page_gone, {}},
      {E::close_requested, {A::ask_page, T::start}}}},
    {"a close while the question is shown brings it to the front",
     {{E::close_requested, {A::ask_page, T::start}},
      {E::page_asked, {A::show_question, T::stop}},
      {E::close_requested, {A::present_question}}}},
    {"a question being read is not cut short by the process ending",
     {{E::close_requested, {A::ask_page, T::start}},
      {E::page_asked, {A::show_question, T::stop}},
      {E::page_gone, {}}}},
    {"a second question at once is answered stay unseen",
     {{E::close_requested, {A::ask_page, T::start}},
      {E::page_asked, {A::show_question, T::stop}},
      {E::page_asked, {A::refuse_question}}}},
    {"a script closing its page unasked does not close the window",
     {{E::page_agreed, {}}, {E::page_gone, {}}, {E::answer_timeout, {}}}},
    {"a question of a navigation is shown and answered without closing",
     {{E::page_asked, {A::show_question, T::stop}}, {E::user_left, {}}, {E::page_agreed, {}}}},
    {"once closing, the window's own close goes through and questions are refused",
     {{E::close_requested, {A::ask_page, T::start}},
      {E::page_agreed, {A::close_window, T::stop}},
      {E::close_requested, {A::let_close}},
      {E::page_asked, {A::refuse_question}},
      {E::answer_timeout, {}},
      {E::page_agreed, {}}}},
};

// Both enums are printed as numbers, which stand for the order of the enumerators in CloseAction
// and CloseTimer.
std::string describe(const CloseStep& step) {
  return "action " + std::to_string(static_cast<int>(step.action)) + ", timer " +
         std::to_string(static_cast<int>(step.timer));
}

TEST(CloseFlow, AsksThePageAndNeverLetsASilentPageHoldTheWindow) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each row needs its own flow, since a row may end with the window closing, a state in which
    // close requests and questions get other answers.
    CloseFlow flow;
    int index = 0;
    for (const auto& [event, expected] : c.steps) {
      const CloseStep got = flow.on(event);
      // The row goes on after a mismatch, so the first failing step is the telling one; those
      // after it may only follow from it.
      EXPECT_EQ(got, expected) << "step " << index << ": got " << describe(got) << ", expected "
                               << describe(expected);
      ++index;
    }
  }
}

// Follows a single path, from close request to question to Stay, and checks the queries between
// the steps; the steps themselves are covered by the table above and are dropped here.
TEST(CloseFlow, ReportsWhetherThePageIsAskedAndItsQuestionShown) {
  CloseFlow flow;
  EXPECT_FALSE(flow.asking());
  (void)flow.on(CloseEvent::close_requested);
  // The request alone sets this, before the page has given any answer.
  EXPECT_TRUE(flow.asking());
  (void)flow.on(CloseEvent::page_asked);
  EXPECT_TRUE(flow.question_shown());
  (void)flow.on(CloseEvent::user_stayed);
  // Stay has to clear both, back to where a new flow starts, as the table expects the next close
  // to ask the page again.
  EXPECT_FALSE(flow.asking());
  EXPECT_FALSE(flow.question_shown());
}

}  // namespace
}  // namespace velko
