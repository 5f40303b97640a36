#include "runtime/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "runtime/unique_fd.h"

extern char** environ;

namespace velko {
namespace {

// Owns the file actions of one spawn so that every exit path destroys them.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Starts the child; the pid, or the error text the page would see.
Result<pid_t, std::string> start(const SpawnRequest& request) {
  if (request.argv.empty()) return Unexpected{os_error_text(EINVAL)};
  for (const auto& arg : request.argv) {
    // An argument vector is a list of C strings: a NUL would silently cut the
    // argument, so the page's text would not be what the child receives.
    if (arg.find('\0') != std::string::npos)
      return Unexpected{std::string("nul byte found in provided data")};
  }
  FileActions actions;
  if (!actions.ok()) return Unexpected{os_error_text(ENOMEM)};
  const struct {
    Stream stream;
    int fd;
    int flags;
  } streams[] = {{request.in, STDIN_FILENO, O_RDONLY},
                 {request.out, STDOUT_FILENO, O_WRONLY},
                 {request.err, STDERR_FILENO, O_WRONLY}};
  for (const auto& s : streams) {
    if (s.stream != Stream::null) continue;
    if (int rc = posix_spawn_file_actions_addopen(actions.get(), s.fd, "/dev/null", s.flags, 0); rc != 0) {
      return Unexpected{os_error_text(rc)};
    }
  }
  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const auto& arg : request.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // The child gets default signal dispositions and an empty mask, whatever the
  // toolkit's threads have blocked or ignored.
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return Unexpected{os_error_text(rc)};
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // posix_spawnp searches PATH only for a name without a slash, like execvp;
  // glibc reports a failed exec (missing file, no permission) as its result.
  int rc = posix_spawnp(&pid, argv[0], actions.get(), &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Unexpected{os_error_text(rc)};
  return pid;
}

ExitInfo exit_info(int status) {
  ExitInfo info;
  if (WIFEXITED(status)) {
    info.exited = true;
    info.code = WEXITSTATUS(status);
  }
  return info;
}

int wait_blocking(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class SystemLauncher final : public ProcessLauncher {
 public:
  Status<std::string> spawn_detached(const SpawnRequest& request) override {
    auto pid = start(request);
    if (!pid) return Unexpected{pid.error()};
    // Nobody waits for the child, but it must not stay a zombie until the shell
    // exits: a small detached thread reaps exactly this pid.
    pid_t child = *pid;
    std::thread([child] { wait_blocking(child); }).detach();
    return Ok{};
  }

  Result<ExitInfo, std::string> run_and_wait(const SpawnRequest& request,
                                             std::chrono::milliseconds bound) override {
    auto pid = start(request);
    if (!pid) return Unexpected{pid.error()};
    const pid_t child = *pid;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // A pidfd lets us sleep until the child ends; older kernels fall back to polling.
    const UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    for (;;) {
      int status = 0;
      pid_t got = waitpid(child, &status, WNOHANG);
      if (got == child) return exit_info(status);
      if (got < 0 && errno != EINTR) return Unexpected{os_error_text(errno)};
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()) + 1);
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
      }
    }
    // The child outlived its bound: a hung helper must not freeze the window.
    kill(child, SIGKILL);
    wait_blocking(child);
    ExitInfo info;
    info.timed_out = true;
    return info;
  }
};

}  // namespace

std::string os_error_text(int errnum) {
  char buf[256];
  const char* text = strerror_r(errnum, buf, sizeof buf);  // GNU form: returns the text
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

Result<int, std::string> spawn_child(const SpawnRequest& request) {
  auto pid = start(request);
  if (!pid) return Unexpected{pid.error()};
  return static_cast<int>(*pid);
}

ProcessLauncher& system_launcher() {
  static SystemLauncher launcher;
  return launcher;
}

}  // namespace velko
