// Pieces shared by the bare baselines of the transport benchmarks: each one is
// a single window with a single web view, like the shell's, and differs only
// in the primitive that carries the page's calls to native code.

#ifndef VELKO_BENCH_BARE_COMMON_H
#define VELKO_BENCH_BARE_COMMON_H

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace velko::bench {

/// Owns one GObject reference; the handful used here need nothing more.
template <class T>
class Owned {
 public:
  explicit Owned(T* p) noexcept : p_(p) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p_) g_object_unref(p_);
  }
  T* get() const noexcept { return p_; }

 private:
  T* p_;
};

/// The text of an embedded script, NUL-terminated for the WebKit calls that want a C string.
inline std::string embedded_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

/// One call as the baselines' page scripts send it: the command name, a line
/// break, then the JSON text of the arguments (JSON.stringify never writes a
/// raw line break, so the first one ends the name).
struct BareCall {
  std::string_view command;
  std::size_t body_bytes = 0;
};

inline BareCall split_call(const char* data, std::size_t size) {
  const void* line_end = size ? std::memchr(data, '\n', size) : nullptr;
  if (!line_end) return {std::string_view(data, size), 0};
  std::size_t name = static_cast<std::size_t>(static_cast<const char*>(line_end) - data);
  return {std::string_view(data, name), size - name - 1};
}

/// Commands under this prefix are refused, so that a probe can see what a
/// refusal looks like to the page; every other call is answered at once.
inline bool is_refused(std::string_view command) { return command.starts_with("bare:reject"); }

/// Shows `view` in a maximised window and runs the main loop until the window closes.
inline int run_window(GtkWidget* view, const char* title, const char* uri) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  // The shell's panel window is maximised, so a baseline's must be too: the
  // engine draws, and keeps buffers for, the whole of the window, which
  // weighs on every figure from start-up to memory.
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace velko::bench

#endif  // VELKO_BENCH_BARE_COMMON_H
