#pragma once
// What the shell does once the event loop is ready.

#include <string_view>

#include "gtk/desktop_shell.h"
#include "runtime/result.h"

namespace velko {

/// The window title, fixed at build time.
inline constexpr std::string_view window_title = "میزِ فرمانِ مدیریتِ فضایِ کاری";

/// The two build-time texts handed to the setup hook.
struct ShellStartup {
  std::string_view panel_url;
  std::string_view window_title;
};

/// Registers the empty update state, resolves the panel target and opens the window.
Status<std::string> setup_shell(DesktopShell& shell, const ShellStartup& startup);

}  // namespace velko
