#pragma once
// The GTK side of DesktopShell, shared by the files of this folder only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "acl/trusted_pages.h"
#include "gtk/desktop_shell.h"
#include "gtk/gobject_ptr.h"
#include "runtime/call_queue.h"
#include "runtime/events.h"

namespace velko {

/// The permission policy's state for one shell (permissions.cc).
class PermissionBroker;

/// One web view of the shell and the labels the access rules see for it.
struct ViewRecord {
  WebKitWebView* view = nullptr;  ///< borrowed; the record goes when the view is destroyed
  WebViewId id = 0;
  /// The view's window and the places around the page where the shell shows its own widgets; all
  /// borrowed from the window, which owns them. Bars go above the page, where the page cannot reach;
  /// the overlay's top strip (the load progress) and notice column (bottom) lie over the page's edges.
  GtkWindow* window = nullptr;
  GtkBox* bars = nullptr;
  GtkOverlay* overlay = nullptr;
  GtkBox* overlay_top = nullptr;
  GtkBox* notices = nullptr;
  std::string window_label;
  std::string webview_label;
  /// The view's calls, run one at a time in arrival order.
  std::unique_ptr<CallQueue> calls;
};

struct DesktopShell::State {
  explicit State(DesktopShell& owner) : shell(owner) {}

  DesktopShell& shell;

  CommandDispatch dispatch;
  SetupHook setup_hook;
  std::string extension_folder;  ///< where the web-process module lies
  std::optional<AssetStore> assets;
  std::optional<AssetStore> shell_pages;  ///< templates the shell fills in; never served by the scheme
  std::optional<acl::AccessRules> rules;
  std::span<const std::uint8_t> default_icon;

  GObjectPtr<GtkApplication> app;
  GObjectPtr<WebKitWebContext> context;
  bool setup_ran = false;

  ListenerRegistry listeners;
  std::shared_ptr<PermissionBroker> permissions;  ///< made by set_trusted_pages(), else on first use
  acl::TrustedPages trusted_pages;                ///< the panel's pages: the scope of the window's navigation
  std::vector<ViewRecord> views;
  WebViewId next_view = 1;

  std::atomic<int> exit_status{0};

  /// The record of a web view, or null for a view the shell does not know.
  ViewRecord* find_view(WebKitWebView* view) noexcept;
  /// The record of the web view with this id, or null.
  ViewRecord* find_view_id(WebViewId id) noexcept;
};

/// The permission policy over these trusted pages, with no answers yet.
std::shared_ptr<PermissionBroker> make_permission_broker(acl::TrustedPages pages);
/// Announces the notification grant of the listed trusted origins to each new web process of the context.
void watch_notification_permissions(DesktopShell::State& state, WebKitWebContext* context);
/// Answers the view's permission requests and permission queries from the permission table.
void watch_permission_requests(DesktopShell::State& state, WebKitWebView* view);

/// Shows a notice over the bottom edge of a window, above the notices already there; `column` is a
/// view's notice column (ViewRecord::notices). The notice goes when it is destroyed.
void add_notice(GtkWidget* column, GtkInfoBar* notice);

/// Sends the context's downloads through the save dialog and reports them in their window (downloads.cc).
void watch_downloads(DesktopShell::State& state, WebKitWebContext* context);
/// Lets the window's page answer a close first, with a Leave / Stay question, never longer than a hung
/// page would hold it (closing.cc).
void ask_page_before_closing(GtkWindow* window, WebKitWebView* view);
/// Decides a navigation or new-window request by the window's navigation rules (navigation_policy.cc);
/// TRUE when the shell took the decision, FALSE to leave it to the engine.
gboolean decide_navigation(DesktopShell::State& state, WebKitWebView* view,
                           WebKitNavigationPolicyDecision* decision, WebKitPolicyDecisionType type) noexcept;
/// Gives a new view its origin bar, its pop-ups and its context menu (navigation_policy.cc).
void watch_navigation(DesktopShell::State& state, ViewRecord& record, const WebViewWindowOptions& options);
/// Shows the shell's own page when a main-frame load fails and retries it, shows the load progress,
/// and reloads or shows a crash page when the view's web process ends or stops responding.
void watch_load_recovery(DesktopShell::State& state, WebKitWebView* view);

/// Creates the shell's web context: data folders, the asset scheme and the web-process module.
Result<GObjectPtr<WebKitWebContext>, std::string> create_web_context(DesktopShell::State& state);

/// The folder the shell keeps its site data in (XDG data folder / identifier); nullopt without an identifier.
std::optional<std::string> shell_data_folder(const DesktopShell::State& state);
/// Has the spell checker's languages (the user's that have a dictionary) chosen while the main loop is
/// idle (spelling.cc); the checker itself waits for start_spell_checking().
void prepare_spell_checking(WebKitWebContext* context);
/// Turns the engine's spell checker on in the chosen languages, once per context: when a document first
/// gives an editable field the focus, which the web-process module reports.
void start_spell_checking(WebKitWebContext* context) noexcept;
/// Gives the view's window the shell's keys and mouse buttons and the kept zoom level (keys.cc).
void watch_view_keys(DesktopShell::State& state, ViewRecord& record);
/// Puts the view's find bar, hidden, into its bar column (find_bar.cc).
void add_find_bar(ViewRecord& record);
/// Shows the view's find bar with the focus in its text, or moves the focus there.
void open_find_bar(WebKitWebView* view);
/// Selects the next (or previous) match of the find bar's text; opens the bar while it has none.
void find_again(WebKitWebView* view, bool next);
/// True while the user types into the view's find bar.
bool find_bar_has_focus(WebKitWebView* view);

/// A response header: name and value.
using ResponseHeader = std::pair<const char*, const char*>;

/// Finishes a scheme request with this status, media type, body and exactly these response headers, in order.
void finish_with_body(WebKitURISchemeRequest* request, guint status, std::string body,
                      const char* content_type, std::initializer_list<ResponseHeader> headers);

/// Finishes a scheme request with a GIO error of this code and message.
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message);

/// The call queue of a view: calls run through the access decision and the dispatch, answers go
/// back as replies, and the main loop's idle time runs the next call; main thread.
std::unique_ptr<CallQueue> make_call_queue(DesktopShell::State& state, WebViewId view);

/// Takes a call message of the web-process module into its view's queue; every message is answered exactly
/// once, unless its document goes away first; main thread.
gboolean handle_call_message(DesktopShell::State& state, WebKitWebView* view,
                             WebKitUserMessage* message) noexcept;

/// Runs a command of the runtime ("core:..."); nullopt when the name is not one.
std::optional<CommandResult> run_core_command(DesktopShell::State& state, ViewRecord& caller,
                                              const CommandCall& call);

/// Delivers an event to every listening web view; main thread.
void deliver_event(DesktopShell::State& state, std::string_view event, const Json& payload);
/// Delivers an event to the listening web views with this window or web-view label; main thread.
void deliver_event_to(DesktopShell::State& state, std::string_view target, std::string_view event,
                      const Json& payload);

}  // namespace velko
