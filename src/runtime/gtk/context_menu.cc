// The page's context menu keeps what works in a window without tabs or
// developer tools: history, reload and stop, copy and paste, the save entries.
// Entries that would open something in a new window become "Open Link in
// Browser" for web links and go otherwise; no developer entry appears.

#include <glib/gi18n-lib.h>

#include <string>
#include <vector>

#include "runtime/gtk/gobject_ptr.h"
#include "runtime/gtk/navigation_private.h"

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

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) noexcept {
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
  } catch (...) {
    // The menu is shown as the engine made it.
  }
  return FALSE;
}

}  // namespace

void watch_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace velko
