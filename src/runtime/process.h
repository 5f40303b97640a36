#pragma once
// Starting child processes directly (never through a shell), with a choice per
// standard stream. One narrow interface so tests can point it at stand-ins.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/result.h"

namespace velko {

/// What a child's standard stream is connected to.
enum class Stream { inherit, null };

/// How to start one child.
struct SpawnRequest {
  /// argv[0] is the program: looked up on PATH when it has no slash, else a file path.
  std::vector<std::string> argv;
  Stream in = Stream::inherit;
  Stream out = Stream::inherit;
  Stream err = Stream::inherit;
};

/// How a waited-for child ended.
struct ExitInfo {
  bool exited = false;     ///< ended by exit(); false for a signal or a kill on timeout
  int code = -1;           ///< exit code when exited
  bool timed_out = false;  ///< killed because it outlived the wait bound
};

/// "<strerror> (os error N)", the form every system failure reaches a page in.
std::string os_error_text(int errnum);

/// Called once with how a child started by run_then ended.
using ExitCallback = std::function<void(Result<ExitInfo, std::string>)>;

/// Starts children; the default implementation uses posix_spawn.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  /// Starts the child and calls `done` once it has ended, or has been killed at `bound`, on the
  /// thread that runs the main loop. A launcher over a main loop returns at once; this default
  /// waits in place and calls `done` before it returns.
  virtual void run_then(const SpawnRequest& request, std::chrono::milliseconds bound, ExitCallback done) {
    auto callback = std::move(done);
    callback(run_and_wait(request, bound));
  }
  /// Starts the child and returns without waiting; it is reaped in the background.
  virtual Status<std::string> spawn_detached(const SpawnRequest& request) = 0;
  /// Starts the child and waits at most `bound`; a child still running then is killed and reaped.
  virtual Result<ExitInfo, std::string> run_and_wait(const SpawnRequest& request,
                                                     std::chrono::milliseconds bound) = 0;
};

/// The process-wide launcher over posix_spawn.
ProcessLauncher& system_launcher();

/// Starts the child and hands over its pid, which the caller must reap; the error text otherwise.
Result<int, std::string> spawn_child(const SpawnRequest& request);

}  // namespace velko
