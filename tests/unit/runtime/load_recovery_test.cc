/*
 * Covers the decisions taken when a page fails to load or its web process ends. An engine error is
 * sorted into nothing, ignored or an error page with a reason, and certificate flags are reduced
 * to one reason. Other tests cover the waits between retries, the choice between a reload and the
 * crash page, the address to reload, and the link and fingerprint texts. Most are tables of inputs
 * and results; the crash history is the one that keeps state from call to call.
 */
#include "runtime/load_recovery.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velko::recovery {
namespace {

using namespace std::chrono_literals;

// The code has meaning only together with its domain, and the network state can change the reason
// for the same pair.
struct ErrorCase {
  const char* what;
  ErrorDomain domain;
  int code;
  bool network_available;
  FailureDecision expected;
};

// Both carry Reason::other, so the kind alone separates a load that did not fail from a failure
// that gets no error page.
constexpr FailureDecision kNothing{FailureKind::not_a_failure, Reason::other};
constexpr FailureDecision kIgnored{FailureKind::ignored, Reason::other};
constexpr FailureDecision show(Reason reason) { return {FailureKind::show_error, reason}; }

// Rows that differ only in the network flag show where it counts: an unknown host is
// name_not_found while online and no_network while offline, but a refused connection stays
// connection_refused either way. The three cancelled or converted loads must not be reported as
// failures.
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

TEST(LoadFailure, EachEngineErrorLeadsToItsReasonOrToNothing) {
  for (const auto& c : kErrors) {
    EXPECT_EQ(classify_failure(c.domain, c.code, c.network_available), c.expected) << c.what;
  }
}

struct TlsCase {
  unsigned flags;
  Reason expected;
};

// Flags are bits and several can be set at once. The combined rows fix the ranking: revoked beats
// an unknown issuer, that beats a wrong host, and that beats expired. A certificate that is not
// yet valid shares the expired reason, while bits without a reason of their own, and no bits at
// all, give tls_other.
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
    // Each reason produced from flags must also be recognised as a certificate reason, so a new
    // one has to be added to both functions.
    EXPECT_TRUE(is_tls_reason(tls_reason(c.flags)));
  }
  EXPECT_FALSE(is_tls_reason(Reason::connection_refused));
  EXPECT_FALSE(is_tls_reason(Reason::other));
}

TEST(LoadFailure, EveryReasonHasItsOwnLogName) {
  // The list is kept by hand: a reason added to the enum is not checked until it is added here.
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
  std::set<std::string_view> names;
  for (Reason r : all) names.insert(log_name(r));
  // The set drops duplicates, so two reasons sharing a name would make it smaller than the list.
  EXPECT_EQ(names.size(), std::size(all));
  EXPECT_EQ(log_name(Reason::connection_refused), "connection refused");
}

TEST(RetrySchedule, DoublesFromTwoSecondsAndStopsAtAMinute) {
  // The wait is 2 s doubled once per attempt, counted from 0: attempt 4 gives 32 s, and attempt 5
  // would give 64 s but is held at 60 s.
  const std::chrono::seconds expected[] = {2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  for (unsigned attempt = 0; attempt < std::size(expected); ++attempt) {
    EXPECT_EQ(retry_delay(attempt), expected[attempt]) << "attempt " << attempt;
  }
  // A very long outage neither overflows nor comes back to short waits.
  EXPECT_EQ(retry_delay(31), 60s);
  // Shifting a 64-bit value by 64 is undefined in C++, so the cap has to be decided before any
  // shift by the attempt number.
  EXPECT_EQ(retry_delay(64), 60s);
  EXPECT_EQ(retry_delay(~0u), 60s);
}

// Times are offsets from the start of the sequence, not from the step before.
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
  // The limit itself is outside the window: a second death after 29 s shows the crash page, one
  // after 30 s reloads. Ends that the shell caused are not remembered as deaths, so a death 1 s
  // after a reload of its own still counts as the first.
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
  // Starting 1000 s past the clock's zero keeps the first death far more than 30 s away from a
  // zero time point.
  const auto start = std::chrono::steady_clock::time_point{} + 1000s;
  for (const auto& sequence : sequences) {
    // Each sequence needs its own history, since an earlier sequence's deaths would change the
    // answers. Within one, the steps run in time order because each call builds on those before
    // it.
    CrashHistory history;
    for (const auto& step : sequence.steps) {
      EXPECT_EQ(history.on_ended(start + step.at, step.cause), step.expected)
          << sequence.what << " at " << step.at.count() << " s";
    }
  }
}

TEST(ReloadAddress, LastPanelPageElseThePanelAddress) {
  // The last page wins with its path and fragment intact, and the panel address is used only when
  // there is none.
  EXPECT_EQ(reload_address("https://app.velko.test/app/x#y", "https://app.velko.test/app"),
            "https://app.velko.test/app/x#y");
  EXPECT_EQ(reload_address("", "https://app.velko.test/app"), "https://app.velko.test/app");
  // With neither address the result is empty, so a caller has to be ready for having nothing to
  // load.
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

TEST(CertificateDetails, FingerprintIsUpperCaseBytePairsSeparatedByColons) {
  // Input is bare hex in either case, two digits per byte. The 64-digit row gives 32 pairs and 31
  // colons, 95 characters. Malformed input yields an empty text as a whole, never a partly written
  // fingerprint.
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
