#include "main/setup_shell.h"

#include <memory>

#include "gtk/panel_window.h"
#include "update/update_download.h"
#include "window/panel_target.h"

namespace velko {

Status<std::string> setup_shell(DesktopShell& shell, const ShellStartup& startup) {
  // The update state exists before the window does, so a page's first call
  // to an update command finds it already registered and empty.
  shell.store().manage(std::make_shared<UpdateDownload>());
  PanelTarget target = resolve_panel_target(startup.panel_url);
  return open_panel_window(shell, target, startup.window_title);
}

}  // namespace velko
