// The window's own keys and mouse buttons: reload, zoom, back and forward,
// stop, find and print. They are taken before the page sees them (the
// window's key handler runs before it hands keys to the focused web view),
// except Escape while nothing loads, which stays the page's. The zoom level is kept beside the site data,
// so that the next start shows the page at the size the user chose, and a
// change of it is shown for a moment over the page's corner.

#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <memory>
#include <string>

#include "gtk/desktop_shell_private.h"
#include "window/view_keys.h"

namespace velko {
namespace {

constexpr const char* kKeysKey = "velko-view-keys";
constexpr const char* kZoomFile = "zoom-level";
// How long the new zoom level stays shown.
constexpr guint kZoomShownMs = 1500;

// What one web view needs besides itself.
struct ViewKeys {
  std::string zoom_file;    ///< empty when there is no data folder to keep it in
  bool keeps_zoom = false;  ///< the panel's window keeps its level; a pop-up only starts at it
  WheelZoom wheel;
  GtkOverlay* overlay = nullptr;    ///< the overlay over the page, borrowed, cleared by a weak pointer
  GtkWidget* zoom_label = nullptr;  ///< made in the overlay when first shown; borrowed the same way
  guint zoom_timer = 0;

  ViewKeys() = default;
  ViewKeys(const ViewKeys&) = delete;
  ViewKeys& operator=(const ViewKeys&) = delete;
  ~ViewKeys() {
    if (zoom_timer) g_source_remove(zoom_timer);
    if (zoom_label)
      g_object_remove_weak_pointer(G_OBJECT(zoom_label), reinterpret_cast<gpointer*>(&zoom_label));
    if (overlay) g_object_remove_weak_pointer(G_OBJECT(overlay), reinterpret_cast<gpointer*>(&overlay));
  }
};

ViewKeys* keys_of(WebKitWebView* view) {
  return static_cast<ViewKeys*>(g_object_get_data(G_OBJECT(view), kKeysKey));
}

unsigned modifiers_of(guint state) {
  unsigned mods = 0;
  if ((state & GDK_SHIFT_MASK) != 0) mods |= key_mod::kShift;
  if ((state & GDK_CONTROL_MASK) != 0) mods |= key_mod::kControl;
  if ((state & GDK_MOD1_MASK) != 0) mods |= key_mod::kAlt;
  if ((state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0) mods |= key_mod::kSuper;
  return mods;
}

void store_zoom(const ViewKeys& keys, double level) {
  if (keys.zoom_file.empty() || !keys.keeps_zoom) return;
  const std::string text = format_zoom_level(level);
  GErrorPtr error;
  // Written to a temporary file and renamed over the old one, so a crash
  // mid-write leaves the previous level rather than half a number.
  if (!g_file_set_contents_full(keys.zoom_file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out())) {
    g_warning("The zoom level could not be kept: %s", error.message());
  }
}

// A small label over the page's top corner, where it hides least; clicks go
// through it to the page. Made at the first change of the level.
GtkWidget* make_zoom_label(GtkOverlay* overlay) {
  GtkWidget* frame = gtk_event_box_new();
  gtk_widget_set_name(frame, "velko-zoom-level");
  GtkWidget* label = gtk_label_new("");
  gtk_container_add(GTK_CONTAINER(frame), label);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  "#velko-zoom-level { background: rgba(36, 31, 49, 0.85); color: #ffffff;"
                                  " border-radius: 6px; padding: 6px 14px; font-weight: bold; }",
                                  -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(frame), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_set_halign(frame, GTK_ALIGN_END);
  gtk_widget_set_valign(frame, GTK_ALIGN_START);
  gtk_widget_set_margin_top(frame, 12);
  gtk_widget_set_margin_end(frame, 12);
  gtk_widget_show(label);
  gtk_overlay_add_overlay(overlay, frame);
  gtk_overlay_set_overlay_pass_through(overlay, frame, TRUE);
  gtk_widget_set_no_show_all(frame, TRUE);
  gtk_widget_hide(frame);
  return frame;
}

gboolean on_zoom_shown(gpointer data) noexcept {
  auto& keys = *static_cast<ViewKeys*>(data);
  keys.zoom_timer = 0;
  if (keys.zoom_label) gtk_widget_hide(keys.zoom_label);
  return G_SOURCE_REMOVE;
}

void show_zoom(ViewKeys& keys, double level) {
  if (!keys.zoom_label && keys.overlay) {
    keys.zoom_label = make_zoom_label(keys.overlay);
    g_object_add_weak_pointer(G_OBJECT(keys.zoom_label), reinterpret_cast<gpointer*>(&keys.zoom_label));
  }
  if (!keys.zoom_label) return;
  // TRANSLATORS: the page's zoom level, shown for a moment when it changes, e.g. "125 %".
  GCharPtr text(g_strdup_printf(_("%d %%"), zoom_percent(level)));
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(keys.zoom_label));
  gtk_label_set_text(GTK_LABEL(label), text.get());
  gtk_widget_show(keys.zoom_label);
  if (keys.zoom_timer) g_source_remove(keys.zoom_timer);
  keys.zoom_timer = g_timeout_add(kZoomShownMs, on_zoom_shown, &keys);
}

void set_zoom(WebKitWebView* view, double level) {
  level = nearest_zoom_step(level);
  if (level == webkit_web_view_get_zoom_level(view)) return;
  webkit_web_view_set_zoom_level(view, level);
  g_debug("zoom level now %.2f", level);
  if (ViewKeys* keys = keys_of(view)) {
    store_zoom(*keys, level);
    show_zoom(*keys, level);
  }
}

void on_print_finished(WebKitPrintOperation* operation, gpointer) noexcept {
  g_signal_handlers_disconnect_by_func(operation, reinterpret_cast<gpointer>(on_print_finished), nullptr);
  g_object_unref(operation);
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) noexcept {
  g_warning("The page could not be printed: %s", error ? error->message : "unknown error");
}

// The desktop's print dialog, over the window; the engine lays the page out
// for the printer or the file the user picks.
void print(WebKitWebView* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
  g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), nullptr);
  // The dialog returns when it closes; a started print keeps the operation
  // until it has finished.
  const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(
      operation, gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    g_message("Printing the page");
  } else {
    on_print_finished(operation, nullptr);
  }
}

void apply(WebKitWebView* view, ViewAction action) {
  switch (action) {
    case ViewAction::none:
      return;
    case ViewAction::reload:
      g_debug("reload from the keyboard");
      webkit_web_view_reload(view);
      return;
    case ViewAction::reload_bypass_cache:
      g_debug("reload bypassing the cache from the keyboard");
      webkit_web_view_reload_bypass_cache(view);
      return;
    case ViewAction::zoom_in:
      set_zoom(view, next_zoom(webkit_web_view_get_zoom_level(view), true));
      return;
    case ViewAction::zoom_out:
      set_zoom(view, next_zoom(webkit_web_view_get_zoom_level(view), false));
      return;
    case ViewAction::zoom_reset:
      set_zoom(view, 1.0);
      return;
    case ViewAction::back:
      if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
      return;
    case ViewAction::forward:
      if (webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
      return;
    case ViewAction::stop:
      webkit_web_view_stop_loading(view);
      return;
    case ViewAction::find:
      open_find_bar(view);
      return;
    case ViewAction::find_next:
      find_again(view, true);
      return;
    case ViewAction::find_previous:
      find_again(view, false);
      return;
    case ViewAction::print:
      print(view);
      return;
  }
}

// The key's name as the shortcuts know it. A layout without Latin letters
// (Persian, Russian ...) gives another letter for the key where R lies, so a
// key the table does not know is looked up again in the keyboard's first
// group, as desktop shortcuts are.
ViewAction action_for_event(const GdkEventKey* event, bool loading) {
  const unsigned mods = modifiers_of(event->state);
  const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
  ViewAction action = action_for_key(name ? name : "", mods, loading);
  if (action != ViewAction::none || event->group == 0) return action;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  guint latin = 0;
  if (!gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                           static_cast<GdkModifierType>(event->state), 0, &latin, nullptr,
                                           nullptr, nullptr)) {
    return ViewAction::none;
  }
  name = gdk_keyval_name(gdk_keyval_to_lower(latin));
  return action_for_key(name ? name : "", mods, loading);
}

gboolean on_window_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  auto* view = WEBKIT_WEB_VIEW(data);
  const ViewAction action = action_for_event(event, webkit_web_view_is_loading(view) != FALSE);
  if (action == ViewAction::none) return FALSE;
  // Escape in the find bar closes the bar, also while a page loads.
  if (action == ViewAction::stop && find_bar_has_focus(view)) return FALSE;
  apply(view, action);
  return TRUE;
}

gboolean on_view_button_press(GtkWidget* widget, GdkEventButton* event, gpointer) noexcept {
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  const ViewAction action = action_for_button(event->button);
  if (action == ViewAction::none) return FALSE;
  apply(WEBKIT_WEB_VIEW(widget), action);
  return TRUE;
}

// The back and forward buttons also send a release; the page gets neither half.
gboolean on_view_button_release(GtkWidget*, GdkEventButton* event, gpointer) noexcept {
  return action_for_button(event->button) != ViewAction::none ? TRUE : FALSE;
}

gboolean on_view_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) noexcept {
  auto* view = WEBKIT_WEB_VIEW(widget);
  ViewKeys* keys = keys_of(view);
  if (!keys) return FALSE;
  if ((event->state & GDK_CONTROL_MASK) == 0) {
    keys->wheel.reset();
    return FALSE;
  }
  int steps = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      steps = keys->wheel.add(-1.0);
      break;
    case GDK_SCROLL_DOWN:
      steps = keys->wheel.add(1.0);
      break;
    case GDK_SCROLL_SMOOTH:
      steps = keys->wheel.add(event->delta_y);
      break;
    default:
      return TRUE;  // sideways with Control: neither zoom nor scroll
  }
  double level = webkit_web_view_get_zoom_level(view);
  for (; steps > 0; --steps) level = next_zoom(level, true);
  for (; steps < 0; ++steps) level = next_zoom(level, false);
  set_zoom(view, level);
  return TRUE;
}

// The level kept from an earlier start, or 1 when there is none (or it is unreadable).
double stored_zoom(const std::string& path) {
  if (path.empty()) return 1.0;
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return 1.0;
  GCharPtr owned(text);
  return parse_zoom_level(std::string_view(text, length)).value_or(1.0);
}

}  // namespace

void watch_view_keys(DesktopShell::State& state, ViewRecord& record) {
  auto keys = std::make_unique<ViewKeys>();
  keys->keeps_zoom = record.window_label == "main";
  if (auto folder = shell_data_folder(state)) {
    GCharPtr path(g_build_filename(folder->c_str(), kZoomFile, nullptr));
    keys->zoom_file = path.get();
  }
  const double level = stored_zoom(keys->zoom_file);
  if (record.overlay) {
    keys->overlay = record.overlay;
    g_object_add_weak_pointer(G_OBJECT(keys->overlay), reinterpret_cast<gpointer*>(&keys->overlay));
  }
  add_find_bar(record);
  g_object_set_data_full(G_OBJECT(record.view), kKeysKey, keys.release(),
                         [](gpointer p) noexcept { delete static_cast<ViewKeys*>(p); });
  if (level != 1.0) webkit_web_view_set_zoom_level(record.view, level);
  // The window's handler runs before GTK gives the key to the focused widget;
  // it goes with the view, should the view go before the window.
  g_signal_connect_object(record.window, "key-press-event", G_CALLBACK(on_window_key_press), record.view,
                          static_cast<GConnectFlags>(0));
  gtk_widget_add_events(GTK_WIDGET(record.view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(record.view, "button-press-event", G_CALLBACK(on_view_button_press), nullptr);
  g_signal_connect(record.view, "button-release-event", G_CALLBACK(on_view_button_release), nullptr);
  g_signal_connect(record.view, "scroll-event", G_CALLBACK(on_view_scroll), nullptr);
}

}  // namespace velko
