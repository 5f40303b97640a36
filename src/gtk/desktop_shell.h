#pragma once
// The one application object: it owns the configuration, the asset store, the
// access rules, the managed objects and the app's dispatch function, runs the
// GTK main loop and hosts the web views with their command transport.
//
// Start reading at run(): it initialises GTK and calls the setup hook once the
// loop reports ready; the first web view brings the web context with the
// asset scheme and the web-process module, and every web view its own call
// queue (call_channel.cc).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acl/acl.h"
#include "acl/trusted_pages.h"
#include "runtime/assets.h"
#include "runtime/command.h"
#include "runtime/managed_store.h"
#include "runtime/process.h"
#include "runtime/result.h"
#include "runtime/runtime_config.h"

// Forward declarations keep GTK's headers out of the files that only assemble
// the shell; the two pointers below are handed over, never dereferenced here.
// The names are GTK's and WebKit's own.
typedef struct _GtkWindow GtkWindow;          // NOLINT(bugprone-reserved-identifier)
typedef struct _WebKitWebView WebKitWebView;  // NOLINT(bugprone-reserved-identifier)

namespace velko {

/// The launcher for the running shell: children a command waits for are watched by the main loop.
ProcessLauncher& main_loop_launcher();

/// Reports a fatal start-up failure on standard error and aborts the process.
[[noreturn]] void fatal_startup(std::string_view message);

/// What a new window with a web view is made with.
struct WebViewWindowOptions {
  /// The label of the window and of its web view, checked by the access rules.
  std::string label;
  /// Scripts run at the start of every top-frame document, after the shell's page API.
  std::vector<std::string> top_frame_scripts;
  /// The panel's address, where "Back to the panel" goes when the history holds no panel page.
  std::string home_uri;
  /// For a pop-up: the view that opened it, whose web process and session it shares (so that
  /// window.opener works); the window then is a pop-up of the shell, with its origin bar always shown.
  WebKitWebView* related_view = nullptr;
};

/// A window just created, before it is shown; both objects belong to GTK. The web view is null
/// when web content cannot be shown here (the web sandbox cannot start); the window then says why.
struct WebViewWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
};

/// The one application object of the process; lives on main()'s stack until the process ends.
class DesktopShell final : public AppHandle {
 public:
  /// The hook run once when the loop is ready; an error ends the process.
  using SetupHook = std::function<Status<std::string>(DesktopShell&)>;

  /// Creates the shell; nothing starts before run().
  DesktopShell();
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  /// Registers the application's one dispatch function (before run()).
  void register_dispatch(CommandDispatch dispatch);
  /// Registers the setup hook (before run()).
  void set_setup_hook(SetupHook hook);
  /// Hands over the compiled configuration, assets, access rules and default icon (before run()).
  void set_config(AppConfig config, AssetStore assets, acl::AccessRules rules,
                  std::span<const std::uint8_t> default_icon_rgba);

  /// Hands over the pages trusted with the shell's permissions (before run()); without it none is.
  void set_trusted_pages(acl::TrustedPages pages);
  /// Hands over the templates of the shell's own pages, such as the load-problem page (before run()).
  void set_shell_pages(AssetStore pages);

  /// Initialises GTK with the arguments, runs the loop and ends the process with its exit status.
  [[noreturn]] void run(int argc, char** argv);

  /// Creates a window holding a web view on the shell's web context; main thread only.
  Result<WebViewWindow, std::string> create_web_view_window(const WebViewWindowOptions& options);

  /// The store of managed objects.
  ManagedStore& store() noexcept { return store_; }
  /// The configuration handed to set_config().
  const AppConfig& config() const noexcept { return config_; }

  /// Delivers an event to every listening page before it returns; main thread, like the commands
  /// that emit (runtime/call_queue.h).
  void emit(std::string_view event, const Json& payload) override;
  /// Ends the loop with the status, through a timer of the main loop; any thread. Lapses when the loop
  /// has already stopped.
  void request_exit(int status) override;
  /// Ends the loop with the status after `delay`, through a timer of the main loop; any thread.
  void request_exit_after(int status, std::chrono::milliseconds delay) override;
  /// Asks the user in a dialog transient for the panel window; main thread.
  void confirm_install(const InstallPrompt& prompt, std::function<void(bool)> answer) override;
  void log_line(bool warning, std::string_view text) override;

  /// Internal state, defined in desktop_shell_private.h.
  struct State;

 private:
  std::unique_ptr<State> state_;
  AppConfig config_;
  ManagedStore store_;
};

}  // namespace velko
