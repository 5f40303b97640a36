// The find bar: Ctrl+F opens it in the window's bar column, where the page
// cannot draw over it, and the engine's find controller searches the page as
// the user types, highlighting every match and selecting one. The bar says
// which match is selected and how many there are; Enter and Ctrl+G go to the
// next match, Shift+Enter and Shift+Ctrl+G to the one before, and Escape or
// the close button closes the bar, clears the highlights and gives the page
// the focus again. A bar left open searches each new document again.

#include <glib/gi18n-lib.h>

#include <memory>
#include <string>

#include "gtk/desktop_shell_private.h"
#include "window/view_keys.h"

namespace velko {
namespace {

constexpr const char* kFindBarKey = "velko-find-bar";

// Case does not matter, and the search goes on from the top after the last match.
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// More matches than anyone steps through; the engine stops counting there.
constexpr guint kMaxMatches = 1000;

struct FindBar {
  WebKitWebView* view = nullptr;               ///< borrowed; the bar's state goes with the view
  WebKitFindController* controller = nullptr;  ///< the view's; disconnected when the view is destroyed
  GtkBox* bars = nullptr;                      ///< the window's bar column, cleared by a weak pointer
  GtkWidget* bar = nullptr;  ///< made on the first Ctrl+F; borrowed from the window the same way
  GtkEntry* entry = nullptr;
  GtkLabel* count = nullptr;
  FindPosition position;
  std::string text;  ///< the text the engine searches for; empty while none
  bool counted = false;

  FindBar() = default;
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;
  ~FindBar() {
    if (bar) g_object_remove_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&bar));
    if (bars) g_object_remove_weak_pointer(G_OBJECT(bars), reinterpret_cast<gpointer*>(&bars));
  }
};

FindBar* find_bar_of(WebKitWebView* view) {
  return static_cast<FindBar*>(g_object_get_data(G_OBJECT(view), kFindBarKey));
}

void show_count(FindBar& find) {
  if (find.text.empty() || !find.counted) {
    gtk_label_set_text(find.count, "");
    return;
  }
  if (find.position.count() == 0) {
    gtk_label_set_text(find.count, _("No matches"));
    return;
  }
  // TRANSLATORS: the selected match and the number of matches of the find bar's text, e.g. "2 of 5".
  GCharPtr text(g_strdup_printf(_("%u of %u"), find.position.current(), find.position.count()));
  gtk_label_set_text(find.count, text.get());
}

void search(FindBar& find) {
  if (!find.controller) return;
  WebKitFindController* controller = find.controller;
  find.text = gtk_entry_get_text(find.entry);
  find.counted = false;
  find.position.reset();
  if (find.text.empty()) {
    webkit_find_controller_search_finish(controller);
  } else {
    webkit_find_controller_search(controller, find.text.c_str(), kFindOptions, kMaxMatches);
    webkit_find_controller_count_matches(controller, find.text.c_str(), kFindOptions, kMaxMatches);
  }
  show_count(find);
}

void step(FindBar& find, bool next) {
  if (find.text.empty() || !find.controller) return;
  WebKitFindController* controller = find.controller;
  if (next) {
    webkit_find_controller_search_next(controller);
  } else {
    webkit_find_controller_search_previous(controller);
  }
  find.position.moved(next);
  show_count(find);
}

void close_bar(FindBar& find) {
  if (!find.bar || !gtk_widget_get_visible(find.bar)) return;
  if (find.controller) webkit_find_controller_search_finish(find.controller);
  find.text.clear();
  find.position.reset();
  gtk_widget_grab_focus(GTK_WIDGET(find.view));
  gtk_widget_hide(find.bar);
}

void on_counted(WebKitFindController*, guint count, gpointer data) noexcept {
  auto& find = *static_cast<FindBar*>(data);
  find.counted = true;
  find.position.found(count > kMaxMatches ? kMaxMatches : count);
  show_count(find);
}

void on_failed(WebKitFindController*, gpointer data) noexcept {
  auto& find = *static_cast<FindBar*>(data);
  find.counted = true;
  find.position.found(0);
  show_count(find);
}

void on_search_changed(GtkSearchEntry*, gpointer data) noexcept {
  try {
    search(*static_cast<FindBar*>(data));
  } catch (...) {
    // The bar keeps what it showed.
  }
}

void on_activate(GtkEntry*, gpointer data) noexcept { step(*static_cast<FindBar*>(data), true); }

void on_stop_search(GtkSearchEntry*, gpointer data) noexcept { close_bar(*static_cast<FindBar*>(data)); }

// Shift+Enter goes back; the entry's own "activate" only knows Enter.
gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (!enter || (event->state & GDK_SHIFT_MASK) == 0) return FALSE;
  step(*static_cast<FindBar*>(data), false);
  return TRUE;
}

void on_previous(GtkButton*, gpointer data) noexcept { step(*static_cast<FindBar*>(data), false); }
void on_next(GtkButton*, gpointer data) noexcept { step(*static_cast<FindBar*>(data), true); }
void on_close(GtkButton*, gpointer data) noexcept { close_bar(*static_cast<FindBar*>(data)); }

// A new document in the view has matches of its own: an open bar searches it again.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto& find = *static_cast<FindBar*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !find.bar || !gtk_widget_get_visible(find.bar)) return;
  try {
    if (!find.text.empty()) search(find);
  } catch (...) {
    // The bar keeps what it showed.
  }
}

void on_view_destroy(GtkWidget*, gpointer data) noexcept {
  auto& find = *static_cast<FindBar*>(data);
  if (find.controller) g_signal_handlers_disconnect_by_data(find.controller, &find);
  find.controller = nullptr;
  // The bar's buttons point at this state, which goes with the view.
  if (find.bar) gtk_widget_destroy(find.bar);
}

GtkWidget* icon_button(const char* icon, const char* name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, name);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

// The bar's widgets and the engine's find controller are made when the user
// first asks for them, so that a window that never searches pays nothing.
void build(FindBar& find) {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_name(bar, "velko-find-bar");
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "search-bar");
  gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
  GtkWidget* entry = gtk_search_entry_new();
  atk_object_set_name(gtk_widget_get_accessible(entry), _("Find in page"));
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), _("Find in page"));
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 28);
  GtkWidget* previous = icon_button("go-up-symbolic", _("Previous match"));
  GtkWidget* next = icon_button("go-down-symbolic", _("Next match"));
  GtkWidget* count = gtk_label_new("");
  gtk_widget_set_name(count, "velko-find-count");
  GtkWidget* close = icon_button("window-close-symbolic", _("Close the find bar"));
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  GtkWidget* linked = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(linked), "linked");
  gtk_box_pack_start(GTK_BOX(linked), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(linked), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(linked), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), linked, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), count, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(bar), close, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  // Below any origin bar, so the origin stays where it always is; shown by
  // the caller, and by nothing that shows the whole window.
  gtk_box_pack_end(find.bars, bar, FALSE, FALSE, 0);
  gtk_widget_set_no_show_all(bar, TRUE);
  gtk_widget_hide(bar);
  find.bar = bar;
  g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&find.bar));
  find.entry = GTK_ENTRY(entry);
  find.count = GTK_LABEL(count);

  FindBar* data = &find;
  g_signal_connect(entry, "search-changed", G_CALLBACK(on_search_changed), data);
  g_signal_connect(entry, "activate", G_CALLBACK(on_activate), data);
  g_signal_connect(entry, "stop-search", G_CALLBACK(on_stop_search), data);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(on_entry_key), data);
  g_signal_connect(previous, "clicked", G_CALLBACK(on_previous), data);
  g_signal_connect(next, "clicked", G_CALLBACK(on_next), data);
  g_signal_connect(close, "clicked", G_CALLBACK(on_close), data);
  find.controller = webkit_web_view_get_find_controller(find.view);
  g_signal_connect(find.controller, "counted-matches", G_CALLBACK(on_counted), data);
  g_signal_connect(find.controller, "failed-to-find-text", G_CALLBACK(on_failed), data);
}

}  // namespace

void add_find_bar(ViewRecord& record) {
  auto owned = std::make_unique<FindBar>();
  owned->view = record.view;
  owned->bars = record.bars;
  g_object_add_weak_pointer(G_OBJECT(record.bars), reinterpret_cast<gpointer*>(&owned->bars));
  FindBar* data = owned.get();
  // The view lets its controller go when it is disposed, which may come
  // before or after its data; while it is destroyed both are still there.
  g_signal_connect(record.view, "destroy", G_CALLBACK(on_view_destroy), data);
  g_signal_connect(record.view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_object_set_data_full(G_OBJECT(record.view), kFindBarKey, owned.release(),
                         [](gpointer p) noexcept { delete static_cast<FindBar*>(p); });
}

void open_find_bar(WebKitWebView* view) {
  FindBar* find = find_bar_of(view);
  if (!find) return;
  if (!find->bar && find->bars) build(*find);
  if (!find->bar) return;
  const bool was_open = gtk_widget_get_visible(find->bar);
  gtk_widget_show(find->bar);
  gtk_widget_grab_focus(GTK_WIDGET(find->entry));
  // Reopened with the last text: its matches are shown again.
  if (!was_open && gtk_entry_get_text_length(find->entry) > 0) search(*find);
}

bool find_bar_has_focus(WebKitWebView* view) {
  const FindBar* find = find_bar_of(view);
  return find && find->bar && find->entry && gtk_widget_has_focus(GTK_WIDGET(find->entry));
}

void find_again(WebKitWebView* view, bool next) {
  FindBar* find = find_bar_of(view);
  if (!find) return;
  if (!find->bar || !gtk_widget_get_visible(find->bar) || find->text.empty()) {
    open_find_bar(view);
    return;
  }
  step(*find, next);
}

}  // namespace velko
