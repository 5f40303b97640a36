// The script-message baseline for bench/run_transport_bench.py and
// bench/update_delivery.py.
//
// The page's calls reach native code through a script message handler with
// reply: the page posts one string (command name, line break, JSON text of the
// arguments) and the promise postMessage returns settles with the native
// reply. The handler checks nothing and parses nothing: it counts the bytes
// after the command name and answers that count at once, as
// bench_bare_transport does for its scheme.
//
//   --world main     the handler lives in the page's own world and the page
//                    API posts to it directly: the bare primitive itself.
//   --world private  the handler lives only in a private script world, where a
//                    relay script posts on the page's behalf; the page API in
//                    the page's world reaches the relay through DOM events on
//                    a detached element that only the two scripts hold. This
//                    is what keeps the handler out of the page's reach, and
//                    the benchmark prices the extra hop.
//
// usage: bench_bare_message [--world main|private] [--relay-last] URL
//
// --relay-last adds the relay script after the page API instead of before it,
// so both orders of the two worlds' scripts at document start can be tried.

#include "bare_common.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace velko::bench {
extern const std::span<const std::uint8_t> bare_message_shim;
extern const std::span<const std::uint8_t> bare_message_port_shim;
extern const std::span<const std::uint8_t> bare_message_relay;
}  // namespace velko::bench

namespace {

using velko::bench::Owned;

constexpr const char* kHandler = "velko_bench";
constexpr const char* kPrivateWorld = "velko-bench-relay";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) noexcept {
  // The bytes form keeps a command name with a NUL in it whole; the text
  // itself is only measured.
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  velko::bench::BareCall call = velko::bench::split_call(data, size);
  if (velko::bench::is_refused(call.command)) {
    webkit_script_message_reply_return_error_message(reply, "refused by the bare baseline");
  } else {
    std::string answer = std::to_string(call.body_bytes);
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
  }
  g_bytes_unref(bytes);
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                               nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

int main(int argc, char** argv) {
  bool private_world = false;
  bool relay_last = false;
  const char* uri = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--world") == 0 && i + 1 < argc) {
      const char* world = argv[++i];
      if (std::strcmp(world, "private") == 0) {
        private_world = true;
      } else if (std::strcmp(world, "main") != 0) {
        uri = nullptr;
        break;
      }
    } else if (std::strcmp(argv[i], "--relay-last") == 0) {
      relay_last = true;
    } else if (!uri && argv[i][0] != '-') {
      uri = argv[i];
    } else {
      uri = nullptr;
      break;
    }
  }
  if (!uri) {
    std::fprintf(stderr, "usage: %s [--world main|private] [--relay-last] URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Connected before the name is registered, as the reference asks, so no
  // message can arrive unheard.
  std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_message), nullptr);
  const char* world = private_world ? kPrivateWorld : nullptr;
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandler,
                                                                              world)) {
    std::fprintf(stderr, "%s: could not register the message handler\n", argv[0]);
    return 1;
  }
  if (private_world) {
    std::string relay = velko::bench::embedded_text(velko::bench::bare_message_relay);
    if (!relay_last) add_script(content.get(), relay, kPrivateWorld);
    add_script(content.get(), velko::bench::embedded_text(velko::bench::bare_message_port_shim), nullptr);
    if (relay_last) add_script(content.get(), relay, kPrivateWorld);
  } else {
    add_script(content.get(), velko::bench::embedded_text(velko::bench::bare_message_shim), nullptr);
  }

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                              "user-content-manager", content.get(), nullptr));
  return velko::bench::run_window(view, private_world ? "bare message (private world)" : "bare message", uri);
}
