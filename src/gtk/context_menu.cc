// The page's context menu keeps what works in a window without tabs or
// developer tools: history, reload and stop, copy and paste, the save entries.
// Entries that would open something in a new window become "Open Link in
// Browser" for web links and go otherwise; no developer entry appears. With
// no address bar, a page of the panel offers "Copy Page Address" instead, so
// that the user can pass on where they are (a page outside the panel has its
// origin bar).

#include <glib/gi18n-lib.h>

#include <string>
#include <vector>

#include "gtk/gobject_ptr.h"
#include "gtk/navigation_private.h"

namespace velko {
namespace {

bool opens_new_window(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return true;
    default:
      return false;
  }
}

void on_open_in_browser(GSimpleAction*, GVariant* parameter, gpointer) noexcept {
  try {
    if (!parameter) return;
    const std::string uri = g_variant_get_string(parameter, nullptr);
    if (navigation::opens_in_browser(uri)) hand_off(navigation::Outcome::browser, uri);
  } catch (...) {
    // The menu has closed; nothing else happens.
  }
}

void on_copy_page_address(GSimpleAction*, GVariant* parameter, gpointer) noexcept {
  if (!parameter) return;
  gsize length = 0;
  const char* uri = g_variant_get_string(parameter, &length);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), uri, static_cast<gint>(length));
  g_debug("the page address was copied");
}

struct MenuWatch {
  DesktopShell::State* state = nullptr;
  bool popup = false;
};

// The address the engine committed, which is the one the page's own links and reloads use.
void add_copy_page_address(const MenuWatch& watch, WebKitWebView* view, WebKitContextMenu* menu) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !navigation::copies_page_address(uri, watch.popup, panel_scope(*watch.state))) return;
  auto copy =
      GObjectPtr<GSimpleAction>::adopt(g_simple_action_new("copy-page-address", G_VARIANT_TYPE_STRING));
  g_signal_connect(copy.get(), "activate", G_CALLBACK(on_copy_page_address), nullptr);
  if (webkit_context_menu_get_n_items(menu) > 0) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  }
  webkit_context_menu_append(
      menu, webkit_context_menu_item_new_from_gaction(G_ACTION(copy.get()), _("Copy Page Address"),
                                                      g_variant_new_string(uri)));
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) noexcept {
  try {
    std::vector<WebKitContextMenuItem*> items;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
      items.push_back(WEBKIT_CONTEXT_MENU_ITEM(it->data));
    }
    const char* link =
        webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    for (WebKitContextMenuItem* item : items) {
      const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
      if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW && link &&
          navigation::opens_in_browser(link)) {
        auto open = GObjectPtr<GSimpleAction>::adopt(
            g_simple_action_new("open-link-in-browser", G_VARIANT_TYPE_STRING));
        g_signal_connect(open.get(), "activate", G_CALLBACK(on_open_in_browser), nullptr);
        GList* all = webkit_context_menu_get_items(menu);
        const gint position = g_list_index(all, item);
        webkit_context_menu_insert(
            menu,
            webkit_context_menu_item_new_from_gaction(G_ACTION(open.get()), _("Open Link in Browser"),
                                                      g_variant_new_string(link)),
            position);
        webkit_context_menu_remove(menu, item);
      } else if (opens_new_window(action) || action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
        webkit_context_menu_remove(menu, item);
      }
    }
    add_copy_page_address(*static_cast<const MenuWatch*>(data), view, menu);
  } catch (...) {
    // The menu is shown as the engine made it.
  }
  return FALSE;
}

}  // namespace

void watch_context_menu(DesktopShell::State& state, WebKitWebView* view, bool popup) {
  auto* watch = new MenuWatch{&state, popup};
  g_signal_connect_data(
      view, "context-menu", G_CALLBACK(on_context_menu), watch,
      [](gpointer p, GClosure*) noexcept { delete static_cast<MenuWatch*>(p); }, GConnectFlags(0));
}

}  // namespace velko
