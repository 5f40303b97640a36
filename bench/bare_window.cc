// The bare-window baseline of the start-up and memory figures
// (bench/all_figures.py): one window with one web view, like the shell's, and
// nothing else. No transport, no page script, no web-process module: what the
// shell costs to start and to keep idle is its figure divided by this one's,
// measured in the same run. The engine's sandbox is on, as in the shell as
// shipped, unless --no-sandbox is given.
//
// usage: bench_bare_window [--no-sandbox] URL

#include "bare_common.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* uri = nullptr;
  bool sandbox = true;
  bool usage = false;
  for (int i = 1; i < argc && !usage; ++i) {
    if (std::strcmp(argv[i], "--no-sandbox") == 0) {
      sandbox = false;
    } else if (!uri && argv[i][0] != '-') {
      uri = argv[i];
    } else {
      usage = true;
    }
  }
  if (!uri || usage) {
    std::fprintf(stderr, "usage: %s [--no-sandbox] URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  // Must be set before the first web process starts, which is when the view loads.
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  return velko::bench::run_window(view, sandbox ? "bare window" : "bare window (no sandbox)", uri);
}
