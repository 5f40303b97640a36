#pragma once
// The GTK side of DesktopShell, shared by the files of this folder only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/events.h"
#include "runtime/gtk/desktop_shell.h"
#include "runtime/gtk/gobject_ptr.h"

namespace velko {

/// One web view of the shell and the labels the access rules see for it.
struct ViewRecord {
  WebKitWebView* view = nullptr;  ///< borrowed; the record goes when the view is destroyed
  WebViewId id = 0;
  std::string window_label;
  std::string webview_label;
};

struct DesktopShell::State {
  explicit State(DesktopShell& owner) : shell(owner) {}

  DesktopShell& shell;
  std::string page_script;      ///< the page API, run in each top-frame document's page world
  std::string relay_script;     ///< the call relay, run in the shell's own script world

  CommandDispatch dispatch;
  SetupHook setup_hook;
  std::optional<AssetStore> assets;
  std::optional<acl::AccessRules> rules;
  std::span<const std::uint8_t> default_icon;

  GObjectPtr<GtkApplication> app;
  GObjectPtr<WebKitWebContext> context;
  bool setup_ran = false;

  ListenerRegistry listeners;
  std::vector<ViewRecord> views;
  WebViewId next_view = 1;

  std::atomic<int> exit_status{0};

  /// The record of a web view, or null for a view the shell does not know.
  ViewRecord* find_view(WebKitWebView* view) noexcept;
  /// The record of the web view with this content manager, or null.
  ViewRecord* find_view_by_content(WebKitUserContentManager* manager) noexcept;
};

/// Creates the shell's web context: data folders and the asset scheme.
Result<GObjectPtr<WebKitWebContext>, std::string> create_web_context(DesktopShell::State& state);

/// A response header: name and value.
using ResponseHeader = std::pair<const char*, const char*>;

/// Finishes a scheme request with this status, media type, body and exactly these response headers, in order.
void finish_with_body(WebKitURISchemeRequest* request, guint status, std::string body, const char* content_type,
                      std::initializer_list<ResponseHeader> headers);

/// Finishes a scheme request with a GIO error of this code and message.
void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message);

/// Answers one message of the call relay, exactly once; main thread.
gboolean handle_call_message(DesktopShell::State& state, WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply) noexcept;

/// Runs a framework command ("core:..."); nullopt when the name is not one.
std::optional<CommandResult> run_core_command(DesktopShell::State& state, ViewRecord& caller,
                                              const CommandCall& call);

/// Delivers an event to every listening web view; main thread.
void deliver_event(DesktopShell::State& state, std::string_view event, const Json& payload);
/// Delivers an event to the listening web views with this window or web-view label; main thread.
void deliver_event_to(DesktopShell::State& state, std::string_view target, std::string_view event,
                      const Json& payload);

}  // namespace velko
