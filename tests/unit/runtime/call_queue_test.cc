/*
 * Checks that commands run one at a time and in order of arrival, including those that answer
 * later. A call is pushed with its reply function; the runner either returns a result or a
 * deferral, and the queue then holds later calls back until the answer arrives. After such an
 * answer the next call is started through the scheduler, not from inside the completion. The
 * harness plays runner, scheduler and failure listener, so a test decides when each step happens.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/call_queue.h"

namespace velko {
namespace {

// The harness's runner looks at nothing but the name, so the other fields keep their defaults.
CommandCall named(std::string name) {
  CommandCall call;
  call.name = std::move(name);
  return call;
}

// A queue over a runner the test steers: names starting with "later" are
// deferred and kept until the test completes them, "throw" throws, anything
// else answers its own name at once. The scheduler keeps what it is given
// until the test plays the main loop.
struct Harness {
  std::vector<std::string> ran;
  std::vector<std::string> answers;
  // Kept in order of deferral and not removed after use, so a test can answer the same call twice.
  std::vector<Responder> pending;
  std::vector<std::function<void()>> loop;
  std::vector<std::string> failed;
  int depth = 0;
  // The highest depth reached; it stays at 1 as long as no command body runs inside another.
  int deepest = 0;

  // The callbacks capture `this`, so a harness must stay where it was built. The queue is declared
  // last: the lists its callbacks write to exist before it and are destroyed after it.
  CallQueue queue{[this](CommandCall& call) -> CommandAnswer {
                    ++depth;
                    deepest = std::max(deepest, depth);
                    ran.push_back(call.name);
                    // A destructor lowers the depth so that the count is also right when the body
                    // leaves by the throw below.
                    struct Leave {
                      int& d;
                      ~Leave() { --d; }
                    } leave{depth};
                    if (call.name == "throw") throw std::runtime_error("boom");
                    if (call.name.rfind("later", 0) == 0) {
                      // The responder is stored when the queue starts the deferral, which is after
                      // this body has returned and the depth has dropped.
                      return Deferred{[this](Responder respond) { pending.push_back(std::move(respond)); }};
                    }
                    // This name does not begin with "later", so it passes the check above and
                    // reaches the branch that answers from within the start function.
                    if (call.name == "at once later") {
                      return Deferred{[](Responder respond) { respond(Json("inline")); }};
                    }
                    return CommandResult(Json(call.name));
                  },
                  [this](std::function<void()> again) { loop.push_back(std::move(again)); },
                  [this](const std::string& name) { failed.push_back(name); }};

  void push(const std::string& name) {
    // The name is captured by copy because a deferred answer comes after push has returned.
    queue.push(named(name), [this, name](const CommandResult& result) {
      answers.push_back(name + "=" + (result ? result->dump() : "!" + result.error().message));
    });
  }
  void run_loop() {
    while (!loop.empty()) {
      // Moved out and erased before it runs, since the callback may append to the list and
      // invalidate a reference into it.
      auto next = std::move(loop.front());
      loop.erase(loop.begin());
      next();
    }
  }
};

TEST(CallQueue, ImmediateCallsAreAnsweredOnceEachInArrivalOrder) {
  Harness h;
  for (const char* name : {"a", "b", "c"}) h.push(name);
  EXPECT_EQ(h.ran, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(h.answers, (std::vector<std::string>{"a=\"a\"", "b=\"b\"", "c=\"c\""}));
  EXPECT_FALSE(h.queue.busy());
}

// Answering "later 1" delivers its reply at once but starts nothing; "b" and "later 2" run only
// when the loop is played. "later 2" is then the second deferral, hence index 1.
TEST(CallQueue, ADeferredCallHoldsTheLaterOnesBackUntilItIsAnsweredAndTheLoopComesBack) {
  Harness h;
  h.push("later 1");
  h.push("b");
  h.push("later 2");
  EXPECT_EQ(h.ran, (std::vector<std::string>{"later 1"})) << "a call ran while an earlier one waited";
  EXPECT_TRUE(h.answers.empty());
  EXPECT_EQ(h.queue.waiting(), 2u);
  h.pending.at(0)(Json(1));
  EXPECT_EQ(h.answers, (std::vector<std::string>{"later 1=1"}));
  EXPECT_EQ(h.ran.size(), 1u) << "the next call ran inside the completion of the one before";
  h.run_loop();
  EXPECT_EQ(h.ran, (std::vector<std::string>{"later 1", "b", "later 2"}));
  h.pending.at(1)(CommandResult(CommandError{"no tts backend"}));
  EXPECT_EQ(h.answers, (std::vector<std::string>{"later 1=1", "b=\"b\"", "later 2=!no tts backend"}));
  EXPECT_EQ(h.deepest, 1) << "a command body ran within another";
}

// The second answer, 2, leaves no trace. The call that answers within its own start is complete
// when push returns, without a turn of the loop.
TEST(CallQueue, AnAnswerGivenTwiceOrInsideStartIsTakenOnceAndNeverNestsTheNextBody) {
  Harness h;
  h.push("later");
  h.push("b");
  h.pending.at(0)(Json(1));
  h.pending.at(0)(Json(2));
  h.run_loop();
  EXPECT_EQ(h.answers, (std::vector<std::string>{"later=1", "b=\"b\""}));
  h.push("at once later");
  EXPECT_EQ(h.answers.back(), "at once later=\"inline\"");
  EXPECT_EQ(h.deepest, 1);
}

// A call already running cannot be withdrawn, so it goes on blocking the queue after the document
// changes. Its completion frees the queue while its answer is discarded.
TEST(CallQueue, ANewDocumentDropsWaitingCallsAndTheAnswerStillToComeButServesTheNextOnes) {
  Harness h;
  h.push("later");
  h.push("queued");
  h.queue.new_document();
  EXPECT_EQ(h.queue.waiting(), 0u);
  h.push("next document");
  EXPECT_EQ(h.ran, (std::vector<std::string>{"later"})) << "the new document's call overtook a running one";
  h.pending.at(0)(Json(1));
  h.run_loop();
  EXPECT_EQ(h.ran, (std::vector<std::string>{"later", "next document"}));
  EXPECT_EQ(h.answers, (std::vector<std::string>{"next document=\"next document\""}))
      << "a call of the document that went away was answered or run";
}

// The caller gets a general message, not the exception's "boom"; the failure callback learns the
// command's name.
TEST(CallQueue, AFailureInsideTheShellAnswersInternalErrorAndTheNextCallIsServed) {
  Harness h;
  h.push("throw");
  h.push("b");
  EXPECT_EQ(h.answers, (std::vector<std::string>{"throw=!internal error", "b=\"b\""}));
  EXPECT_EQ(h.failed, (std::vector<std::string>{"throw"}));
  EXPECT_FALSE(h.queue.busy());
}

TEST(CallQueue, ACompletionAfterTheQueueIsGoneDoesNothing) {
  Responder late;
  bool answered = false;
  {
    // Declared before the queue, and so destroyed after it, because the scheduler refers to it.
    std::vector<std::function<void()>> loop;
    CallQueue queue([&](CommandCall&) -> CommandAnswer { return Deferred{[&](Responder r) { late = r; }}; },
                    [&](std::function<void()> again) { loop.push_back(std::move(again)); });
    queue.push(named("later"), [&](const CommandResult&) { answered = true; });
  }
  ASSERT_TRUE(late);
  // The queue and its loop list are gone by now, while the responder copied out of it can still be
  // called.
  late(Json(1));
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace velko
