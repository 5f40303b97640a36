// Failed loads of a view's main frame: the shell's own error page instead of
// the engine's line, automatic tries (at once when the desktop's network comes
// back, else on the back-off schedule of window/load_recovery.h), and the
// thin load progress over the page's top edge. What a failure means is
// decided in window/load_recovery.cc; this file only reads the engine's
// values and shows the outcome.
//
// The error page is handed to the engine as alternate content for the failed
// address, on a document with no base address: its origin is opaque, which
// neither the access rules nor the trusted pages admit, so the page API in it
// can call nothing. It has no address of its own that any document could
// navigate to, and its "Try again" is a plain link to the failed address.
// For a refused certificate it also shows what the certificate says of itself
// (subject, issuer, validity, SHA-256 fingerprint), so that an administrator
// can compare it with the one the server should have; there is still no way
// past it.

#include <glib/gi18n-lib.h>

#include "gtk/recovery_private.h"
#include "gtk/translations.h"
#include "navigation/navigation.h"
#include "runtime/log_text.h"

namespace velko {
namespace {

// The decision keeps its own copy of the codes it reads, so the two must agree.
static_assert(recovery::kNetworkUnknownProtocol == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL);
static_assert(recovery::kNetworkCancelled == WEBKIT_NETWORK_ERROR_CANCELLED);
static_assert(recovery::kPolicyInterruptedByPolicyChange ==
              WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
static_assert(recovery::kIoCancelled == G_IO_ERROR_CANCELLED);
static_assert(recovery::kIoTimedOut == G_IO_ERROR_TIMED_OUT);
static_assert(recovery::kIoHostNotFound == G_IO_ERROR_HOST_NOT_FOUND);
static_assert(recovery::kIoPartialInput == G_IO_ERROR_PARTIAL_INPUT);
static_assert(recovery::kIoHostUnreachable == G_IO_ERROR_HOST_UNREACHABLE);
static_assert(recovery::kIoNetworkUnreachable == G_IO_ERROR_NETWORK_UNREACHABLE);
static_assert(recovery::kIoConnectionRefused == G_IO_ERROR_CONNECTION_REFUSED);
static_assert(recovery::kIoConnectionClosed == G_IO_ERROR_CONNECTION_CLOSED);
static_assert(recovery::kIoNotConnected == G_IO_ERROR_NOT_CONNECTED);
static_assert(recovery::kResolverNotFound == G_RESOLVER_ERROR_NOT_FOUND);
static_assert(recovery::kResolverTemporaryFailure == G_RESOLVER_ERROR_TEMPORARY_FAILURE);
static_assert(recovery::kTlsBadCertificate == G_TLS_ERROR_BAD_CERTIFICATE);
static_assert(recovery::kTlsEof == G_TLS_ERROR_EOF);
static_assert(recovery::kTlsUnknownCa == G_TLS_CERTIFICATE_UNKNOWN_CA);
static_assert(recovery::kTlsBadIdentity == G_TLS_CERTIFICATE_BAD_IDENTITY);
static_assert(recovery::kTlsNotActivated == G_TLS_CERTIFICATE_NOT_ACTIVATED);
static_assert(recovery::kTlsExpired == G_TLS_CERTIFICATE_EXPIRED);
static_assert(recovery::kTlsRevoked == G_TLS_CERTIFICATE_REVOKED);

constexpr const char* kWatchKey = "velko-view-recovery";

recovery::ErrorDomain domain_of(const GError* error) {
  if (error->domain == WEBKIT_NETWORK_ERROR) return recovery::ErrorDomain::webkit_network;
  if (error->domain == WEBKIT_POLICY_ERROR) return recovery::ErrorDomain::webkit_policy;
  if (error->domain == G_IO_ERROR) return recovery::ErrorDomain::gio;
  if (error->domain == G_RESOLVER_ERROR) return recovery::ErrorDomain::resolver;
  if (error->domain == G_TLS_ERROR) return recovery::ErrorDomain::tls;
  return recovery::ErrorDomain::other;
}

// The host alone is what the page and the log name: the rest of an address
// may carry a user's data.
std::string host_of(const char* uri) {
  std::string host;
  if (GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr) {
    if (const char* h = g_uri_get_host(parsed)) host = h;
    g_uri_unref(parsed);
  }
  return host;
}

// The panel's pages, told apart as the navigation rules and the access rules tell them.
bool in_scope(const DesktopShell::State& state, const char* uri) {
  return uri && state.trusted_pages.contains(navigation::document_origin(uri));
}

std::string reason_text(recovery::Reason reason) {
  switch (reason) {
    case recovery::Reason::no_network:
      return _("This computer is not connected to a network. Check the connection and try again.");
    case recovery::Reason::name_not_found:
      return _("The server's name could not be found.");
    case recovery::Reason::connection_refused:
      return _("The server refused the connection.");
    case recovery::Reason::timed_out:
      return _("The server took too long to answer.");
    case recovery::Reason::connection_closed:
      return _("The server closed the connection before the page arrived.");
    case recovery::Reason::tls_unknown_issuer:
      return _(
          "The server's certificate was issued by an authority this computer does not trust, so "
          "the connection is not safe.");
    case recovery::Reason::tls_expired:
      return _("The server's certificate has expired or is not valid yet, so the connection is not safe.");
    case recovery::Reason::tls_wrong_host:
      return _("The server's certificate belongs to another site, so the connection is not safe.");
    case recovery::Reason::tls_revoked:
      return _("The server's certificate was withdrawn by its issuer, so the connection is not safe.");
    case recovery::Reason::tls_other:
      return _("The server's certificate could not be accepted, so the connection is not safe.");
    case recovery::Reason::other:
      break;
  }
  return _("Something went wrong while the page was loading.");
}

void cancel_retry(ViewRecovery& watch) noexcept { g_clear_handle_id(&watch.retry_timer, g_source_remove); }

void try_again(ViewRecovery& watch, const char* why) {
  cancel_retry(watch);
  g_message("Trying again to load a page of %s (%s)", log_text(host_of(watch.failing_uri.c_str())).c_str(),
            why);
  // A reload of the error page loads the address that failed, in its place
  // in the history.
  webkit_web_view_reload(watch.view);
}

gboolean on_retry_timer(gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  watch.retry_timer = 0;
  try {
    if (watch.showing_problem || watch.problem_pending) try_again(watch, "automatic try");
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    if (available && watch.reason && (watch.showing_problem || watch.problem_pending)) {
      try_again(watch, "the network is back");
    }
  } catch (...) {
  }
}

bool network_available() {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  return !monitor || g_network_monitor_get_network_available(monitor);
}

// Shows the error page for a failed address, unless it already shows it for
// the same reason (a failed automatic try leaves the page as it was), and
// schedules the next try.
void show_failure(ViewRecovery& watch, const char* failing_uri, recovery::Reason reason, const char* detail,
                  const recovery::CertificateDetails* certificate = nullptr) {
  const std::string uri = failing_uri ? failing_uri : "";
  const std::string host = host_of(failing_uri);
  const auto delay = recovery::retry_delay(watch.attempts);
  ++watch.attempts;
  g_message("Loading a page of %s failed: %s (%s); next try in %lld s", log_text(host).c_str(),
            std::string(recovery::log_name(reason)).c_str(), detail, static_cast<long long>(delay.count()));
  const bool same =
      (watch.showing_problem || watch.problem_pending) && watch.failing_uri == uri && watch.reason == reason;
  watch.failing_uri = uri;
  watch.reason = reason;
  if (!same) {
    const std::string heading = recovery::is_tls_reason(reason) ? _("The connection is not secure")
                                                                : _("This page could not be loaded");
    show_problem_page(watch, uri, heading, host, reason_text(reason), _("Try again"),
                      recovery::may_link_to(uri) ? uri : std::string(), certificate);
  }
  cancel_retry(watch);
  watch.retry_timer = g_timeout_add_seconds(static_cast<guint>(delay.count()), on_retry_timer, &watch);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                        gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    if (!error) return FALSE;
    const auto decision = recovery::classify_failure(domain_of(error), error->code, network_available());
    switch (decision.kind) {
      case recovery::FailureKind::not_a_failure:
        return FALSE;
      case recovery::FailureKind::ignored:
        g_message("A page of %s was not shown: the shell does not show such an address",
                  log_text(host_of(failing_uri)).c_str());
        return TRUE;
      case recovery::FailureKind::show_error:
        break;
    }
    GCharPtr detail(g_strdup_printf("%s %d", g_quark_to_string(error->domain), error->code));
    show_failure(watch, failing_uri, decision.reason, detail.get());
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

// A moment of a certificate's validity, in UTC, as the page shows it.
std::string validity_text(GDateTime* moment) {
  if (!moment) return {};
  GDateTime* utc = g_date_time_to_utc(moment);
  g_date_time_unref(moment);
  if (!utc) return {};
  GCharPtr text(g_date_time_format(utc, "%Y-%m-%d %H:%M UTC"));
  g_date_time_unref(utc);
  return text.get() ? text.get() : "";
}

recovery::CertificateDetails details_of(GTlsCertificate* certificate) {
  recovery::CertificateDetails details;
  if (!certificate) return details;
  GCharPtr subject(g_tls_certificate_get_subject_name(certificate));
  GCharPtr issuer(g_tls_certificate_get_issuer_name(certificate));
  if (subject.get()) details.subject = subject.get();
  if (issuer.get()) details.issuer = issuer.get();
  details.not_before = validity_text(g_tls_certificate_get_not_valid_before(certificate));
  details.not_after = validity_text(g_tls_certificate_get_not_valid_after(certificate));
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (der) {
    GCharPtr hex(g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len));
    g_byte_array_unref(der);
    if (hex.get()) details.fingerprint = recovery::fingerprint_text(hex.get());
  }
  return details;
}

// A refused certificate is the end of it: the page says why and what the
// certificate says, and offers no way past it.
gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate,
                                        GTlsCertificateFlags errors, gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    GCharPtr detail(g_strdup_printf("certificate flags 0x%x", static_cast<unsigned>(errors)));
    const recovery::CertificateDetails details = details_of(certificate);
    show_failure(watch, failing_uri, recovery::tls_reason(static_cast<unsigned>(errors)), detail.get(),
                 &details);
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        if (watch.panel_address.empty()) {
          if (const char* uri = webkit_web_view_get_uri(view)) watch.panel_address = uri;
        }
        // A load of the user's or of a try replaces any try still waiting.
        if (!watch.problem_pending) cancel_retry(watch);
        break;
      case WEBKIT_LOAD_COMMITTED:
        if (std::exchange(watch.problem_pending, false)) {
          watch.showing_problem = true;
        } else {
          if (watch.showing_problem && watch.reason) {
            g_message("A page of %s loaded again", log_text(host_of(watch.failing_uri.c_str())).c_str());
          }
          watch.showing_problem = false;
          watch.reason.reset();
          watch.attempts = 0;
          cancel_retry(watch);
          const char* uri = webkit_web_view_get_uri(view);
          if (in_scope(watch.state, uri)) watch.last_in_scope = uri;
        }
        break;
      case WEBKIT_LOAD_FINISHED:
        if (watch.progress) gtk_widget_hide(watch.progress);
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
    }
  } catch (...) {
  }
}

void on_progress(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  if (!watch.progress) return;
  const double fraction = webkit_web_view_get_estimated_load_progress(view);
  if (webkit_web_view_is_loading(view) && fraction < 1.0 && !watch.problem_pending) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(watch.progress), fraction);
    gtk_widget_show(watch.progress);
  } else {
    gtk_widget_hide(watch.progress);
  }
}

void on_view_destroy(GtkWidget* widget, gpointer) noexcept {
  // Dropping the data deletes the watch, which disconnects itself first.
  g_object_set_data(G_OBJECT(widget), kWatchKey, nullptr);
}

void delete_watch(gpointer data) noexcept { delete static_cast<ViewRecovery*>(data); }

GtkWidget* make_progress_bar(GtkBox* strip) {
  GtkWidget* bar = gtk_progress_bar_new();
  // A thin line along the page's top edge, not a widget that takes room.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      "progressbar, progressbar trough, progressbar progress "
      "{ min-height: 3px; border: none; border-radius: 0; padding: 0; margin: 0; }"
      "progressbar trough { background: transparent; }",
      -1, nullptr);
  for (GtkWidget* w : {bar}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(css);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_widget_set_hexpand(bar, TRUE);
  gtk_box_pack_start(strip, bar, FALSE, FALSE, 0);
  return bar;
}

}  // namespace

ViewRecovery::~ViewRecovery() {
  cancel_retry(*this);
  unwatch_web_process(*this);
  if (network_handler) g_signal_handler_disconnect(g_network_monitor_get_default(), network_handler);
  g_signal_handlers_disconnect_by_data(view, this);
  if (progress) g_object_remove_weak_pointer(G_OBJECT(progress), reinterpret_cast<gpointer*>(&progress));
  if (notices) g_object_remove_weak_pointer(G_OBJECT(notices), reinterpret_cast<gpointer*>(&notices));
}

ViewRecovery* view_recovery(WebKitWebView* view) noexcept {
  return static_cast<ViewRecovery*>(g_object_get_data(G_OBJECT(view), kWatchKey));
}

std::string reload_address_of(const ViewRecovery& watch) {
  return recovery::reload_address(watch.last_in_scope, watch.panel_address);
}

void show_problem_page(ViewRecovery& watch, const std::string& content_uri, const std::string& heading,
                       const std::string& host, const std::string& reason, const std::string& button,
                       const std::string& href, const recovery::CertificateDetails* certificate) {
  std::optional<Asset> page;
  if (watch.state.shell_pages) page = watch.state.shell_pages->get("/load-problem.html");
  if (!page) {
    g_warning("The shell's problem page is missing from the program");
    return;
  }
  const recovery::CertificateDetails none;
  const recovery::CertificateDetails& shown = certificate ? *certificate : none;
  const std::string html = shell_page(page->bytes, {{"title", heading},
                                                    {"heading", heading},
                                                    {"host", host},
                                                    {"reason", reason},
                                                    {"button", button},
                                                    {"href", href},
                                                    {"certshown", certificate ? "yes" : "no"},
                                                    {"certheading", _("The server's certificate")},
                                                    {"subjectlabel", _("Issued to")},
                                                    {"subject", shown.subject},
                                                    {"issuerlabel", _("Issued by")},
                                                    {"issuer", shown.issuer},
                                                    {"fromlabel", _("Valid from")},
                                                    {"notbefore", shown.not_before},
                                                    {"untillabel", _("Valid until")},
                                                    {"notafter", shown.not_after},
                                                    {"fingerprintlabel", _("SHA-256 fingerprint")},
                                                    {"fingerprint", shown.fingerprint}});
  watch.problem_pending = true;
  // No base address: the document's origin is opaque, never one the access
  // rules trust, whatever the failed address was.
  webkit_web_view_load_alternate_html(watch.view, html.c_str(), content_uri.c_str(), nullptr);
}

void watch_load_recovery(DesktopShell::State& state, WebKitWebView* view) {
  auto* watch = new ViewRecovery(state, view);
  g_object_set_data_full(G_OBJECT(view), kWatchKey, watch, delete_watch);
  if (ViewRecord* record = state.find_view(view)) {
    watch->progress = make_progress_bar(record->overlay_top);
    g_object_add_weak_pointer(G_OBJECT(watch->progress), reinterpret_cast<gpointer*>(&watch->progress));
    watch->notices = GTK_WIDGET(record->notices);
    g_object_add_weak_pointer(G_OBJECT(watch->notices), reinterpret_cast<gpointer*>(&watch->notices));
  }
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), watch);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), watch);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), watch);
  g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(on_progress), watch);
  if (GNetworkMonitor* monitor = g_network_monitor_get_default()) {
    watch->network_handler =
        g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), watch);
  }
  watch_web_process(*watch);
}

}  // namespace velko
