#include "gtk/panel_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/bridge_script.h"
#include "runtime/ipc.h"

namespace velko {
namespace {

gboolean on_first_idle(gpointer data) noexcept {
  gtk_window_maximize(GTK_WINDOW(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string panel_load_uri(const PanelTarget& target) {
  if (const auto* web = std::get_if<WebTarget>(&target.target)) return web->url.href();
  // The local target's path is app-relative; the asset scheme serves it from the root.
  const auto& local = std::get<LocalTarget>(target.target);
  return "velko://localhost/" + local.path;
}

Status<std::string> open_panel_window(DesktopShell& shell, const PanelTarget& target,
                                      std::string_view title) {
  WebViewWindowOptions options;
  options.label = std::string(kPanelWindowLabel);
  options.top_frame_scripts.push_back(std::string(bridge_script()));
  options.home_uri = panel_load_uri(target);
  auto created = shell.create_web_view_window(options);
  if (!created) return Unexpected{std::move(created.error())};
  GtkWindow* window = created->window;

  std::string title_text(title);
  gtk_window_set_title(window, title_text.c_str());
  // The default size is what the window returns to when it leaves the
  // maximised state; the minimum is a hint the window manager enforces.
  gtk_window_set_default_size(window, kPanelWidth, kPanelHeight);
  GdkGeometry hints{};
  hints.min_width = kPanelMinWidth;
  hints.min_height = kPanelMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  std::string uri = panel_load_uri(target);
  if (created->web_view) webkit_web_view_load_uri(created->web_view, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  // Maximising on the next idle turn, after the first map, keeps 1280 x 800
  // as the restored size instead of the maximised one.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_first_idle, g_object_ref(window), g_object_unref);
  return Ok{};
}

}  // namespace velko
