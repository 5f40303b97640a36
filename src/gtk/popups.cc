// Pop-up windows of the shell: a window a page opens by script, and an
// in-scope link the user opens apart. Each is a related web view (same web
// process and session, so window.opener and postMessage work, as sign-in
// pop-ups need) in a window transient for the panel window, closed with it.
// Its label is not the panel's, so the access rules refuse all its calls.

#include <cstdint>
#include <string>

#include "gtk/navigation_private.h"
#include "runtime/log_text.h"

namespace velko {
namespace {

std::uint64_t next_popup = 1;

// The panel window at the top of the chain of windows a pop-up was opened from.
GtkWindow* panel_window_of(GtkWidget* opener) {
  GtkWidget* top = gtk_widget_get_toplevel(opener);
  if (!GTK_IS_WINDOW(top)) return nullptr;
  GtkWindow* window = GTK_WINDOW(top);
  while (GtkWindow* parent = gtk_window_get_transient_for(window)) window = parent;
  return window;
}

GtkWindow* window_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// The work area of the monitor the panel window is on, where the pop-up opens.
navigation::WindowSize room_for(GtkWindow* window) {
  GtkWindow* parent = gtk_window_get_transient_for(window);
  GdkWindow* shown = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = shown ? gdk_display_get_monitor_at_window(display, shown) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return navigation::WindowSize{area.width, area.height};
}

void on_ready_to_show(WebKitWebView* view, gpointer) noexcept {
  GtkWindow* window = window_of(view);
  if (!window) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  const auto size = navigation::popup_size(geometry.width, geometry.height, room_for(window));
  gtk_window_set_default_size(window, size.width, size.height);
  gtk_widget_show_all(GTK_WIDGET(window));
}

// window.close() of the pop-up's own document.
void on_close(WebKitWebView* view, gpointer) noexcept {
  if (GtkWindow* window = window_of(view)) gtk_widget_destroy(GTK_WIDGET(window));
}

// The pop-up is titled by its document; until it has a title, by its origin.
void on_title(WebKitWebView* view, GParamSpec*, gpointer) noexcept {
  GtkWindow* window = window_of(view);
  if (!window) return;
  const char* title = webkit_web_view_get_title(view);
  if (!title || !*title) {
    const char* uri = webkit_web_view_get_uri(view);
    title = uri ? uri : "";
  }
  gtk_window_set_title(window, title);
}

// The origin alone is what the log names: the rest of an address may carry a
// user's data.
std::string origin_for_log(const char* uri) {
  return log_text(navigation::document_origin(uri ? uri : "").origin);
}

// Each document a pop-up shows, by its origin: a sign-in pop-up often opens
// blank and is sent on, so its first address says little.
void on_popup_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    g_message("A pop-up window shows a page of %s", origin_for_log(webkit_web_view_get_uri(view)).c_str());
  } catch (...) {
  }
}

// A view for a pop-up, in its window, not shown yet.
WebKitWebView* make_popup(DesktopShell::State& state, WebKitWebView* opener) {
  GtkWindow* panel = panel_window_of(GTK_WIDGET(opener));
  WebViewWindowOptions options;
  options.label = navigation::popup_label(next_popup++);
  options.related_view = opener;
  auto created = state.shell.create_web_view_window(options);
  if (!created || !created->web_view) {
    g_warning("A pop-up window could not be opened: %s", created ? "no web view" : created.error().c_str());
    return nullptr;
  }
  GtkWindow* window = created->window;
  if (panel) {
    gtk_window_set_transient_for(window, panel);
    gtk_window_set_destroy_with_parent(window, TRUE);
  }
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  const auto size = navigation::popup_size(0, 0);
  gtk_window_set_default_size(window, size.width, size.height);
  g_signal_connect(created->web_view, "close", G_CALLBACK(on_close), nullptr);
  g_signal_connect(created->web_view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(created->web_view, "notify::uri", G_CALLBACK(on_title), nullptr);
  g_signal_connect(created->web_view, "load-changed", G_CALLBACK(on_popup_load_changed), nullptr);
  g_message("A page of %s opened a pop-up window", origin_for_log(webkit_web_view_get_uri(opener)).c_str());
  return created->web_view;
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) noexcept {
  try {
    auto& state = *static_cast<DesktopShell::State*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string uri = target ? target : "";
    const auto kind =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
            ? navigation::Request::user_window
            : navigation::Request::script_window;
    const auto outcome = navigation::decide(kind, navigation::classify(uri, panel_scope(state)));
    switch (outcome) {
      case navigation::Outcome::popup: {
        WebKitWebView* view = make_popup(state, opener);
        if (!view) return nullptr;
        // The engine loads the request into the view, and shows it through
        // "ready-to-show" with the size the page asked for.
        g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), nullptr);
        return GTK_WIDGET(view);
      }
      case navigation::Outcome::browser:
      case navigation::Outcome::scheme_handler:
        hand_off(outcome, uri);
        return nullptr;
      case navigation::Outcome::stay:
      case navigation::Outcome::ignore:
        log_ignored(uri);
        return nullptr;
    }
  } catch (...) {
    // No window: the page's window.open() gets null.
  }
  return nullptr;
}

}  // namespace

WebKitWebView* open_popup_with(DesktopShell::State& state, WebKitWebView* opener, const std::string& uri) {
  WebKitWebView* view = make_popup(state, opener);
  if (!view) return nullptr;
  webkit_web_view_load_uri(view, uri.c_str());
  if (GtkWindow* window = window_of(view)) gtk_widget_show_all(GTK_WIDGET(window));
  return view;
}

void watch_popups(DesktopShell::State& state, WebKitWebView* view) {
  g_signal_connect(view, "create", G_CALLBACK(on_create), &state);
}

}  // namespace velko
