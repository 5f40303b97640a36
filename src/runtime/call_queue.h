#pragma once
// The calls of one web view, run one at a time in the order they arrived.
// A call whose command finishes later (a helper process, a question to the
// user) holds the calls after it back until it has been answered, so that
// effects happen in call order; the next call then runs from the main loop,
// through the scheduler, never from inside the completion of the one before,
// so no command body ever runs within another. A new document drops the calls
// it has not run yet and the answer of one still in flight: a page that is
// gone gets no answer.
//
// Everything a call does happens on one thread, the one that runs the main
// loop: the transport takes each call there from the engine's message signal,
// the scheduler comes back there, and every command body, every completion a
// command waits for (a child's exit, the user's answer) and every responder
// run there, as do the application services a command uses (AppHandle in
// runtime/command.h). So no state a command touches needs a lock. Work that
// leaves the thread, such as hashing a large installer, hands its result back
// through the main loop before any of that state sees it.
//
// Pure bookkeeping: the GTK transport supplies how a call runs, how an answer
// reaches the page and how the main loop is asked to come back.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "runtime/command.h"

namespace velko {

class CallQueue {
 public:
  /// Sends one call's answer to its page; called at most once, and not at all for a dropped call.
  using Reply = std::function<void(const CommandResult&)>;
  /// Runs one call (the access decision, then the command) and gives its answer.
  using Runner = std::function<CommandAnswer(CommandCall&)>;
  /// Has `again` called from the main loop, after the current callback has returned.
  using Scheduler = std::function<void(std::function<void()> again)>;
  /// Told of a call that failed inside the shell (it is answered with "internal error").
  using Failed = std::function<void(const std::string& command)>;
  /// Gets each call back once it has been run, for its body's buffer to be reused.
  using Finished = std::function<void(CommandCall&)>;

  /// A queue over these parts; the runner and the scheduler are required.
  CallQueue(Runner run, Scheduler schedule, Failed failed = {}, Finished finished = {});
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  /// Adds a call and runs what may run now.
  void push(CommandCall call, Reply reply);
  /// Runs waiting calls, one after another, until one is deferred or none is left.
  void pump();
  /// The view shows a new document: waiting calls are dropped, an answer still to come is discarded.
  void new_document();

  /// Calls that have not started.
  std::size_t waiting() const noexcept;
  /// Whether a call is running or waiting for its deferred answer.
  bool busy() const noexcept;

 private:
  struct Shared;
  static void pump_shared(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace velko
