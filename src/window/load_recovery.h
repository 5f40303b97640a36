#pragma once
// What the window does when a page does not arrive: which engine and network
// errors are failures and how to name them to the user, when to try again,
// when a web process that keeps dying is given up on, and which address a new
// web process loads. The GTK side (gtk/load_failures.cc,
// gtk/web_process_watch.cc) hands the engine's values to these
// functions and decides nothing on its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velko::recovery {

/// The error domains the engine reports a failed load in.
enum class ErrorDomain { webkit_network, webkit_policy, gio, resolver, tls, other };

/// Codes of those domains that the decision reads; the GTK side checks each against its
/// header (static_assert), so a renumbered enumeration fails to compile.
inline constexpr int kNetworkUnknownProtocol = 301;           ///< WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL
inline constexpr int kNetworkCancelled = 302;                 ///< WEBKIT_NETWORK_ERROR_CANCELLED
inline constexpr int kPolicyInterruptedByPolicyChange = 102;  ///< ..._FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
inline constexpr int kIoCancelled = 19;                       ///< G_IO_ERROR_CANCELLED
inline constexpr int kIoTimedOut = 24;                        ///< G_IO_ERROR_TIMED_OUT
inline constexpr int kIoHostNotFound = 28;                    ///< G_IO_ERROR_HOST_NOT_FOUND
inline constexpr int kIoPartialInput = 34;                    ///< G_IO_ERROR_PARTIAL_INPUT
inline constexpr int kIoHostUnreachable = 37;                 ///< G_IO_ERROR_HOST_UNREACHABLE
inline constexpr int kIoNetworkUnreachable = 38;              ///< G_IO_ERROR_NETWORK_UNREACHABLE
inline constexpr int kIoConnectionRefused = 39;               ///< G_IO_ERROR_CONNECTION_REFUSED
inline constexpr int kIoConnectionClosed = 44;       ///< G_IO_ERROR_CONNECTION_CLOSED (= BROKEN_PIPE)
inline constexpr int kIoNotConnected = 45;           ///< G_IO_ERROR_NOT_CONNECTED
inline constexpr int kResolverNotFound = 0;          ///< G_RESOLVER_ERROR_NOT_FOUND
inline constexpr int kResolverTemporaryFailure = 1;  ///< G_RESOLVER_ERROR_TEMPORARY_FAILURE
inline constexpr int kTlsBadCertificate = 2;         ///< G_TLS_ERROR_BAD_CERTIFICATE
inline constexpr int kTlsEof = 6;                    ///< G_TLS_ERROR_EOF

/// GTlsCertificateFlags bits the TLS reasons are read from.
inline constexpr unsigned kTlsUnknownCa = 1u << 0;
inline constexpr unsigned kTlsBadIdentity = 1u << 1;
inline constexpr unsigned kTlsNotActivated = 1u << 2;
inline constexpr unsigned kTlsExpired = 1u << 3;
inline constexpr unsigned kTlsRevoked = 1u << 4;

/// Why a page did not load, in the words the error page uses.
enum class Reason {
  no_network,
  name_not_found,
  connection_refused,
  timed_out,
  connection_closed,
  tls_unknown_issuer,
  tls_expired,
  tls_wrong_host,
  tls_revoked,
  tls_other,
  other,
};

/// What a failed main-frame load leads to.
enum class FailureKind {
  not_a_failure,  ///< a cancellation, a load that became a download: nothing to show
  ignored,        ///< refused by the shell's own policy or an address no view shows: the page stays
  show_error,     ///< the error page, with a reason, and retries
};

/// The decision for one failed load.
struct FailureDecision {
  FailureKind kind = FailureKind::not_a_failure;
  Reason reason = Reason::other;
  friend bool operator==(const FailureDecision&, const FailureDecision&) = default;
};

/// Decides what a failed load of the main frame leads to. `network_available` is what the
/// desktop's network monitor says: with no network, a name or route failure is named as such.
FailureDecision classify_failure(ErrorDomain domain, int code, bool network_available);

/// The reason for a certificate the engine refused, from its GTlsCertificateFlags.
Reason tls_reason(unsigned flags);

/// The reason in a few English words for the log ("connection refused").
std::string_view log_name(Reason reason);

/// True for the reasons of a refused certificate.
bool is_tls_reason(Reason reason);

/// The wait before automatic retry number `attempt` (0 for the first): 2 s, doubling, at most 60 s.
std::chrono::seconds retry_delay(unsigned attempt);

/// What to do when the web process of a view ended.
enum class CrashAction { reload, show_crash_page, nothing };

/// Why the web process of a view ended, as far as the decision cares.
enum class EndCause {
  died,              ///< crashed, killed, or over the memory limit
  ended_for_reload,  ///< the shell ended it to reload a page that stopped responding
  ended_otherwise,   ///< the shell ended it for another reason (the view is going away)
};

/// How long after one death of a web process another counts as a crash loop.
inline constexpr std::chrono::seconds kCrashLoopWindow{30};

/// Deaths of one view's web process: reload after a death, unless the previous one was
/// less than the crash-loop window ago.
class CrashHistory {
 public:
  /// Decides after an end at `now`; only deaths count towards a crash loop.
  CrashAction on_ended(std::chrono::steady_clock::time_point now, EndCause cause);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_death_;
};

/// How often the shell asks the page of a shown window whether its main thread still runs. With
/// the limit below, a page that stops at any moment gets the notice within 13 s.
inline constexpr std::chrono::seconds kPingInterval{3};
/// How long a question to the page (a ping, or an input event the engine waits on) may stay
/// unanswered before the page counts as not responding.
inline constexpr std::chrono::seconds kUnresponsiveAfter{10};
/// How long "Wait" keeps the notice away before it asks again about a page still stuck.
inline constexpr std::chrono::seconds kWaitAgain{10};

/// What the GTK side does after an event of a ResponsivenessWatch.
struct WatchSteps {
  std::optional<std::uint64_t> ping;  ///< send the ping of this number to the page now
  bool show_notice = false;           ///< show "The panel is not responding"
  bool hide_notice = false;           ///< take the notice away
  /// When to call on_timer next, replacing any earlier moment; none: nothing is due.
  std::optional<std::chrono::steady_clock::time_point> wake;
  friend bool operator==(const WatchSteps&, const WatchSteps&) = default;
};

/// Whether one view's page still answers: pings while its window is shown, the engine's own
/// reports, and the user's Wait. The GTK side reports every event and does what the steps say.
class ResponsivenessWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  /// The window was shown (mapped, not minimised) or hidden; pings go only to a shown page.
  WatchSteps set_watching(bool watching, TimePoint now);
  /// The moment of the last steps' `wake` came.
  WatchSteps on_timer(TimePoint now);
  /// The page answered ping `ping` (or the engine ended it without an answer: either way the
  /// page's main thread was not what held it).
  WatchSteps on_answer(std::uint64_t ping, TimePoint now);
  /// The engine's own report, from input events it waits on.
  WatchSteps on_engine_report(bool responsive, TimePoint now);
  /// The page opened a dialog (alert, confirm, the closing question): its web process waits for
  /// the user, so pings go unanswered until it is closed, and that is no hang.
  WatchSteps on_page_dialog(TimePoint now);
  /// The user chose Wait on the notice.
  WatchSteps on_wait(TimePoint now);
  /// A new document committed or a new web process took over: what was asked of the old one
  /// says nothing about the new.
  WatchSteps on_new_document(TimePoint now);

  /// True while the notice is shown.
  bool notice_shown() const noexcept { return notice_; }

 private:
  struct Ping {
    std::uint64_t id;
    TimePoint sent;
  };
  WatchSteps settle(TimePoint now);

  bool watching_ = false;
  bool notice_ = false;
  bool dialog_ = false;  ///< a dialog of the page is open: unanswered pings do not count
  std::uint64_t last_ping_ = 0;
  std::optional<Ping> ping_;  ///< the one ping not answered yet
  TimePoint next_ping_at_{};
  std::optional<TimePoint> engine_stuck_since_;
  std::optional<TimePoint> held_until_;  ///< Wait keeps the notice away until then
};

/// The address a new web process loads: the last page of the panel, else the panel address.
std::string reload_address(std::string_view last_in_scope, std::string_view panel_address);

/// True for an address the error page may link back to (http, https or the asset scheme).
bool may_link_to(std::string_view uri);

/// What the error page of a refused certificate says about the certificate, as the engine's TLS
/// library names it; every text comes from the server and is escaped where it is shown.
struct CertificateDetails {
  std::string subject;      ///< distinguished name, "CN=app.example.com,O=..."
  std::string issuer;       ///< distinguished name of the issuer
  std::string not_before;   ///< "2026-01-31 12:00 UTC"; empty when the certificate has none
  std::string not_after;    ///< the end of its validity, the same way
  std::string fingerprint;  ///< SHA-256 of the DER encoding, as fingerprint_text() writes it
};

/// A digest in hexadecimal ("ab01...") as certificate viewers show fingerprints: upper-case byte
/// pairs separated by colons ("AB:01:..."); empty for anything that is not whole bytes of hex.
std::string fingerprint_text(std::string_view hex);

}  // namespace velko::recovery
