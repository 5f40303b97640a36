// The bare-transport baseline for bench/run_transport_bench.py.
//
// One window with one web view, like the shell's, whose pages reach native
// code through the same primitive the shell uses: a fetch POST to the custom
// scheme "velko-ipc", registered as secure and CORS-enabled. Unlike the shell,
// the handler checks nothing and parses nothing: it reads the request body,
// counts its bytes and answers that count at once. The benchmark's figures for
// the shell are divided by this program's, measured in the same run.
//
// usage: bench_bare_transport URL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

#include "bare_common.h"

namespace velko::bench {
extern const std::span<const std::uint8_t> bare_shim;
}  // namespace velko::bench

namespace {

using velko::bench::Owned;

/// Reads the whole request body and returns its length; the content is dropped.
std::uint64_t drain_body(WebKitURISchemeRequest* request) {
  GInputStream* raw = webkit_uri_scheme_request_get_http_body(request);
  if (!raw) return 0;
  Owned<GInputStream> body(raw);
  static char buffer[1 << 16];
  std::uint64_t total = 0;
  for (;;) {
    gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
  }
  return total;
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) noexcept {
  std::string answer = std::to_string(drain_body(request));
  gsize length = answer.size();
  // The stream takes its own copy so the answer can go out of scope here.
  Owned<GInputStream> stream(
      g_memory_input_stream_new_from_data(g_memdup2(answer.data(), length), length, g_free));
  Owned<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Pages of any origin may read the answer: this program admits every caller.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velko-ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velko-ipc");
  webkit_web_context_register_uri_scheme(context, "velko-ipc", on_ipc_request, nullptr, nullptr);

  Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string shim(reinterpret_cast<const char*>(velko::bench::bare_shim.data()),
                   velko::bench::bare_shim.size());
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content.get(), nullptr));
  return velko::bench::run_window(view, "bare transport", argv[1]);
}
