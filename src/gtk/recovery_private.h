#pragma once
// The per-view state of the failed-load and web-process watches
// (load_failures.cc, web_process_watch.cc); shared by those two files only.

#include <string>

#include "gtk/desktop_shell_private.h"
#include "window/load_recovery.h"

namespace velko {

/// What the shell knows about one view's loads and web process; lives until the view is destroyed.
struct ViewRecovery {
  ViewRecovery(DesktopShell::State& owner, WebKitWebView* web_view) : state(owner), view(web_view) {}
  ~ViewRecovery();
  ViewRecovery(const ViewRecovery&) = delete;
  ViewRecovery& operator=(const ViewRecovery&) = delete;

  DesktopShell::State& state;
  WebKitWebView* view;  ///< borrowed; this state goes when the view is destroyed

  /// Borrowed widgets of the window, cleared by weak pointers if they go first.
  GtkWidget* progress = nullptr;
  GtkWidget* notices = nullptr;
  GtkWidget* notice = nullptr;           ///< the not-responding notice while it is shown
  GtkWidget* reloaded_notice = nullptr;  ///< the notice that the panel was reloaded, while it is shown

  /// The first address the view was given: what a new web process loads when no page of the
  /// panel has been shown yet.
  std::string panel_address;
  /// The last committed page that is the panel's.
  std::string last_in_scope;

  /// The shell's own page was handed to the view and has not committed yet.
  bool problem_pending = false;
  /// The committed document is the shell's own error or crash page.
  bool showing_problem = false;
  /// The error page is shown for this address and reason (a crash page has no reason).
  std::string failing_uri;
  std::optional<recovery::Reason> reason;
  unsigned attempts = 0;  ///< automatic tries since the last page that loaded
  guint retry_timer = 0;
  gulong network_handler = 0;

  recovery::CrashHistory crashes;
  bool ending_for_reload = false;  ///< the shell itself ended the web process to reload

  /// Whether the page still answers, and what is due about it.
  recovery::ResponsivenessWatch responsiveness;
  guint responsiveness_timer = 0;
  GtkWidget* window = nullptr;    ///< the view's window, whose being shown starts the pings; weak
  GCancellable* pings = nullptr;  ///< owned; cancelled when the watch goes, so no answer reaches it
};

/// The watch of a view, or null for a view without one.
ViewRecovery* view_recovery(WebKitWebView* view) noexcept;

/// The address a new web process of this view loads.
std::string reload_address_of(const ViewRecovery& watch);

/// Shows the shell's own page in the view for `content_uri`: a document of no origin (so no
/// call of the page API is admitted), with the texts filled in and a button that loads `href`,
/// and for a refused certificate what it says of itself.
void show_problem_page(ViewRecovery& watch, const std::string& content_uri, const std::string& heading,
                       const std::string& host, const std::string& reason, const std::string& button,
                       const std::string& href, const recovery::CertificateDetails* certificate = nullptr);

/// Connects the web-process watch (ends, crashes, not responding) of the view.
void watch_web_process(ViewRecovery& watch);
/// Stops what the web-process watch has running (timers, the notice).
void unwatch_web_process(ViewRecovery& watch) noexcept;

}  // namespace velko
