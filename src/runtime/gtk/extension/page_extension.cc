// The web-process module of the call transport. In every top-frame document
// it evaluates the page API (page_api.js) in the page's world and hands it a
// native post function as an argument, so the function is never a property
// any page script could find. Each call goes to the shell as a user message
// with a reply; only this module, inside the engine's web process, can send
// one, and no request, address or fetch is involved, so nothing a page's
// policy governs ever carries a call.
//
// The calling document's origin is read by this module, in a script world of
// its own that page scripts cannot enter, from the global object of the very
// document whose API made the call, at the moment of the call: never a value
// the page supplies. Events from the shell come the same way back and go to
// the delivery function the page API handed over for the current document.
// Frames below the top get no page API, only frame_permissions.js.

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "runtime/gtk/extension/messages.h"

namespace velko::embedded {
extern const std::span<const std::uint8_t> page_api_js;
extern const std::span<const std::uint8_t> frame_permissions_js;
}  // namespace velko::embedded

namespace velko {
namespace {

WebKitScriptWorld* origin_world() {
  // Named, so that it is one world for every frame of the process.
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("velko-origin");
  return world;
}

/// What one document's post function needs: its page, and its own global in the private world.
struct DocumentRef {
  WebKitWebExtension* extension;
  guint64 page_id;
  JSCContext* origin_context;  ///< owned
  ~DocumentRef() { g_object_unref(origin_context); }
};

/// The page API's delivery function for the page's current document.
struct PageState {
  JSCValue* deliver = nullptr;  ///< owned; replaced with each new document
  ~PageState() {
    if (deliver) g_object_unref(deliver);
  }
};

PageState* page_state(WebKitWebPage* page) {
  auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), "velko-page"));
  if (!state) {
    state = new PageState;
    g_object_set_data_full(G_OBJECT(page), "velko-page", state,
                           [](gpointer p) { delete static_cast<PageState*>(p); });
  }
  return state;
}

std::string origin_of(JSCContext* context) {
  // A bare name, not self.origin: it is looked up on that document's own
  // global object, while self is the frame's window proxy, which follows the
  // frame to whatever document it shows now.
  JSCValue* value = jsc_context_evaluate(context, "origin", -1);
  std::string origin = "null";
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    origin = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  jsc_context_clear_exception(context);
  return origin;
}

GVariant* bytes_variant(JSCValue* value) {
  if (jsc_value_is_typed_array(value)) {
    gsize size = 0;
    const void* data = jsc_value_typed_array_get_data(value, &size);
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data ? data : "", size, 1);
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return variant;
}

void call_back(JSCValue* done, const char* text, gsize size) {
  JSCContext* context = jsc_value_get_context(done);
  GBytes* bytes = g_bytes_new(text, size);
  JSCValue* answer = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  JSCValue* result = jsc_value_function_call(done, JSC_TYPE_VALUE, answer, G_TYPE_NONE);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
  g_object_unref(answer);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* done = static_cast<JSCValue*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  gsize size = 0;
  const char* text = nullptr;
  if (reply) {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) {
      text = static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
    }
  }
  if (text) {
    call_back(done, text, size);
  } else {
    // An error here is the usual end of a call whose document or shell went away;
    // a reply without an answer text is a fault of the transport itself.
    if (reply) {
      g_warning("a call's reply carried no answer");
    } else {
      g_debug("a call got no reply: %s", error ? error->message : "no error given");
    }
    // The shell answers every call it takes; no answer means it is going away.
    static constexpr char kGone[] = "0the shell did not answer";
    call_back(done, kGone, sizeof kGone - 1);
  }
  g_clear_error(&error);
  if (reply) g_object_unref(reply);
  g_object_unref(done);
}

// post(kind, name, body, done): sends the call; done(answerText) runs once.
void on_post(GPtrArray* args, gpointer data) noexcept {
  auto* ref = static_cast<DocumentRef*>(data);
  if (args->len != 4) return;
  auto* kind = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* name = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  auto* body = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
  auto* done = static_cast<JSCValue*>(g_ptr_array_index(args, 3));
  if (!jsc_value_is_function(done)) return;
  WebKitWebPage* page = webkit_web_extension_get_page(ref->extension, ref->page_id);
  if (!page) {
    static constexpr char kNoPage[] = "0the page is gone";
    return call_back(done, kNoPage, sizeof kNoPage - 1);
  }
  char* kind_text = jsc_value_to_string(kind);
  const std::string origin = origin_of(ref->origin_context);
  GVariant* parameters =
      g_variant_new("(ss@ay@ay)", origin.c_str(), kind_text, bytes_variant(name), bytes_variant(body));
  g_free(kind_text);
  WebKitUserMessage* message = webkit_user_message_new(extension_messages::kCall, parameters);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(done));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) noexcept {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* extension = static_cast<WebKitWebExtension*>(data);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  // Without memory for it the document gets no page API rather than ending the web process here.
  auto* ref =
      new (std::nothrow) DocumentRef{extension, webkit_web_page_get_id(page),
                                     webkit_frame_get_js_context_for_script_world(frame, origin_world())};
  if (!ref) return;
  JSCValue* post = jsc_value_new_function_variadic(
      context, nullptr, G_CALLBACK(on_post), ref, [](gpointer p) { delete static_cast<DocumentRef*>(p); },
      G_TYPE_NONE);
  const auto& source = embedded::page_api_js;
  JSCValue* define = jsc_context_evaluate(context, reinterpret_cast<const char*>(source.data()),
                                          static_cast<gssize>(source.size()));
  JSCValue* deliver = define ? jsc_value_function_call(define, JSC_TYPE_VALUE, post, G_TYPE_NONE) : nullptr;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("the page API could not be installed: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  PageState* state = page_state(page);
  if (state->deliver) g_object_unref(state->deliver);
  state->deliver = deliver && jsc_value_is_function(deliver) ? deliver : nullptr;
  if (deliver && !state->deliver) g_object_unref(deliver);
  if (define) g_object_unref(define);
  g_object_unref(post);
  g_object_unref(context);
}

// Every frame below the top gets frame_permissions.js in its page world
// before its own scripts, so that what a frame of another origin reads about
// notifications is what the engine gives it.
void on_frame_window_object_cleared(WebKitScriptWorld*, WebKitWebPage*, WebKitFrame* frame,
                                    gpointer) noexcept {
  if (webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  const auto& source = embedded::frame_permissions_js;
  JSCValue* done = jsc_context_evaluate(context, reinterpret_cast<const char*>(source.data()),
                                        static_cast<gssize>(source.size()));
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("the frame's permission readings could not be set: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (done) g_object_unref(done);
  g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  // This handler runs on the page's main thread, between its scripts, so the
  // answer is late exactly when the page is stuck.
  if (std::strcmp(webkit_user_message_get_name(message), extension_messages::kPing) == 0) {
    webkit_user_message_send_reply(message, webkit_user_message_new(extension_messages::kPing, nullptr));
    return TRUE;
  }
  if (std::strcmp(webkit_user_message_get_name(message), extension_messages::kEvent) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  PageState* state = page_state(page);
  if (!state->deliver || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING))
    return TRUE;
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
  call_back(state->deliver, text ? text : "", text ? size : 0);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace
}  // namespace velko

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(velko::on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(velko::on_window_object_cleared), extension);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(velko::on_frame_window_object_cleared), nullptr);
}
