/*
 * Checks how a failed load, a dead web process and a silent page are turned into decisions, mostly
 * through tables of inputs and expected answers. None of it waits: the code under test is given
 * its time points, so the tests make them up. The crash history and the responsiveness watch keep
 * state between calls, so each sequence gets a new object and feeds it in order of time. For the
 * watch, a small event loop plays the page, the user and the timer, acts on the steps the watch
 * returns, and records when the notice came and went.
 */
#include "window/load_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velko::recovery {
namespace {

using namespace std::chrono_literals;

// The code is read together with its domain, as the same number can stand for different errors in
// two domains. `network_available` is a second input that changes the result for some errors only.
struct ErrorCase {
  const char* what;
  ErrorDomain domain;
  int code;
  bool network_available;
  FailureDecision expected;
};

// Neither of these two shows an error, but they stay distinct kinds: this one is a load that ended
// without failing, the other a failure passed over. The reason is a filler in both, and still
// counts in the comparison.
constexpr FailureDecision kNothing{FailureKind::not_a_failure, Reason::other};
constexpr FailureDecision kIgnored{FailureKind::ignored, Reason::other};
constexpr FailureDecision show(Reason reason) { return {FailureKind::show_error, reason}; }

// Being offline turns a failed name lookup into no_network, since the name itself is then not the
// cause. A refused connection stays refused even offline, because something did answer. An
// unreachable network or host reads as no_network even while the network is said to be available.
const ErrorCase kErrors[] = {
    {"a cancelled load", ErrorDomain::webkit_network, kNetworkCancelled, true, kNothing},
    {"a cancelled socket", ErrorDomain::gio, kIoCancelled, true, kNothing},
    {"a load that became a download", ErrorDomain::webkit_policy, kPolicyInterruptedByPolicyChange, true,
     kNothing},
    {"an address the view cannot show", ErrorDomain::webkit_policy, 101, true, kIgnored},
    {"a media type the view cannot show", ErrorDomain::webkit_policy, 100, true, kIgnored},
    {"an unknown scheme", ErrorDomain::webkit_network, kNetworkUnknownProtocol, true, kIgnored},
    {"a transport failure", ErrorDomain::webkit_network, 300, true, show(Reason::other)},
    {"a refused connection", ErrorDomain::gio, kIoConnectionRefused, true, show(Reason::connection_refused)},
    {"a refused connection while offline", ErrorDomain::gio, kIoConnectionRefused, false,
     show(Reason::connection_refused)},
    {"a timeout", ErrorDomain::gio, kIoTimedOut, true, show(Reason::timed_out)},
    {"an unknown host", ErrorDomain::gio, kIoHostNotFound, true, show(Reason::name_not_found)},
    {"an unknown host while offline", ErrorDomain::gio, kIoHostNotFound, false, show(Reason::no_network)},
    {"a resolver miss", ErrorDomain::resolver, kResolverNotFound, true, show(Reason::name_not_found)},
    {"a resolver outage", ErrorDomain::resolver, kResolverTemporaryFailure, true,
     show(Reason::name_not_found)},
    {"a resolver miss while offline", ErrorDomain::resolver, kResolverNotFound, false,
     show(Reason::no_network)},
    {"an unreachable network", ErrorDomain::gio, kIoNetworkUnreachable, true, show(Reason::no_network)},
    {"an unreachable host", ErrorDomain::gio, kIoHostUnreachable, true, show(Reason::no_network)},
    {"a connection closed by the server", ErrorDomain::gio, kIoConnectionClosed, true,
     show(Reason::connection_closed)},
    {"a response cut short", ErrorDomain::gio, kIoPartialInput, true, show(Reason::connection_closed)},
    {"a socket no longer connected", ErrorDomain::gio, kIoNotConnected, true,
     show(Reason::connection_closed)},
    {"a handshake the server hung up on", ErrorDomain::tls, kTlsEof, true, show(Reason::connection_closed)},
    {"a bad certificate without flags", ErrorDomain::tls, kTlsBadCertificate, true, show(Reason::tls_other)},
    {"another socket error", ErrorDomain::gio, 0, true, show(Reason::other)},
    {"an error of a domain nobody names", ErrorDomain::other, 7, true, show(Reason::other)},
};

// The name of the row is put into the message by hand, so each failing row can be told apart while
// the loop goes on through the rest.
TEST(LoadFailure, EachEngineErrorLeadsToItsReasonOrToNothing) {
  for (const auto& c : kErrors) {
    EXPECT_EQ(classify_failure(c.domain, c.code, c.network_available), c.expected) << c.what;
  }
}

// The flags are a bit mask, and one certificate can have several set at once.
struct TlsCase {
  unsigned flags;
  Reason expected;
};

// The rows with several flags fix the order of precedence: revoked before unknown issuer, unknown
// issuer before wrong host, wrong host before expired. A certificate that is not valid yet shares
// the reason of an expired one. Flags without a reason of their own, and no flags at all, end in
// tls_other.
const TlsCase kTls[] = {
    {kTlsUnknownCa, Reason::tls_unknown_issuer},
    {kTlsExpired, Reason::tls_expired},
    {kTlsNotActivated, Reason::tls_expired},
    {kTlsBadIdentity, Reason::tls_wrong_host},
    {kTlsRevoked, Reason::tls_revoked},
    {kTlsRevoked | kTlsUnknownCa | kTlsExpired, Reason::tls_revoked},
    {kTlsUnknownCa | kTlsBadIdentity, Reason::tls_unknown_issuer},
    {kTlsBadIdentity | kTlsExpired, Reason::tls_wrong_host},
    {1u << 5, Reason::tls_other},  // an insecure algorithm
    {1u << 6, Reason::tls_other},  // a generic error
    {0, Reason::tls_other},
};

TEST(LoadFailure, RefusedCertificateIsNamedByItsWorstFlag) {
  for (const auto& c : kTls) {
    EXPECT_EQ(tls_reason(c.flags), c.expected) << "flags " << c.flags;
    // Holds for tls_other too, so a refusal without a known flag is still treated as a certificate
    // matter.
    EXPECT_TRUE(is_tls_reason(tls_reason(c.flags)));
  }
  EXPECT_FALSE(is_tls_reason(Reason::connection_refused));
  EXPECT_FALSE(is_tls_reason(Reason::other));
}

TEST(LoadFailure, EveryReasonHasItsOwnLogName) {
  // Written out by hand: a reason is checked only if it is listed, so a new enumerator of Reason
  // has to be added here as well.
  const Reason all[] = {Reason::no_network,
                        Reason::name_not_found,
                        Reason::connection_refused,
                        Reason::timed_out,
                        Reason::connection_closed,
                        Reason::tls_unknown_issuer,
                        Reason::tls_expired,
                        Reason::tls_wrong_host,
                        Reason::tls_revoked,
                        Reason::tls_other,
                        Reason::other};
  // A set drops duplicates, so two reasons sharing a name would leave it smaller than the array.
  std::set<std::string_view> names;
  for (Reason r : all) names.insert(log_name(r));
  EXPECT_EQ(names.size(), std::size(all));
  EXPECT_EQ(log_name(Reason::connection_refused), "connection refused");
}

TEST(RetrySchedule, DoublesFromTwoSecondsAndStopsAtAMinute) {
  // The wait is 2 s doubled once per attempt, cut at a minute: attempt 4 gives 32 s, and attempt 5
  // would give 64 s but gets 60 s.
  const std::chrono::seconds expected[] = {2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  for (unsigned attempt = 0; attempt < std::size(expected); ++attempt) {
    EXPECT_EQ(retry_delay(attempt), expected[attempt]) << "attempt " << attempt;
  }
  // A very long outage neither overflows nor comes back to short waits.
  EXPECT_EQ(retry_delay(31), 60s);
  // Shifting an integer by its full width or more is undefined in C++, so a delay computed by
  // shifting has to limit the attempt number first. The attempts 31, 64 and the largest unsigned
  // value cover those edges.
  EXPECT_EQ(retry_delay(64), 60s);
  EXPECT_EQ(retry_delay(~0u), 60s);
}

// `at` counts from the start of the sequence and must not decrease from one step to the next, as
// with a steady clock.
struct EndStep {
  std::chrono::seconds at;
  EndCause cause;
  CrashAction expected;
};

struct EndSequence {
  const char* what;
  std::vector<EndStep> steps;
};

TEST(CrashHistory, ReloadsOnceAndShowsTheCrashPageForASecondDeathWithinThirtySeconds) {
  // The window is open at its far end: 29 s after a death brings the crash page, 30 s a reload. A
  // death that led to the crash page counts as well: after deaths at 0 and 5 s, the one at 20 s is
  // again too soon, while the one at 100 s starts afresh. Ends the shell caused itself are not
  // counted, so the death at 2 s after two of them is a first one.
  const EndSequence sequences[] = {
      {"one death", {{0s, EndCause::died, CrashAction::reload}}},
      {"two deaths far apart",
       {{0s, EndCause::died, CrashAction::reload}, {31s, EndCause::died, CrashAction::reload}}},
      {"two deaths just 30 s apart",
       {{0s, EndCause::died, CrashAction::reload}, {30s, EndCause::died, CrashAction::reload}}},
      {"two deaths 29 s apart",
       {{0s, EndCause::died, CrashAction::reload}, {29s, EndCause::died, CrashAction::show_crash_page}}},
      {"a third death soon after the crash page's reload",
       {{0s, EndCause::died, CrashAction::reload},
        {5s, EndCause::died, CrashAction::show_crash_page},
        {20s, EndCause::died, CrashAction::show_crash_page}}},
      {"a death long after the crash page",
       {{0s, EndCause::died, CrashAction::reload},
        {5s, EndCause::died, CrashAction::show_crash_page},
        {100s, EndCause::died, CrashAction::reload}}},
      {"the shell's own reloads are no crash loop",
       {{0s, EndCause::ended_for_reload, CrashAction::reload},
        {1s, EndCause::ended_for_reload, CrashAction::reload},
        {2s, EndCause::died, CrashAction::reload}}},
      {"an end the shell asked for otherwise leads to nothing",
       {{0s, EndCause::ended_otherwise, CrashAction::nothing}, {1s, EndCause::died, CrashAction::reload}}},
  };
  // Starting 1000 s past the epoch keeps a default-constructed time point clearly apart from the
  // time of the first step.
  const auto start = std::chrono::steady_clock::time_point{} + 1000s;
  for (const auto& sequence : sequences) {
    // The history remembers earlier deaths, so one shared between sequences would let them affect
    // each other.
    CrashHistory history;
    for (const auto& step : sequence.steps) {
      EXPECT_EQ(history.on_ended(start + step.at, step.cause), step.expected)
          << sequence.what << " at " << step.at.count() << " s";
    }
  }
}

// The responsiveness watch against a simulated page: a ping is answered as
// soon as the page's main thread runs, which it does outside its blocks; a
// ping whose answer would come after a new document is lost with the old
// one, as a ping to a web process that was swapped out is. Times in ms.
constexpr int kForGood = -1;

// The page is stuck from `from` up to but not including `to`; at `to` it runs again and answers.
struct Block {
  int from;
  int to;               ///< kForGood: the page never runs again
  bool dialog = false;  ///< the block is a dialog of the page, opened at `from`
};

// The rows fill this by position, so reaching a late field means writing out all those before it,
// even with their default. New fields belong at the end.
struct WatchScenario {
  const char* what;
  std::vector<Block> blocks;
  std::vector<int> expect_shown;   ///< when the notice is shown
  std::vector<int> expect_hidden;  ///< when it goes
  // Unless a row says otherwise, the window is shown from the start and stays so.
  std::vector<std::pair<int, bool>> visibility{{0, true}};
  std::vector<std::pair<int, bool>> engine_reports{};
  std::vector<int> new_documents{};
  int wait_after = -1;  ///< the user presses Wait this long after each notice; -1: never
  // Nothing after this moment is played. The row with Wait stops at 50000 because the notice would
  // be due once more at 53000, 10 s after the second Wait.
  int horizon = 60000;
};

struct WatchRun {
  std::vector<int> shown;
  std::vector<int> hidden;
};

// Works out when a ping sent at `sent` is answered, or nothing if that never happens. The whole
// script is known beforehand, so the answer can be planned at the moment of sending.
std::optional<int> answer_time(const WatchScenario& scenario, int sent) {
  int at = sent;
  // The end of one block may lie inside another, and the blocks need not be sorted, so the passes
  // repeat until one moves nothing. This ends because each move goes strictly forward, to a `to`
  // later than `at`.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& block : scenario.blocks) {
      if (block.from <= at && (block.to == kForGood || at < block.to)) {
        if (block.to == kForGood) return std::nullopt;
        at = block.to;
        moved = true;
      }
    }
  }
  for (int document : scenario.new_documents) {
    // A document arriving at the very moment of sending does not lose the ping, one arriving at
    // the moment of the answer does. In the last scenario the ping sent at 21000 would be answered
    // at 23000, but the document at 22000 takes it away.
    if (sent < document && document <= at) return std::nullopt;
  }
  return at;
}

// Plays one scenario as a discrete simulation: time jumps to the next thing due, the watch is told
// of it, and `apply` carries out the steps it returns. Rules that hold for every scenario are
// checked on the way; the caller compares only the times of the notice.
WatchRun run_watch(const WatchScenario& scenario) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point zero = Clock::time_point{} + 1000s;
  auto at = [&](int ms) { return zero + std::chrono::milliseconds(ms); };
  auto ms_of = [&](Clock::time_point t) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - zero).count());
  };

  // The scripted events, in order of time; ties keep this order.
  enum class Kind { visibility, engine, document, dialog };
  struct Event {
    int at;
    Kind kind;
    bool flag;
  };
  std::vector<Event> events;
  for (const auto& [t, shown] : scenario.visibility) events.push_back({t, Kind::visibility, shown});
  for (const auto& [t, responsive] : scenario.engine_reports) events.push_back({t, Kind::engine, responsive});
  for (int t : scenario.new_documents) events.push_back({t, Kind::document, false});
  for (const auto& block : scenario.blocks) {
    // Only the opening is reported to the watch. The end of the dialog shows itself by the answer
    // that arrives then.
    if (block.dialog) events.push_back({block.from, Kind::dialog, false});
  }
  // The sort has to be stable so that events of the same moment stay in the order they were added:
  // visibility, engine report, document, dialog.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

  ResponsivenessWatch watch;
  WatchRun run;
  // The one timer the watch may have running; empty means none.
  std::optional<int> wake;
  std::optional<int> wait_at;
  // The ping still waiting for its answer, kept here apart from the watch so that its behaviour
  // can be checked against it.
  std::optional<std::uint64_t> open_ping;
  std::multimap<int, std::uint64_t> answers;  // when -> which ping
  // Far enough back for the first ping to pass the 3 s check, yet small enough that `now -
  // last_ping` does not overflow an int.
  int last_ping = -1000000;
  auto apply = [&](const WatchSteps& steps, int now) {
    if (steps.ping) {
      EXPECT_FALSE(open_ping) << scenario.what << ": a second ping at " << now << " ms while one is open";
      EXPECT_GE(now - last_ping, 3000) << scenario.what << ": pings less than 3 s apart at " << now << " ms";
      last_ping = now;
      open_ping = *steps.ping;
      // A ping without an answer is not entered, and so stays open until a new document clears it.
      if (auto answered = answer_time(scenario, now)) answers.emplace(*answered, *steps.ping);
    }
    if (steps.hide_notice) run.hidden.push_back(now);
    if (steps.show_notice) {
      run.shown.push_back(now);
      if (scenario.wait_after >= 0) wait_at = now + scenario.wait_after;
    }
    EXPECT_FALSE(steps.show_notice && steps.hide_notice) << scenario.what;
    // Notices come and go in turn, so one is up exactly when more were shown than hidden.
    EXPECT_EQ(watch.notice_shown(), run.shown.size() > run.hidden.size()) << scenario.what << " at " << now;
    // Every step replaces the timer, and a step without a wake cancels it. The watch has to name
    // the wake it still wants in each answer, even when nothing else changed.
    wake = steps.wake ? std::optional<int>(ms_of(*steps.wake)) : std::nullopt;
    if (wake) {
      // A wake that is due already would be served again at the same moment, and time would not
      // move on.
      EXPECT_GT(*wake, now) << scenario.what << ": a wake that is already due";
    }
  };

  std::size_t next_event = 0;
  // The bound ends the run even if the watch keeps asking for something at every turn.
  for (int guard = 0; guard < 10000; ++guard) {
    // One past the horizon, so that a source with nothing due loses to all others and, once no
    // source has anything left, the loop ends.
    const int never = scenario.horizon + 1;
    const int t_event = next_event < events.size() ? events[next_event].at : never;
    const int t_answer = answers.empty() ? never : answers.begin()->first;
    const int t_wait = wait_at.value_or(never);
    const int t_wake = wake.value_or(never);
    const int now = std::min({t_event, t_answer, t_wait, t_wake});
    if (now > scenario.horizon) break;
    // At the same moment a scripted event goes first, then an answer, then Wait, then the timer.
    // An answer that arrives just when the 10 s are up is therefore heard before the deadline is.
    if (now == t_event) {
      const Event& event = events[next_event++];
      switch (event.kind) {
        case Kind::visibility:
          apply(watch.set_watching(event.flag, at(now)), now);
          break;
        case Kind::engine:
          apply(watch.on_engine_report(event.flag, at(now)), now);
          break;
        case Kind::document:
          // The old document took its ping along. Cleared before the watch is told, so that a ping
          // sent in reply is not counted as a second open one.
          open_ping.reset();
          apply(watch.on_new_document(at(now)), now);
          break;
        case Kind::dialog:
          apply(watch.on_page_dialog(at(now)), now);
          break;
      }
    } else if (now == t_answer) {
      // Copied out first, as the erase ends the life of the map entry.
      const std::uint64_t ping = answers.begin()->second;
      answers.erase(answers.begin());
      // Only the answer to the latest ping closes it; one to an older ping is still passed on to
      // the watch, which has to cope with it.
      if (open_ping == ping) open_ping.reset();
      apply(watch.on_answer(ping, at(now)), now);
    } else if (now == t_wait) {
      // Pressed once per notice. Cleared before the step, since `apply` sets it anew if another
      // notice is shown.
      wait_at.reset();
      apply(watch.on_wait(at(now)), now);
    } else {
      wake.reset();
      apply(watch.on_timer(at(now)), now);
    }
  }
  return run;
}

TEST(ResponsivenessWatch, PingsAShownPageAndNamesItNotRespondingOnlyAfterTenSecondsWithoutAnAnswer) {
  // Pings go out every 3 s and the notice comes 10 s after the first one left unanswered. A page
  // stuck from 20000 answers the ping of 18000, not that of 21000, and is named at 31000. One
  // stuck from 18001 gets the same moment, the worst case of 3 + 10 s. A page stuck from 12000 to
  // 22500 is named at 22000 and the notice goes at 22500. For a hidden window no ping is sent, so
  // the engine's report at 5000 is what the 10 s count from.
  const WatchScenario scenarios[] = {
      {"a page that always answers", {}, {}, {}},
      {"a page that stops for good", {{20000, kForGood}}, {31000}, {}},
      {"a page that stops just after a ping: the notice within 13 s", {{18001, kForGood}}, {31000}, {}},
      {"a page that stops right at the start", {{0, kForGood}}, {10000}, {}},
      {"a page busy 6 s at a time never gets the notice",
       {{5000, 11000},
        {11500, 17500},
        {18000, 24000},
        {24500, 30500},
        {31000, 37000},
        {37500, 43500},
        {44000, 50000},
        {50500, 56500}},
       {},
       {}},
      {"a page busy 9.9 s is not named", {{12000, 21900}}, {}, {}},
      {"a page busy 10.5 s is named, and the notice goes when it answers",
       {{12000, 22500}},
       {22000},
       {22500}},
      {"a hidden window is not asked, and is asked at once when shown again",
       {{5000, kForGood}},
       {50000},
       {},
       {{0, false}, {40000, true}}},
      {"a ping still open when the window is hidden counts",
       {{20000, kForGood}},
       {31000},
       {},
       {{0, true}, {22000, false}}},
      {"Wait keeps the notice away 10 s, and it comes back while the page stays stuck",
       {{20000, kForGood}},
       {31000, 42000},
       {32000, 43000},
       {{0, true}},
       {},
       {},
       1000,
       50000},
      {"Wait, then the page answers: the notice stays away",
       {{20000, 35000}},
       {31000},
       {32000},
       {{0, true}},
       {},
       {},
       1000},
      {"a dialog the user answers after 30 s is no hang", {{10000, 40000, true}}, {}, {}},
      {"a page that stops after its dialog is named from the ping after it",
       {{10000, 20000, true}, {20500, kForGood}},
       {33000},
       {}},
      {"the engine's report of a stuck page counts from when it came",
       {{0, kForGood}},
       {15000},
       {20000},
       {{0, false}},
       {{5000, false}, {20000, true}}},
      {"the engine's report does not outweigh answers to pings", {}, {}, {}, {{0, true}}, {{5000, false}}},
      {"a ping lost with the document that went away is not held against the next one",
       {{20000, 23000}},
       {},
       {},
       {{0, true}},
       {},
       {22000}},
  };
  for (const auto& scenario : scenarios) {
    const WatchRun run = run_watch(scenario);
    // Both lists are compared whole, so a notice too many fails as surely as one missing or late.
    EXPECT_EQ(run.shown, scenario.expect_shown) << scenario.what;
    EXPECT_EQ(run.hidden, scenario.expect_hidden) << scenario.what;
  }
}

TEST(ResponsivenessWatch, PingsEveryThreeSecondsWhileShownAndNeverWhileHidden) {
  ResponsivenessWatch watch;
  const auto zero = std::chrono::steady_clock::time_point{} + 1000s;
  auto steps = watch.set_watching(true, zero);
  // Stops the test if there is no ping, as the next steps read its number.
  ASSERT_TRUE(steps.ping);
  // While a ping is open the next thing due is its deadline, not the next ping.
  EXPECT_EQ(steps.wake, zero + kUnresponsiveAfter);
  steps = watch.on_answer(*steps.ping, zero + 100ms);
  EXPECT_FALSE(steps.ping);
  // The interval counts from when the ping was sent, not from its answer 100 ms later.
  EXPECT_EQ(steps.wake, zero + kPingInterval);
  steps = watch.on_timer(zero + kPingInterval);
  ASSERT_TRUE(steps.ping);
  // An answer to an older ping, or to none, changes nothing.
  const auto open = *steps.ping;
  // The open ping was sent at 3 s, so its deadline stays at 13 s whatever a stale answer says.
  EXPECT_EQ(watch.on_answer(open - 1, zero + 4s).wake, zero + kPingInterval + kUnresponsiveAfter);
  // Closes the open ping before the window is hidden; left open, its deadline would still be due
  // in the hidden window.
  steps = watch.on_answer(open, zero + 4s);
  steps = watch.set_watching(false, zero + 5s);
  EXPECT_FALSE(steps.ping);
  EXPECT_FALSE(steps.wake) << "a hidden window with nothing open has nothing due";
  // A timer that fires late must not bring the pings back while the window is hidden.
  EXPECT_FALSE(watch.on_timer(zero + 60s).ping);
}

// The last page is taken with its path and fragment intact. With neither address known the result
// is empty, and the caller has to expect that.
TEST(ReloadAddress, LastPanelPageElseThePanelAddress) {
  EXPECT_EQ(reload_address("https://app.velko.test/app/x#y", "https://app.velko.test/app"),
            "https://app.velko.test/app/x#y");
  EXPECT_EQ(reload_address("", "https://app.velko.test/app"), "https://app.velko.test/app");
  EXPECT_EQ(reload_address("", ""), "");
}

TEST(ErrorPage, LinksOnlyToAddressesAViewLoadsItself) {
  struct {
    const char* uri;
    bool expected;
  } const cases[] = {
      {"https://app.velko.test/app", true},
      {"HTTP://other.example.test/", true},
      {"velko://localhost/index.html", true},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_link_to(c.uri), c.expected) << c.uri;
}

// Input that is not made of whole pairs of hex digits gives an empty text and not a partial one,
// so a cut or garbled value cannot pass for a fingerprint. A 64-digit value becomes 32 pairs with
// 31 colons, 95 characters in all.
TEST(CertificateDetails, FingerprintIsUpperCaseBytePairsSeparatedByColons) {
  struct Case {
    const char* hex;
    const char* want;
  } cases[] = {
      {"ab01ff", "AB:01:FF"},
      {"AB01FF", "AB:01:FF"},
      {"0f", "0F"},
      {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "E3:B0:C4:42:98:FC:1C:14:9A:FB:F4:C8:99:6F:B9:24:27:AE:41:E4:64:9B:93:4C:A4:95:99:1B:78:52:B8:55"},
      {"", ""},
      {"abc", ""},    // half a byte
      {"zz", ""},     // not hex
      {"ab:01", ""},  // already written out
  };
  for (const auto& c : cases) EXPECT_EQ(fingerprint_text(c.hex), c.want) << c.hex;
}

}  // namespace
}  // namespace velko::recovery
