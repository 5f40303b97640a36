#include "gtk/desktop_handoff.h"

#include <gio/gio.h>

#include "gtk/gobject_ptr.h"

namespace velko {
namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer) noexcept {
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri_finish(result, error.out())) {
    g_warning("The desktop could not open an address: %s", error.message());
  }
}

}  // namespace

void hand_to_desktop(const std::string& uri) {
  // GIO looks the handler up in the user's and the system's mimeapps.list
  // (x-scheme-handler/<scheme>), as every desktop program does.
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched, nullptr);
}

}  // namespace velko
