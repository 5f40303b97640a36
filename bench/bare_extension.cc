// The web-process-extension baseline for bench/run_transport_bench.py and
// bench/update_delivery.py.
//
// The page's calls reach native code through a small extension loaded into the
// web process (bare_extension_module.cc): it gives the page's world a call
// function and sends each call to this process as a WebKitUserMessage with a
// reply. Here the view answers every "velko-call" message at once with the
// number of bytes after the command name, checking and parsing nothing, as
// bench_bare_transport does for its scheme.
//
// usage: bench_bare_extension [--extension-dir DIR] URL
//
// DIR holds the extension module; by default it is the folder the build put it
// in. WebKit loads every module in that folder, so it holds nothing else.

#include "bare_common.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifndef VELKO_BENCH_EXTENSION_DIR
#error "VELKO_BENCH_EXTENSION_DIR must name the folder of the extension module"
#endif

namespace {

using velko::bench::Owned;

const char* extension_dir = VELKO_BENCH_EXTENSION_DIR;

void on_initialize_web_extensions(WebKitWebContext* context, gpointer) noexcept {
  webkit_web_context_set_web_extensions_directory(context, extension_dir);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) noexcept {
  if (std::strcmp(webkit_user_message_get_name(message), "velko-call") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  gsize size = 0;
  const char* data = nullptr;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
    data = static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
  }
  velko::bench::BareCall call = velko::bench::split_call(data ? data : "", data ? size : 0);
  WebKitUserMessage* reply;
  if (velko::bench::is_refused(call.command)) {
    reply = webkit_user_message_new("velko-refusal", g_variant_new_string("refused by the bare baseline"));
  } else {
    reply = webkit_user_message_new("velko-answer",
                                    g_variant_new_string(std::to_string(call.body_bytes).c_str()));
  }
  webkit_user_message_send_reply(message, reply);  // takes the floating reply
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const char* uri = nullptr;
  bool usage = false;
  for (int i = 1; i < argc && !usage; ++i) {
    if (std::strcmp(argv[i], "--extension-dir") == 0 && i + 1 < argc) {
      extension_dir = argv[++i];
    } else if (!uri && argv[i][0] != '-') {
      uri = argv[i];
    } else {
      usage = true;
    }
  }
  if (!uri || usage) {
    std::fprintf(stderr, "usage: %s [--extension-dir DIR] URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  // The folder must be set before the web process starts, which is when this
  // signal is emitted.
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), nullptr);
  Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), nullptr));
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  return velko::bench::run_window(view, "bare extension", uri);
}
