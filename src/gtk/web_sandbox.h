#pragma once
// Web content runs in the engine's sandbox (bubblewrap, with xdg-dbus-proxy
// between it and the session bus). The engine gives up on the whole process
// when it cannot start either helper, so the shell finds out first and, when
// the sandbox cannot run, shows why instead of any page; it never shows web
// content without it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace velko {

/// Whether this build puts web content in the sandbox (the VELKO_WEB_SANDBOX build setting).
bool web_sandbox_wanted() noexcept;

/// Starts the check that the sandbox can run, in a child process, so that it runs while the shell
/// starts GTK; once per process, main thread. web_sandbox_failure() starts it if nothing did.
void start_web_sandbox_check() noexcept;

/// Why the sandbox cannot start on this machine, or nullopt when it can or the build does not want it.
/// Waits for the check on the first call; main thread.
const std::optional<std::string>& web_sandbox_failure();

/// Turns the sandbox on for a context no web process has used yet, when the build wants it.
void enable_web_sandbox(WebKitWebContext* context) noexcept;

/// Lets the sandboxed web processes read `folder` (it must exist); before the first web process.
void allow_in_web_sandbox(WebKitWebContext* context, const std::string& folder) noexcept;

/// The widget a window shows in place of its web view when the sandbox cannot start.
GtkWidget* web_sandbox_failure_view(const std::string& cause);

}  // namespace velko
