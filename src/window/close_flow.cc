#include "window/close_flow.h"

namespace velko {

CloseStep CloseFlow::on(CloseEvent event) {
  if (closing_) {
    if (event == CloseEvent::close_requested) return {CloseAction::let_close};
    return {event == CloseEvent::page_asked ? CloseAction::refuse_question : CloseAction::none};
  }
  auto close = [this] {
    closing_ = true;
    question_ = false;
    return CloseStep{CloseAction::close_window, CloseTimer::stop};
  };
  switch (event) {
    case CloseEvent::close_requested:
      if (question_) return {CloseAction::present_question};
      // Asked already: the page's answer or the timer decides.
      if (asking_) return {};
      asking_ = true;
      return {CloseAction::ask_page, CloseTimer::start};
    case CloseEvent::page_agreed:
      // A page that closes itself unasked (a script's window.close()) is not
      // a close of the window.
      return asking_ ? close() : CloseStep{};
    case CloseEvent::page_asked:
      // One question at a time.
      if (question_) return {CloseAction::refuse_question};
      question_ = true;
      // A page waiting for the user is not hung.
      return {CloseAction::show_question, CloseTimer::stop};
    case CloseEvent::user_left:
      question_ = false;
      // The engine closes the page now; should it never say so, the timer
      // closes the window all the same.
      return asking_ ? CloseStep{CloseAction::none, CloseTimer::start} : CloseStep{};
    case CloseEvent::user_stayed:
      question_ = false;
      asking_ = false;
      return {CloseAction::none, CloseTimer::stop};
    case CloseEvent::answer_timeout:
    case CloseEvent::page_gone:
      // A page silent for too long, or with nobody left to answer, closes;
      // unless the user is still reading its question.
      return asking_ && !question_ ? close() : CloseStep{};
  }
  return {};
}

}  // namespace velko
