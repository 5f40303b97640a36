#pragma once
// The window's navigation glue, shared by navigation_policy.cc, origin_bar.cc,
// popups.cc and context_menu.cc only. The decisions are in navigation/navigation.h.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gtk/desktop_shell_private.h"
#include "navigation/navigation.h"

namespace velko {

/// The scope of the shell's windows: the pages the access rules trust.
navigation::ScopeTest panel_scope(const DesktopShell::State& state);

/// Hands the address to the desktop (its browser, or the handler of its scheme) and logs that it did,
/// the address itself only in debug detail.
void hand_off(navigation::Outcome outcome, const std::string& uri);

/// Logs an address the shell does not show: its scheme, and the address only in debug detail.
void log_ignored(const std::string& uri);

/// Puts the origin bar into the view's bar column: above a page outside the scope in the panel
/// window, with "Back to the panel" and "Open in browser"; always, without buttons, in a pop-up.
void add_origin_bar(DesktopShell::State& state, WebKitWebView* view, GtkBox* bars, bool popup,
                    std::string home_uri);

/// Opens the view's script windows, and in-scope links the user opens apart, as pop-ups.
void watch_popups(DesktopShell::State& state, WebKitWebView* view);

/// Opens a pop-up window that shows `uri`, related to `opener`; null when it cannot be made.
WebKitWebView* open_popup_with(DesktopShell::State& state, WebKitWebView* opener, const std::string& uri);

/// Keeps the context menu to entries that work in the shell, with "Open Link in Browser", and
/// "Copy Page Address" on the panel's pages.
void watch_context_menu(DesktopShell::State& state, WebKitWebView* view, bool popup);

}  // namespace velko
