#include "gtk/web_sandbox.h"

#include <glib/gi18n-lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "gtk/gobject_ptr.h"

#ifndef VELKO_WEB_SANDBOX
#define VELKO_WEB_SANDBOX 1
#endif

namespace velko {
namespace {

// The engine starts both helpers from these fixed paths (the locations of
// Debian's bubblewrap and xdg-dbus-proxy packages), not from the search path,
// so these are the files that must work.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

std::string first_line(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  return std::string(text.substr(0, text.find('\n')));
}

// Starts the proxy inside bubblewrap with the namespaces the engine asks for
// (its own mount, PID, network, IPC and host-name namespaces; bubblewrap adds
// a user namespace itself when not run as root). A machine that refuses any of
// them refuses the engine too, which would otherwise end the whole process
// with a message only on standard error. This costs one short child process,
// started when the shell starts and waited for before the first web view, so
// that it runs while GTK starts instead of after.
struct Check {
  bool started = false;
  std::optional<std::string> failure;  ///< known before the child ran (missing programs, no child)
  GPid child = 0;
  int errors = -1;  ///< the read end of the child's standard error
};

Check& the_check() {
  static Check check;
  return check;
}

void start_check(Check& check) {
  check.started = true;
  if (::access(kBubblewrap, X_OK) != 0) {
    check.failure = std::string(kBubblewrap) + " is missing or not executable (package bubblewrap)";
    return;
  }
  if (::access(kDbusProxy, X_OK) != 0) {
    check.failure = std::string(kDbusProxy) + " is missing or not executable (package xdg-dbus-proxy)";
    return;
  }
  const char* argv[] = {kBubblewrap,
                        "--unshare-pid",
                        "--unshare-net",
                        "--unshare-ipc",
                        "--unshare-uts",
                        "--die-with-parent",
                        "--ro-bind",
                        "/",
                        "/",
                        "--proc",
                        "/proc",
                        "--dev",
                        "/dev",
                        "--",
                        kDbusProxy,
                        "--version",
                        nullptr};
  GErrorPtr error;
  // The shell reaps the child itself, in finish_check(); nothing else watches it.
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<char**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
          &check.child, nullptr, nullptr, &check.errors, error.out())) {
    check.failure = std::string("cannot start ") + kBubblewrap + ": " + error.message();
  }
}

std::optional<std::string> finish_check(Check& check) {
  if (!check.started) start_check(check);
  if (check.failure) return check.failure;
  std::string said;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(check.errors, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(check.errors);
  int status = 0;
  while (::waitpid(check.child, &status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(check.child);
  GErrorPtr error;
  if (g_spawn_check_wait_status(status, error.out())) return std::nullopt;
  // bubblewrap says itself what it could not do ("No permissions to create a
  // new namespace", ...); its first line names the cause best.
  said = first_line(said);
  return std::string(kBubblewrap) + " cannot create the sandbox: " + (said.empty() ? error.message() : said);
}

}  // namespace

bool web_sandbox_wanted() noexcept { return VELKO_WEB_SANDBOX != 0; }

void start_web_sandbox_check() noexcept {
  try {
    if (web_sandbox_wanted() && !the_check().started) start_check(the_check());
  } catch (...) {
    // Without memory for a message, web_sandbox_failure() starts the check itself.
    the_check() = Check{};
  }
}

const std::optional<std::string>& web_sandbox_failure() {
  static const std::optional<std::string> failure =
      web_sandbox_wanted() ? finish_check(the_check()) : std::nullopt;
  return failure;
}

void enable_web_sandbox(WebKitWebContext* context) noexcept {
  if (web_sandbox_wanted()) webkit_web_context_set_sandbox_enabled(context, TRUE);
}

void allow_in_web_sandbox(WebKitWebContext* context, const std::string& folder) noexcept {
  if (web_sandbox_wanted()) webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
}

GtkWidget* web_sandbox_failure_view(const std::string& cause) {
  // The cause stays as the system said it (in monospace): it names programs
  // and their own messages, which an administrator searches for.
  GCharPtr heading(g_markup_escape_text(_("This window cannot show the panel"), -1));
  GCharPtr why(g_markup_escape_text(_("Web pages are only shown inside a sandbox that keeps them away from "
                                      "your files, and that sandbox could not be started on this computer:"),
                                    -1));
  GCharPtr advice(
      g_markup_escape_text(_("Ask your administrator to install the bubblewrap and xdg-dbus-proxy "
                             "packages and to allow them to create namespaces."),
                           -1));
  GCharPtr escaped(g_markup_escape_text(cause.c_str(), -1));
  std::string markup = std::string("<big><b>") + heading.get() + "</b></big>\n\n" + why.get() + "\n\n<tt>" +
                       escaped.get() + "</tt>\n\n" + advice.get();
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
  // Centred at its natural width, which the character limit keeps readable.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 72);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  return label;
}

}  // namespace velko
