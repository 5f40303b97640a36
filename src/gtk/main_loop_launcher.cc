// The process launcher of the running shell: helpers whose end a command waits
// for are watched by the main loop instead of being waited for in place, so
// the window goes on painting and handling input while, say, a stuck speech
// server's client runs out its bound.

#include <sys/wait.h>

#include <csignal>
#include <memory>

#include "gtk/desktop_shell_private.h"

namespace velko {
namespace {

/// One watched child: what to call when it ends, and the timer that kills it at its bound.
struct Watch {
  GPid pid = 0;
  ExitCallback done;
  guint timer = 0;
  bool timed_out = false;
};

gboolean on_bound(gpointer data) noexcept {
  auto* watch = static_cast<Watch*>(data);
  watch->timer = 0;
  watch->timed_out = true;
  // The child outlived its bound: a hung helper must not hold its command forever.
  ::kill(watch->pid, SIGKILL);
  return G_SOURCE_REMOVE;
}

void on_child_exit(GPid pid, gint status, gpointer data) noexcept {
  std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
  if (watch->timer) g_source_remove(watch->timer);
  g_spawn_close_pid(pid);
  ExitInfo info;
  if (watch->timed_out) {
    info.timed_out = true;
  } else if (WIFEXITED(status)) {
    info.exited = true;
    info.code = WEXITSTATUS(status);
  }
  try {
    watch->done(info);
  } catch (...) {
    g_warning("a helper's completion failed");
  }
}

class MainLoopLauncher final : public ProcessLauncher {
 public:
  Status<std::string> spawn_detached(const SpawnRequest& request) override {
    return system_launcher().spawn_detached(request);
  }

  Result<ExitInfo, std::string> run_and_wait(const SpawnRequest& request,
                                             std::chrono::milliseconds bound) override {
    return system_launcher().run_and_wait(request, bound);
  }

  void run_then(const SpawnRequest& request, std::chrono::milliseconds bound, ExitCallback done) override {
    auto pid = spawn_child(request);
    if (!pid) return done(Unexpected{std::move(pid.error())});
    auto* watch = new Watch{*pid, std::move(done)};
    watch->timer = g_timeout_add(static_cast<guint>(bound.count()), on_bound, watch);
    g_child_watch_add(*pid, on_child_exit, watch);
  }
};

}  // namespace

ProcessLauncher& main_loop_launcher() {
  static MainLoopLauncher launcher;
  return launcher;
}

}  // namespace velko
