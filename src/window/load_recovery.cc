#include "window/load_recovery.h"

#include <algorithm>
#include <utility>

#include "runtime/ipc.h"

namespace velko::recovery {

namespace {

FailureDecision shown(Reason reason) { return {FailureKind::show_error, reason}; }

// Without a network, a name that cannot be looked up or a route that is
// missing says nothing about the server: the user's next step is the network.
Reason unless_offline(Reason reason, bool network_available) {
  return network_available ? reason : Reason::no_network;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

FailureDecision classify_failure(ErrorDomain domain, int code, bool network_available) {
  switch (domain) {
    case ErrorDomain::webkit_network:
      if (code == kNetworkCancelled) return {};
      // An address of a scheme no view shows is the navigation policy's
      // matter; the page that asked for it stays.
      if (code == kNetworkUnknownProtocol) return {FailureKind::ignored, Reason::other};
      return shown(Reason::other);
    case ErrorDomain::webkit_policy:
      // A response that became a download ends the page's load on purpose;
      // any other policy error is a refusal of the shell's own policy.
      if (code == kPolicyInterruptedByPolicyChange) return {};
      return {FailureKind::ignored, Reason::other};
    case ErrorDomain::gio:
      switch (code) {
        case kIoCancelled:
          return {};
        case kIoConnectionRefused:
          return shown(Reason::connection_refused);
        case kIoTimedOut:
          return shown(Reason::timed_out);
        case kIoHostNotFound:
          return shown(unless_offline(Reason::name_not_found, network_available));
        case kIoHostUnreachable:
        case kIoNetworkUnreachable:
          return shown(Reason::no_network);
        case kIoPartialInput:
        case kIoConnectionClosed:
        case kIoNotConnected:
          return shown(Reason::connection_closed);
        default:
          return shown(Reason::other);
      }
    case ErrorDomain::resolver:
      if (code == kResolverNotFound || code == kResolverTemporaryFailure) {
        return shown(unless_offline(Reason::name_not_found, network_available));
      }
      return shown(Reason::other);
    case ErrorDomain::tls:
      if (code == kTlsEof) return shown(Reason::connection_closed);
      return shown(Reason::tls_other);
    case ErrorDomain::other:
      break;
  }
  return shown(Reason::other);
}

Reason tls_reason(unsigned flags) {
  // One reason is named, the one a user can least argue with first: a
  // revoked certificate was withdrawn by its own issuer.
  if (flags & kTlsRevoked) return Reason::tls_revoked;
  if (flags & kTlsUnknownCa) return Reason::tls_unknown_issuer;
  if (flags & kTlsBadIdentity) return Reason::tls_wrong_host;
  if (flags & (kTlsExpired | kTlsNotActivated)) return Reason::tls_expired;
  return Reason::tls_other;
}

std::string_view log_name(Reason reason) {
  switch (reason) {
    case Reason::no_network:
      return "no network";
    case Reason::name_not_found:
      return "name not found";
    case Reason::connection_refused:
      return "connection refused";
    case Reason::timed_out:
      return "timed out";
    case Reason::connection_closed:
      return "connection closed";
    case Reason::tls_unknown_issuer:
      return "certificate of an unknown issuer";
    case Reason::tls_expired:
      return "certificate expired or not yet valid";
    case Reason::tls_wrong_host:
      return "certificate of another host";
    case Reason::tls_revoked:
      return "certificate revoked";
    case Reason::tls_other:
      return "certificate refused";
    case Reason::other:
      break;
  }
  return "other error";
}

bool is_tls_reason(Reason reason) {
  switch (reason) {
    case Reason::tls_unknown_issuer:
    case Reason::tls_expired:
    case Reason::tls_wrong_host:
    case Reason::tls_revoked:
    case Reason::tls_other:
      return true;
    default:
      return false;
  }
}

std::chrono::seconds retry_delay(unsigned attempt) {
  constexpr std::chrono::seconds first{2};
  constexpr std::chrono::seconds longest{60};
  // 2 << 5 is already past the cap; stopping the shift there keeps it defined.
  const unsigned shift = std::min(attempt, 5u);
  return std::min(first * (1 << shift), longest);
}

CrashAction CrashHistory::on_ended(std::chrono::steady_clock::time_point now, EndCause cause) {
  switch (cause) {
    case EndCause::ended_for_reload:
      return CrashAction::reload;
    case EndCause::ended_otherwise:
      return CrashAction::nothing;
    case EndCause::died:
      break;
  }
  const bool again_soon = last_death_ && now - *last_death_ < kCrashLoopWindow;
  last_death_ = now;
  return again_soon ? CrashAction::show_crash_page : CrashAction::reload;
}

WatchSteps ResponsivenessWatch::set_watching(bool watching, TimePoint now) {
  // A page shown again is asked at once: it may have stopped while hidden.
  if (watching && !watching_) next_ping_at_ = now;
  watching_ = watching;
  return settle(now);
}

WatchSteps ResponsivenessWatch::on_timer(TimePoint now) { return settle(now); }

WatchSteps ResponsivenessWatch::on_answer(std::uint64_t ping, TimePoint now) {
  if (ping_ && ping_->id == ping) {
    // The page's main thread ran after every question asked before this
    // one, so nothing older counts against it any more.
    ping_.reset();
    dialog_ = false;
    engine_stuck_since_.reset();
    held_until_.reset();
  }
  return settle(now);
}

WatchSteps ResponsivenessWatch::on_engine_report(bool responsive, TimePoint now) {
  if (responsive) {
    engine_stuck_since_.reset();
  } else if (!engine_stuck_since_) {
    engine_stuck_since_ = now;
  }
  return settle(now);
}

WatchSteps ResponsivenessWatch::on_page_dialog(TimePoint now) {
  dialog_ = true;
  return settle(now);
}

WatchSteps ResponsivenessWatch::on_wait(TimePoint now) {
  const bool was_shown = std::exchange(notice_, false);
  held_until_ = now + kWaitAgain;
  WatchSteps steps = settle(now);
  steps.hide_notice = steps.hide_notice || was_shown;
  return steps;
}

WatchSteps ResponsivenessWatch::on_new_document(TimePoint now) {
  ping_.reset();
  dialog_ = false;
  engine_stuck_since_.reset();
  held_until_.reset();
  next_ping_at_ = now + kPingInterval;
  return settle(now);
}

WatchSteps ResponsivenessWatch::settle(TimePoint now) {
  WatchSteps steps;
  // One ping at a time: a second would only queue behind the first.
  if (watching_ && !ping_ && now >= next_ping_at_) {
    ping_ = Ping{++last_ping_, now};
    next_ping_at_ = now + kPingInterval;
    steps.ping = ping_->id;
  }
  // The page has not answered since the oldest question still open.
  std::optional<TimePoint> since = engine_stuck_since_;
  if (ping_ && !dialog_ && (!since || ping_->sent < *since)) since = ping_->sent;
  const bool overdue = since && now - *since >= kUnresponsiveAfter;
  if (notice_ && !overdue) {
    notice_ = false;
    steps.hide_notice = true;
  }
  if (!notice_ && overdue && (!held_until_ || now >= *held_until_)) {
    notice_ = true;
    held_until_.reset();
    steps.show_notice = true;
  }
  auto sooner = [&steps](TimePoint at) {
    if (!steps.wake || at < *steps.wake) steps.wake = at;
  };
  if (watching_ && !ping_) sooner(next_ping_at_);
  if (since && !notice_) {
    const TimePoint due = *since + kUnresponsiveAfter;
    sooner(held_until_ && *held_until_ > due ? *held_until_ : due);
  }
  return steps;
}

std::string reload_address(std::string_view last_in_scope, std::string_view panel_address) {
  return std::string(last_in_scope.empty() ? panel_address : last_in_scope);
}

bool may_link_to(std::string_view uri) {
  return starts_with_ascii_nocase(uri, "https://") || starts_with_ascii_nocase(uri, "http://") ||
         ipc::is_asset_uri(uri);
}

std::string fingerprint_text(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return {};
  std::string text;
  text.reserve(hex.size() / 2 * 3);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    char c = hex[i];
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return {};
    if (i > 0 && i % 2 == 0) text += ':';
    text += c;
  }
  return text;
}

}  // namespace velko::recovery
