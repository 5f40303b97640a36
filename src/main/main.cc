// Start reading here: main() assembles the DesktopShell in the order the shell
// starts (command table, setup hook, configuration), then hands control to the
// GTK main loop in DesktopShell::run() (src/gtk/desktop_shell.cc),
// which calls setup_shell() (setup_shell.cc) to open the panel window.

#include "bridge/shell_access.h"
#include "bridge/shell_commands.h"
#include "config/app_config.h"
#include "gtk/desktop_shell.h"
#include "main/setup_shell.h"
#include "runtime/assets.h"
#include "runtime/process.h"

#ifndef VELKO_PANEL_URL
#error "VELKO_PANEL_URL must be defined by the build"
#endif

int main(int argc, char** argv) {
  velko::DesktopShell shell;
  shell.register_dispatch(velko::make_shell_dispatch(velko::main_loop_launcher()));
  const velko::ShellStartup startup{VELKO_PANEL_URL, velko::window_title};
  shell.set_setup_hook([startup](velko::DesktopShell& s) { return velko::setup_shell(s, startup); });
  shell.set_config(velko::make_app_config(), velko::AssetStore(velko::embedded_assets()),
                   velko::shell_access_rules(), velko::default_icon_rgba());
  shell.set_trusted_pages(velko::shell_trusted_pages());
  shell.set_shell_pages(velko::AssetStore(velko::shell_page_assets()));
  shell.run(argc, argv);
}
