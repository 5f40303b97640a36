// The main-loop lag probe of the benchmarks: one shared library, put into the
// shell and into every bare baseline with LD_PRELOAD, so that the lateness of
// the same GLib timeout is read the same way in every program.
//
// With VELKO_LAG_PROBE_OUT=PATH in the environment, a constructor adds a
// source to the default main context, at the default priority, that is due a
// millisecond after it last ran. When it runs late, every millisecond tick
// that has passed since it was due is one sample, late by how long it has
// waited (now minus the tick, g_get_monotonic_time). A stall of the loop of
// S ms is thus about S samples, late by S, S-1, ... ms: the samples are spread
// evenly over time, so their p95 is how long one in twenty things due at a
// random moment waits for the loop (an input event, a redraw, a page's timer),
// not how often the probe itself got to run. A millisecond is fine enough for
// that and coarse enough that the probe's own wake-ups cost the loop next to
// nothing. Anything dispatched at the same or a higher priority delays it.
//
// The benchmark marks its window through a named pipe the probe makes at
// PATH.control (not through signals: the engine's threads take SIGUSR1 for
// themselves). Each byte written to it is a command, carried out on the main
// loop, so it lands when the loop is free:
//   c  forget every sample so far (sent once the page is idle, before the work
//      to measure);
//   d  write the samples since then to PATH: a header line, then one line
//      "DUE LATE" per sample, DUE the wall-clock time it was due in
//      microseconds since the epoch (so that the times a page reports can cut
//      out the measured window), LATE its lateness in microseconds. The file
//      is written beside PATH and renamed onto it, so a reader that sees PATH
//      sees all of it.
// A program that ends through exit() (as the shell does after an installer
// hand-off) writes its samples to PATH as it ends, as if told "d".
//
// Only the process started with the variable is probed: the constructor takes
// the variable out of the environment, and itself out of LD_PRELOAD, before
// the program can start any child, so the engine's web and network processes
// neither run the probe nor try to preload a file their sandbox cannot see.

#include <dlfcn.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr gint64 kPeriodUs = 1000;
// At one sample a millisecond this is over a quarter of an hour of samples
// (16 MiB); a benchmark clears them long before, and later ones are only counted.
constexpr std::size_t kMaxSamples = std::size_t{1} << 20;

struct Sample {
  gint64 due_us;
  gint64 late_us;
};

struct Probe {
  std::string out_path;
  std::vector<Sample> samples;
  std::uint64_t dropped = 0;
};

// Made once by the constructor and kept to the process's end, like the pipe's
// descriptor: the timeout and the command watch may run until the very last
// iteration of the loop.
Probe* probe = nullptr;

gboolean on_due(GSource* source, GSourceFunc, gpointer) noexcept {
  gint64 now = g_get_monotonic_time();
  gint64 due = g_source_get_ready_time(source);
  // Every tick passed while the loop was busy waited until now.
  for (gint64 tick = due; tick <= now; tick += kPeriodUs) {
    if (probe->samples.size() < kMaxSamples) {
      probe->samples.push_back({tick, now - tick});
    } else {
      ++probe->dropped;
    }
  }
  // The next tick counts from this run rather than from a fixed grid: the
  // loop's timeouts are whole milliseconds, rounded up, and a grid would drift
  // against them and add up to a millisecond of lateness that is the timer's
  // rounding, not the loop's.
  g_source_set_ready_time(source, now + kPeriodUs);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs probe_funcs = {nullptr, nullptr, on_due, nullptr, nullptr, nullptr};

void clear_samples() {
  probe->samples.clear();
  probe->dropped = 0;
}

void dump_samples() {
  // Monotonic due times become wall-clock ones through one offset read now;
  // the clocks drift apart by far less than a sample over a benchmark's run.
  gint64 offset = g_get_real_time() - g_get_monotonic_time();
  std::string partial = probe->out_path + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "we");
  if (!out) return;
  std::fprintf(out, "# velko lag probe: period_us=%lld samples=%zu dropped=%llu\n",
               static_cast<long long>(kPeriodUs), probe->samples.size(),
               static_cast<unsigned long long>(probe->dropped));
  for (const Sample& s : probe->samples) {
    std::fprintf(out, "%lld %lld\n", static_cast<long long>(s.due_us + offset),
                 static_cast<long long>(s.late_us));
  }
  bool written = std::fclose(out) == 0;
  if (written) std::rename(partial.c_str(), probe->out_path.c_str());
}

gboolean on_command(gint fd, GIOCondition, gpointer) noexcept {
  char commands[64];
  ssize_t n;
  while ((n = read(fd, commands, sizeof commands)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (commands[i] == 'c') clear_samples();
      if (commands[i] == 'd') dump_samples();
    }
  }
  return G_SOURCE_CONTINUE;
}

/// Makes the command pipe and watches it from the main loop. The probe holds
/// it open for writing as well, so that a benchmark closing its end never
/// leaves the pipe at end-of-file (which would wake the loop for ever).
void open_commands() {
  std::string path = probe->out_path + ".control";
  unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0) return;
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  g_unix_fd_add(fd, G_IO_IN, on_command, nullptr);
}

/// LD_PRELOAD without the entries that name this library's file, so that the
/// children of the probed process load nothing of it.
std::string preload_without(std::string_view preload, std::string_view self) {
  std::string kept;
  std::size_t start = 0;
  while (start <= preload.size()) {
    std::size_t end = preload.find_first_of(": ", start);
    if (end == std::string_view::npos) end = preload.size();
    std::string_view entry = preload.substr(start, end - start);
    std::string_view base = entry.substr(entry.find_last_of('/') + 1);
    std::string_view self_base = self.substr(self.find_last_of('/') + 1);
    if (!entry.empty() && entry != self && base != self_base) {
      if (!kept.empty()) kept += ':';
      kept += entry;
    }
    start = end + 1;
  }
  return kept;
}

void leave_environment() {
  g_unsetenv("VELKO_LAG_PROBE_OUT");
  Dl_info info{};
  const char* preload = g_getenv("LD_PRELOAD");
  if (!preload || !dladdr(reinterpret_cast<void*>(&leave_environment), &info) || !info.dli_fname) return;
  std::string kept = preload_without(preload, info.dli_fname);
  if (kept.empty()) {
    g_unsetenv("LD_PRELOAD");
  } else {
    g_setenv("LD_PRELOAD", kept.c_str(), TRUE);
  }
}

__attribute__((constructor)) void start_probe() {
  const char* out = g_getenv("VELKO_LAG_PROBE_OUT");
  if (!out || !*out) return;
  probe = new Probe{out, {}, 0};
  leave_environment();
  probe->samples.reserve(std::size_t{1} << 14);

  GSource* source = g_source_new(&probe_funcs, sizeof(GSource));
  g_source_set_name(source, "velko lag probe");
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_ready_time(source, g_get_monotonic_time() + kPeriodUs);
  g_source_attach(source, nullptr);
  g_source_unref(source);  // the default context holds it from here on
  open_commands();
}

__attribute__((destructor)) void stop_probe() {
  if (probe) dump_samples();
}

}  // namespace
