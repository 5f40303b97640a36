// Navigation requests of a web view, decided by the window's navigation rules
// (navigation/navigation.h): the engine goes on, or the address goes to a pop-up,
// to the desktop, or nowhere.

#include <glib.h>

#include "gtk/desktop_handoff.h"
#include "gtk/navigation_private.h"
#include "runtime/log_text.h"
#include "url/url.h"

namespace velko {
namespace {

// A middle click, or a click with Ctrl, asks for the link apart from the page,
// as in a browser; the engine reports it as a plain link navigation.
bool opens_apart(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return false;
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  return button == GDK_BUTTON_MIDDLE || (button == GDK_BUTTON_PRIMARY && (modifiers & GDK_CONTROL_MASK));
}

navigation::Request request_of(WebKitNavigationAction* action, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
               ? navigation::Request::user_window
               : navigation::Request::script_window;
  }
  return opens_apart(action) ? navigation::Request::user_window : navigation::Request::navigation;
}

// A page of another site in the panel window is logged by its origin, the
// one the origin bar names; never its path or query, which may carry a
// user's data.
void on_panel_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    const char* uri = webkit_web_view_get_uri(view);
    const auto bar =
        navigation::origin_bar(uri ? uri : "", false, panel_scope(*static_cast<DesktopShell::State*>(data)));
    if (bar) g_message("The window shows a page outside the panel, of %s", log_text(bar->origin).c_str());
  } catch (...) {
  }
}

}  // namespace

navigation::ScopeTest panel_scope(const DesktopShell::State& state) {
  const acl::TrustedPages* pages = &state.trusted_pages;
  return [pages](const CallOrigin& origin) { return pages->contains(origin); };
}

void hand_off(navigation::Outcome outcome, const std::string& uri) {
  if (outcome == navigation::Outcome::browser) {
    g_message("A page outside the panel goes to the desktop's browser");
  } else {
    g_message("An address goes to the desktop's handler for its scheme");
  }
  g_debug("Handed to the desktop: %s", log_text(uri).c_str());
  hand_to_desktop(uri);
}

void log_ignored(const std::string& uri) {
  auto parsed = url::parse(uri);
  const std::string scheme = parsed ? std::string(parsed->scheme()) : std::string("(none)");
  g_message("Ignored an address the window cannot show (scheme %s)", scheme.c_str());
  g_debug("Ignored address: %s", log_text(uri).c_str());
}

gboolean decide_navigation(DesktopShell::State& state, WebKitWebView* view,
                           WebKitNavigationPolicyDecision* decision, WebKitPolicyDecisionType type) noexcept {
  try {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!action || !target) return FALSE;
    const std::string uri(target);
    const auto outcome =
        navigation::decide(request_of(action, type), navigation::classify(uri, panel_scope(state)));
    switch (outcome) {
      case navigation::Outcome::stay:
        return FALSE;
      case navigation::Outcome::popup:
        // A new-window request the engine goes on with comes back as "create"
        // (popups.cc); a link opened apart becomes a pop-up here.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
        open_popup_with(state, view, uri);
        break;
      case navigation::Outcome::browser:
      case navigation::Outcome::scheme_handler:
        hand_off(outcome, uri);
        break;
      case navigation::Outcome::ignore:
        log_ignored(uri);
        break;
    }
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  } catch (...) {
    // Nothing decided: the engine's own default holds.
    return FALSE;
  }
}

void watch_navigation(DesktopShell::State& state, ViewRecord& record, const WebViewWindowOptions& options) {
  const bool popup = options.related_view != nullptr;
  add_origin_bar(state, record.view, record.bars, popup, options.home_uri);
  if (!popup) g_signal_connect(record.view, "load-changed", G_CALLBACK(on_panel_load_changed), &state);
  watch_popups(state, record.view);
  watch_context_menu(state, record.view, popup);
  // The engine already keeps top-level navigations away from data: documents;
  // this says so for every view, whatever the defaults become.
  webkit_settings_set_allow_top_navigation_to_data_urls(webkit_web_view_get_settings(record.view), FALSE);
}

}  // namespace velko
