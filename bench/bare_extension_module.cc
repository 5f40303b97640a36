// The web-process half of bench_bare_extension: a WebKit web process extension
// that gives the top frame's page world a call function and carries each call
// to the view as a WebKitUserMessage with a reply.
//
// When the page world's window object is cleared (at each navigation, before
// any page script), the module evaluates bare_extension_shim.js, a function
// that takes the native post function and defines the page API around it, so
// the native function is never a property of the window. post(text) sends the
// text as a "velko-call" message (a byte string: no UTF-8 check or copy into a
// GVariant string on either side) and returns a promise, settled from the
// reply: "velko-answer" resolves with its text, anything else rejects with a
// plain string.

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace velko::bench {
extern const std::span<const std::uint8_t> bare_extension_shim;
}  // namespace velko::bench

namespace {

/// Where a page's post function sends its calls; looked up again for every
/// call, since the page may be gone by the time the page world still calls.
struct PageRef {
  WebKitWebExtension* extension;
  guint64 page_id;
};

/// The settling functions of one call's promise, held until the reply comes.
struct PendingCall {
  JSCValue* resolve;
  JSCValue* reject;
  ~PendingCall() {
    g_object_unref(resolve);
    g_object_unref(reject);
  }
};

/// What the promise executor needs; it runs inside jsc_value_new_promise.
struct Outgoing {
  WebKitWebPage* page;
  GBytes* text;
};

void settle(JSCValue* function, const char* text) {
  JSCValue* result = jsc_value_function_call(function, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    settle(call->reject, error ? error->message : "no reply");
    g_clear_error(&error);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  const char* text = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(parameters, nullptr)
                         : "";
  bool answered = std::strcmp(webkit_user_message_get_name(reply), "velko-answer") == 0;
  settle(answered ? call->resolve : call->reject, text);
  g_object_unref(reply);
}

void start_call(JSCValue* resolve, JSCValue* reject, gpointer data) noexcept {
  auto* outgoing = static_cast<Outgoing*>(data);
  if (!outgoing->page) {
    settle(reject, "the page is gone");
    return;
  }
  GVariant* parameters = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, outgoing->text, TRUE);
  WebKitUserMessage* message = webkit_user_message_new("velko-call", parameters);
  auto* call = new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(outgoing->page, message, nullptr, on_reply, call);
}

JSCValue* on_post(JSCValue* text, gpointer data) noexcept {
  auto* ref = static_cast<PageRef*>(data);
  JSCContext* context = jsc_value_get_context(text);
  Outgoing outgoing{webkit_web_extension_get_page(ref->extension, ref->page_id),
                    jsc_value_to_string_as_bytes(text)};
  JSCValue* promise = jsc_value_new_promise(context, start_call, &outgoing);
  g_bytes_unref(outgoing.text);
  return promise;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) noexcept {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* extension = static_cast<WebKitWebExtension*>(data);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* ref = new PageRef{extension, webkit_web_page_get_id(page)};
  JSCValue* post = jsc_value_new_function(
      context, "post", G_CALLBACK(on_post), ref, [](gpointer p) { delete static_cast<PageRef*>(p); },
      JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
  const auto& shim = velko::bench::bare_extension_shim;
  JSCValue* define = jsc_context_evaluate(context, reinterpret_cast<const char*>(shim.data()),
                                          static_cast<gssize>(shim.size()));
  JSCValue* done = jsc_value_function_call(define, JSC_TYPE_VALUE, post, G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("bare extension: the page API failed to load: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (done) g_object_unref(done);
  g_object_unref(define);
  g_object_unref(post);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), extension);
}
