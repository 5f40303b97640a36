#include "runtime/call_queue.h"

#include <cstdint>
#include <deque>
#include <utility>

#include <nlohmann/json.hpp>

namespace velko {

struct CallQueue::Shared {
  struct Entry {
    CommandCall call;
    Reply reply;
  };

  Runner run;
  Scheduler schedule;
  Failed failed;
  Finished finished;
  std::deque<Entry> waiting;
  bool busy = false;
  std::uint64_t document = 0;

  void done_with(CommandCall& call) {
    if (finished) finished(call);
  }
};

namespace {

const CommandResult& internal_error() {
  static const CommandResult error = CommandError{"internal error"};
  return error;
}

}  // namespace

CallQueue::CallQueue(Runner run, Scheduler schedule, Failed failed, Finished finished)
    : shared_(std::make_shared<Shared>()) {
  shared_->run = std::move(run);
  shared_->schedule = std::move(schedule);
  shared_->failed = std::move(failed);
  shared_->finished = std::move(finished);
}

// Completions still to come find the state gone and do nothing.
CallQueue::~CallQueue() = default;

void CallQueue::push(CommandCall call, Reply reply) {
  shared_->waiting.push_back(Shared::Entry{std::move(call), std::move(reply)});
  pump();
}

void CallQueue::new_document() {
  ++shared_->document;
  shared_->waiting.clear();
}

std::size_t CallQueue::waiting() const noexcept { return shared_->waiting.size(); }

bool CallQueue::busy() const noexcept { return shared_->busy; }

// A local reference keeps the state alive should a command end the queue's
// web view while it runs.
void CallQueue::pump() {
  const std::shared_ptr<Shared> keep = shared_;
  pump_shared(keep);
}

void CallQueue::pump_shared(const std::shared_ptr<Shared>& shared) {
  Shared& s = *shared;
  while (!s.busy && !s.waiting.empty()) {
    auto entry = std::make_shared<Shared::Entry>(std::move(s.waiting.front()));
    s.waiting.pop_front();
    s.busy = true;
    try {
      CommandAnswer answer = s.run(entry->call);
      if (auto* now = std::get_if<CommandResult>(&answer)) {
        entry->reply(*now);
        s.done_with(entry->call);
        s.busy = false;
        continue;
      }
      const std::uint64_t document = s.document;
      std::weak_ptr<Shared> weak = shared;
      auto answered = std::make_shared<bool>(false);
      std::get<Deferred>(answer).start([weak, document, entry, answered](const CommandResult& result) {
        if (std::exchange(*answered, true)) return;
        auto state = weak.lock();
        if (!state) return;
        if (state->document == document) entry->reply(result);
        state->done_with(entry->call);
        state->busy = false;
        // Even when the answer came before start() returned, the next call
        // waits for the main loop: no body runs inside another.
        if (!state->waiting.empty()) {
          state->schedule([weak] {
            if (auto again = weak.lock()) pump_shared(again);
          });
        }
      });
      return;
    } catch (...) {
      // A failure inside the shell still answers, so the page's promise
      // settles instead of hanging, and the next call is served.
      if (s.failed) s.failed(entry->call.name);
      try {
        entry->reply(internal_error());
      } catch (...) {
        if (s.failed) s.failed(entry->call.name);
      }
      s.busy = false;
    }
  }
}

}  // namespace velko
