#pragma once
// What closing a window with a page in it leads to: the page is asked first
// (its beforeunload handler may put a Leave / Stay question to the user), and
// a page that neither answers nor asks in time cannot hold the window.

namespace velko {

/// How long a page may take to answer a close before it counts as hung, in milliseconds.
inline constexpr unsigned kCloseAnswerMilliseconds = 2000;

/// What happens to a window on its way to closing.
enum class CloseEvent {
  close_requested,  ///< the user closed the window (the window manager's close)
  page_agreed,      ///< the engine reports that the page may close
  page_asked,       ///< the page puts its Leave / Stay question
  user_left,        ///< the user answered Leave
  user_stayed,      ///< the user answered Stay
  answer_timeout,   ///< the page's time to answer ran out
  page_gone,        ///< the page's web process ended
};

/// What the window does about an event.
enum class CloseAction {
  none,              ///< nothing now
  ask_page,          ///< ask the page whether it may close
  close_window,      ///< close the window now
  let_close,         ///< the window is already closing: let the close through
  show_question,     ///< show the page's question to the user
  present_question,  ///< bring the question that is shown to the front
  refuse_question,   ///< answer the page's question "stay" without showing it
};

/// What the answer timer does with an event.
enum class CloseTimer { keep, start, stop };

/// One event's outcome.
struct CloseStep {
  CloseAction action = CloseAction::none;
  CloseTimer timer = CloseTimer::keep;
  bool operator==(const CloseStep&) const = default;
};

/// The closing state of one window.
class CloseFlow {
 public:
  /// The outcome of the event, with the state moved on.
  CloseStep on(CloseEvent event);

  /// The page was asked to close and has not said no.
  bool asking() const { return asking_; }
  /// The page's question is shown.
  bool question_shown() const { return question_; }

 private:
  bool asking_ = false;
  bool question_ = false;
  bool closing_ = false;
};

}  // namespace velko
