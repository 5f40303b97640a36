#pragma once
// The one window of the shell, labelled "main", showing the panel target.

#include <string>
#include <string_view>

#include "gtk/desktop_shell.h"
#include "runtime/result.h"
#include "window/panel_target.h"

namespace velko {

/// The label the access rules admit calls from.
inline constexpr std::string_view kPanelWindowLabel = "main";
/// The width the window has when it is not maximised, in logical pixels.
inline constexpr int kPanelWidth = 1280;
/// The height the window has when it is not maximised, in logical pixels.
inline constexpr int kPanelHeight = 800;
/// The smallest inner width the window accepts, in logical pixels.
inline constexpr int kPanelMinWidth = 480;
/// The smallest inner height the window accepts, in logical pixels.
inline constexpr int kPanelMinHeight = 360;

/// The address the web view loads for a target.
std::string panel_load_uri(const PanelTarget& target);

/// Creates, shows and maximises the panel window; the error is the runtime's description.
Status<std::string> open_panel_window(DesktopShell& shell, const PanelTarget& target, std::string_view title);

}  // namespace velko
