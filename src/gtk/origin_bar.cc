// The origin bar: the window has no address bar, so above any page outside the
// panel's scope the shell says which origin the user is on, from the address
// the engine committed, in a bar the page cannot reach (it sits above the page,
// not over it). A pop-up always shows it.

#include <glib/gi18n-lib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtk/navigation_private.h"

namespace velko {
namespace {

constexpr const char* kBarKey = "velko-origin-bar";

enum Response { kBackToPanel = 1, kOpenInBrowser = 2 };

struct OriginBarState {
  DesktopShell::State* state = nullptr;
  bool popup = false;
  std::string home_uri;
  GtkWidget* bar = nullptr;  ///< borrowed from the window
  GtkLabel* origin = nullptr;
  GtkWidget* not_secure = nullptr;
};

OriginBarState* bar_of(WebKitWebView* view) {
  return static_cast<OriginBarState*>(g_object_get_data(G_OBJECT(view), kBarKey));
}

void update(WebKitWebView* view, OriginBarState& bar) {
  const char* uri = webkit_web_view_get_uri(view);
  const auto shown = navigation::origin_bar(uri ? uri : "", bar.popup, panel_scope(*bar.state));
  if (!shown) {
    gtk_widget_hide(bar.bar);
    return;
  }
  gtk_label_set_text(bar.origin, shown->origin.c_str());
  gtk_widget_set_visible(bar.not_secure, shown->not_secure);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar.bar),
                                shown->not_secure ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO);
  gtk_widget_show(bar.bar);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  // The bar follows the committed document: a page still loading elsewhere
  // has not replaced the one shown yet.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  update(view, *static_cast<OriginBarState*>(data));
}

// History back to the nearest panel page, else the panel's address.
void back_to_panel(WebKitWebView* view, const OriginBarState& bar) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  std::vector<std::string> back;
  std::vector<WebKitBackForwardListItem*> items;
  for (gint i = -1;; --i) {
    WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, i);
    if (!item) break;
    const char* uri = webkit_back_forward_list_item_get_uri(item);
    back.emplace_back(uri ? uri : "");
    items.push_back(item);
  }
  if (auto target = navigation::back_to_panel(back, panel_scope(*bar.state))) {
    webkit_web_view_go_to_back_forward_list_item(view, items[*target]);
  } else if (!bar.home_uri.empty()) {
    webkit_web_view_load_uri(view, bar.home_uri.c_str());
  }
}

void on_response(GtkInfoBar*, gint response, gpointer data) noexcept {
  try {
    auto* view = WEBKIT_WEB_VIEW(data);
    OriginBarState* bar = bar_of(view);
    if (!bar) return;
    if (response == kOpenInBrowser) {
      const char* uri = webkit_web_view_get_uri(view);
      if (uri && navigation::opens_in_browser(uri)) hand_off(navigation::Outcome::browser, uri);
    }
    if (response == kBackToPanel || response == kOpenInBrowser) back_to_panel(view, *bar);
  } catch (...) {
    // The window stays on the page it shows.
  }
}

}  // namespace

void add_origin_bar(DesktopShell::State& state, WebKitWebView* view, GtkBox* bars, bool popup,
                    std::string home_uri) {
  auto owned = std::make_unique<OriginBarState>();
  OriginBarState& bar = *owned;
  bar.state = &state;
  bar.popup = popup;
  bar.home_uri = std::move(home_uri);
  bar.bar = gtk_info_bar_new();
  gtk_widget_set_name(bar.bar, "velko-origin-bar");
  GtkWidget* content = gtk_info_bar_get_content_area(GTK_INFO_BAR(bar.bar));
  GtkWidget* origin = gtk_label_new("");
  // An origin reads left to right in every language.
  gtk_widget_set_direction(origin, GTK_TEXT_DIR_LTR);
  gtk_label_set_ellipsize(GTK_LABEL(origin), PANGO_ELLIPSIZE_START);
  gtk_label_set_selectable(GTK_LABEL(origin), FALSE);
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(origin), bold);
  pango_attr_list_unref(bold);
  bar.origin = GTK_LABEL(origin);
  bar.not_secure = gtk_label_new(_("Not secure"));
  gtk_box_pack_start(GTK_BOX(content), origin, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), bar.not_secure, FALSE, FALSE, 0);
  gtk_widget_show(origin);
  if (!popup) {
    gtk_widget_show(gtk_info_bar_add_button(GTK_INFO_BAR(bar.bar), _("Back to the panel"), kBackToPanel));
    gtk_widget_show(gtk_info_bar_add_button(GTK_INFO_BAR(bar.bar), _("Open in browser"), kOpenInBrowser));
    g_signal_connect_object(bar.bar, "response", G_CALLBACK(on_response), view, GConnectFlags(0));
  }
  gtk_box_pack_start(bars, bar.bar, FALSE, FALSE, 0);
  // Shown only once a document that needs it commits; gtk_widget_show_all on
  // the window must not bring it up before.
  gtk_widget_set_no_show_all(bar.bar, TRUE);
  gtk_widget_hide(bar.bar);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), owned.get());
  g_object_set_data_full(G_OBJECT(view), kBarKey, owned.release(),
                         [](gpointer data) noexcept { delete static_cast<OriginBarState*>(data); });
}

}  // namespace velko
