// The web-process module of the call transport. In every top-frame document
// it evaluates the page API (page_api.js) in the page's world and hands it a
// native post function as an argument, so the function is never a property
// any page script could find. Each call goes to the shell as a user message
// with a reply; only this module, inside the engine's web process, can send
// one, and no request, address or fetch is involved, so nothing a page's
// policy governs ever carries a call.
//
// A post function belongs to the document it was handed to, not to the frame:
// each top-frame document gets a number of this process when its API is
// installed, the post function keeps it, and the page remembers the number of
// the document it shows now. A call through the API of any other document (one
// a pop-up or a script kept after the frame moved on) goes to the shell marked
// stale and without its body, and the shell refuses it. A current call carries
// the origin this module reads, in a script world of its own that page
// scripts cannot enter, from the frame at the moment of the call, which then
// shows the calling document: never a value the page supplies.
//
// A body larger than kInlineBodyLimit is held back until the shell has
// admitted its command for this document, so a refused call's body never
// leaves the web process; calls posted meanwhile wait behind it, keeping their
// order. Such a body goes as a sealed memory file attached to the message
// rather than inside it, so the engine copies none of it on the way and the
// shell reads it where it lies. Events from the shell come the same way back,
// each for one document, and go to the delivery function the page API handed
// over for that document.
// Frames below the top get no page API, only frame_permissions.js.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gtk/extension/editing_messages.h"
#include "gtk/extension/messages.h"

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

using extension_messages::CallMode;

// Small calls go with their body at once: asking first would cost every call a
// second trip. Update pieces are far larger, and only the first of a command
// waits for the shell's word.
constexpr gsize kInlineBodyLimit = gsize{64} << 10;

std::uint64_t next_document_number() {
  static std::uint64_t last = 0;
  return ++last;
}

/// One call on its way out; owns its references.
struct OutgoingCall {
  std::string origin;
  std::string kind;
  GVariant* name = nullptr;  ///< "ay", sunk
  GVariant* body = nullptr;  ///< "ay", sunk; null for a stale call and for a body in `body_file`
  int body_file = -1;        ///< a large body's sealed memory file, owned; -1 for none
  gsize body_file_size = 0;
  JSCValue* done = nullptr;
  OutgoingCall() = default;
  OutgoingCall(OutgoingCall&& other) noexcept
      : origin(std::move(other.origin)),
        kind(std::move(other.kind)),
        name(std::exchange(other.name, nullptr)),
        body(std::exchange(other.body, nullptr)),
        body_file(std::exchange(other.body_file, -1)),
        body_file_size(other.body_file_size),
        done(std::exchange(other.done, nullptr)) {}
  OutgoingCall& operator=(OutgoingCall&&) = delete;
  OutgoingCall(const OutgoingCall&) = delete;
  OutgoingCall& operator=(const OutgoingCall&) = delete;
  ~OutgoingCall() {
    if (name) g_variant_unref(name);
    if (body) g_variant_unref(body);
    if (body_file >= 0) close(body_file);
    if (done) g_object_unref(done);
  }
  gsize body_size() const { return body ? g_variant_get_size(body) : body_file_size; }
  std::string name_text() const {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(name, &size, 1));
    return std::string(data ? data : "", data ? size : 0);
  }
};

/// What one document's post function needs: its page, its number, and its own global in the private world.
struct Document {
  WebKitWebExtension* extension;
  guint64 page_id;
  std::uint64_t number;
  JSCContext* origin_context;  ///< owned
  /// A function of the private world that answers the document's origin, made once (origin_reader).
  JSCValue* read_origin = nullptr;  ///< owned
  /// The origin read when the API was installed and at each current call, for the log line of a stale one.
  std::string origin = "null";
  /// Commands the shell admitted a held body of, for this document: their bodies now go at once.
  std::vector<std::string> admitted;
  /// Calls not sent yet; while `waiting`, the first of them is held and awaits the shell's word.
  std::deque<OutgoingCall> queue;
  bool waiting = false;
  Document(WebKitWebExtension* e, guint64 p, std::uint64_t n, JSCContext* c)
      : extension(e), page_id(p), number(n), origin_context(c) {}
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    if (read_origin) g_object_unref(read_origin);
    g_object_unref(origin_context);
  }
};

using DocumentPtr = std::shared_ptr<Document>;

/// The page's current document: its number and the page API's delivery function.
struct PageState {
  std::uint64_t document = 0;   ///< 0 until the first document got its API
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

// A function made in the document's private world that reads `origin` when it
// is called. A bare name, not self.origin: it is looked up on that document's
// own global object, the scope the function was made in, while self is the
// frame's window proxy, which follows the frame to whatever document it shows
// now. Calling it costs a fraction of evaluating a script for every call.
JSCValue* origin_reader(JSCContext* context) {
  JSCValue* reader = jsc_context_evaluate(context, "(function () { return origin; })", -1);
  jsc_context_clear_exception(context);
  if (reader && !jsc_value_is_function(reader)) g_clear_object(&reader);
  return reader;
}

std::string origin_of(JSCContext* context, JSCValue* reader) {
  JSCValue* value = reader ? jsc_value_function_call(reader, G_TYPE_NONE) : nullptr;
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

// A memory file holding the bytes, sealed so that neither side can change
// them once the shell may read them; -1 when the system gives none.
int sealed_file(const char* data, gsize size) {
  const int fd = memfd_create("velko-call-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  gsize done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<gsize>(n);
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes the call's body from the page's value: a large one into a sealed
// memory file, so that the engine's message carries a descriptor instead of
// copying the bytes twice on their way; a small one, or one the system has no
// file for, inline.
void take_body(OutgoingCall& call, JSCValue* value) {
  if (jsc_value_is_typed_array(value)) {
    gsize size = 0;
    const void* data = jsc_value_typed_array_get_data(value, &size);
    if (size > kInlineBodyLimit) {
      call.body_file = sealed_file(static_cast<const char*>(data), size);
      call.body_file_size = size;
      if (call.body_file >= 0) return;
    }
    call.body = g_variant_ref_sink(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data ? data : "", size, 1));
    return;
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  if (size > kInlineBodyLimit) {
    call.body_file = sealed_file(static_cast<const char*>(data), size);
    call.body_file_size = size;
  }
  if (call.body_file < 0)
    call.body = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
  g_bytes_unref(bytes);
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

// What the page API reads when the shell gave a call no answer.
constexpr char kNoAnswer[] = "0the shell did not answer";

/// The answer text a reply carries, or null when it carries none.
const char* answer_text(WebKitUserMessage* reply, gsize& size) {
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_BYTESTRING)) return nullptr;
  return static_cast<const char*>(g_variant_get_fixed_array(parameters, &size, 1));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* done = static_cast<JSCValue*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  gsize size = 0;
  const char* text = answer_text(reply, size);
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
    call_back(done, kNoAnswer, sizeof kNoAnswer - 1);
  }
  g_clear_error(&error);
  if (reply) g_object_unref(reply);
  g_object_unref(done);
}

bool shows(WebKitWebPage* page, const Document& document) {
  return page_state(page)->document == document.number;
}

void on_held_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept;

// Sends a call; a held one stays first in the document's queue until the shell has answered.
void send(const DocumentPtr& document, WebKitWebPage* page, OutgoingCall& call, CallMode mode) {
  // A body in a memory file goes as the message's one descriptor, which the message then owns.
  GUnixFDList* files = nullptr;
  if (mode == CallMode::body && call.body_file >= 0) {
    mode = CallMode::sealed;
    files = g_unix_fd_list_new_from_array(&call.body_file, 1);
    call.body_file = -1;
  }
  // The call's own name and body are not floating, so the message adds a reference of its own.
  GVariant* body =
      mode == CallMode::body ? call.body : g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
  GVariant* parameters =
      g_variant_new("(ssty@ay@ay)", call.origin.c_str(), call.kind.c_str(),
                    static_cast<guint64>(document->number), static_cast<guint8>(mode), call.name, body);
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(extension_messages::kCall, parameters, files);
  if (files) g_object_unref(files);
  if (mode == CallMode::held) {
    webkit_web_page_send_message_to_view(page, message, nullptr, on_held_reply, new DocumentPtr(document));
  } else {
    webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, std::exchange(call.done, nullptr));
  }
}

bool must_hold(const Document& document, const OutgoingCall& call) {
  if (call.body_size() <= kInlineBodyLimit) return false;
  return std::find(document.admitted.begin(), document.admitted.end(), call.name_text()) ==
         document.admitted.end();
}

// Sends the document's waiting calls in order, up to and including the next one that must be held.
void flush(const DocumentPtr& document, WebKitWebPage* page) {
  while (!document->waiting && !document->queue.empty()) {
    if (must_hold(*document, document->queue.front())) {
      document->waiting = true;
      send(document, page, document->queue.front(), CallMode::held);
      return;
    }
    OutgoingCall call = std::move(document->queue.front());
    document->queue.pop_front();
    send(document, page, call, CallMode::body);
  }
}

void on_held_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  const DocumentPtr document = std::move(*static_cast<DocumentPtr*>(data));
  delete static_cast<DocumentPtr*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  g_clear_error(&error);
  gsize size = 0;
  const char* text = answer_text(reply, size);
  OutgoingCall call = std::move(document->queue.front());
  document->queue.pop_front();
  document->waiting = false;
  WebKitWebPage* page = webkit_web_extension_get_page(document->extension, document->page_id);
  if (!page || !shows(page, *document)) {
    // The document is gone: like the shell, this side sends nothing more for it and answers nothing.
    document->queue.clear();
  } else if (text && size > 0 && text[0] == extension_messages::kSendBody) {
    document->admitted.push_back(call.name_text());
    send(document, page, call, CallMode::body);
  } else if (text) {
    call_back(call.done, text, size);
  } else {
    call_back(call.done, kNoAnswer, sizeof kNoAnswer - 1);
  }
  if (reply) g_object_unref(reply);
  // The page's own answer handler ran above; look the page up again.
  page = webkit_web_extension_get_page(document->extension, document->page_id);
  if (page && !document->queue.empty()) flush(document, page);
}

// post(kind, name, body, done): sends the call; done(answerText) runs once.
void on_post(GPtrArray* args, gpointer data) noexcept {
  const DocumentPtr& document = *static_cast<DocumentPtr*>(data);
  if (args->len != 4) return;
  auto* kind = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* name = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  auto* body = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
  auto* done = static_cast<JSCValue*>(g_ptr_array_index(args, 3));
  if (!jsc_value_is_function(done)) return;
  WebKitWebPage* page = webkit_web_extension_get_page(document->extension, document->page_id);
  if (!page) {
    static constexpr char kNoPage[] = "0the page is gone";
    return call_back(done, kNoPage, sizeof kNoPage - 1);
  }
  try {
    OutgoingCall call;
    char* kind_text = jsc_value_to_string(kind);
    call.kind = kind_text ? kind_text : "";
    g_free(kind_text);
    call.name = g_variant_ref_sink(bytes_variant(name));
    call.done = static_cast<JSCValue*>(g_object_ref(done));
    if (!shows(page, *document)) {
      // Judged now, as the document it was made by; its body is never read.
      call.origin = document->origin;
      send(document, page, call, CallMode::stale);
      return;
    }
    call.origin = origin_of(document->origin_context, document->read_origin);
    document->origin = call.origin;
    take_body(call, body);
    if (!document->waiting && document->queue.empty() && !must_hold(*document, call)) {
      // Nothing waits before it, so it goes at once, as nearly every call does.
      return send(document, page, call, CallMode::body);
    }
    document->queue.push_back(std::move(call));
    flush(document, page);
  } catch (...) {
    g_warning("a call could not be sent");
  }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) noexcept {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto* extension = static_cast<WebKitWebExtension*>(data);
  const std::uint64_t number = next_document_number();
  PageState* state = page_state(page);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  // Without memory for it the document gets no page API rather than ending the web process here;
  // it still counts as a new document, so no page API of the one before passes for its own.
  DocumentPtr* ref = nullptr;
  try {
    ref = new DocumentPtr(
        std::make_shared<Document>(extension, webkit_web_page_get_id(page), number,
                                   webkit_frame_get_js_context_for_script_world(frame, origin_world())));
  } catch (...) {
    ref = nullptr;
  }
  if (!ref) {
    state->document = number;
    if (state->deliver) g_object_unref(std::exchange(state->deliver, nullptr));
    g_object_unref(context);
    return;
  }
  // Only for the log line of a stale call: a current call reads the origin when it is made.
  (*ref)->read_origin = origin_reader((*ref)->origin_context);
  (*ref)->origin = origin_of((*ref)->origin_context, (*ref)->read_origin);
  JSCValue* post = jsc_value_new_function_variadic(
      context, nullptr, G_CALLBACK(on_post), ref, [](gpointer p) { delete static_cast<DocumentPtr*>(p); },
      G_TYPE_NONE);
  const auto& source = embedded::page_api_js;
  JSCValue* define = jsc_context_evaluate(context, reinterpret_cast<const char*>(source.data()),
                                          static_cast<gssize>(source.size()));
  JSCValue* deliver = define ? jsc_value_function_call(define, JSC_TYPE_VALUE, post, G_TYPE_NONE) : nullptr;
  bool failed = !define || !deliver;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("the page API could not be installed: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
    failed = true;
  }
  // The API installs itself only on a window that has none; a window that already has one
  // (the same document's global cleared again) keeps it, with its number.
  if (failed || jsc_value_is_function(deliver)) {
    state->document = number;
    if (state->deliver) g_object_unref(state->deliver);
    state->deliver = !failed ? static_cast<JSCValue*>(g_object_ref(deliver)) : nullptr;
  }
  if (deliver) g_object_unref(deliver);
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

// The first editable field of the process: the shell loads the spell
// checker's dictionaries only then. The watcher lives in the origin world,
// where page scripts cannot reach its listeners, and is added to each frame's
// window before any of the page's scripts run, at the capturing end, so a page
// cannot hide a focus from it. A field inside a closed shadow tree shows only
// its host here; its first edit (beforeinput) still counts, as does any edit
// of a document in design mode.
constexpr char kEditingWatch[] = R"js((function (report) {
  'use strict';
  var textual = ['text', 'search', 'email', 'url', 'tel'];
  function editable(node) {
    if (!node) return false;
    if (node.isContentEditable) return true;
    return node.localName === 'textarea' || (node.localName === 'input' && textual.indexOf(node.type) >= 0);
  }
  function watch(event) {
    if (event.type === 'focusin' && !editable(event.composedPath()[0] || event.target)) return;
    removeEventListener('focusin', watch, true);
    removeEventListener('beforeinput', watch, true);
    report();
  }
  addEventListener('focusin', watch, true);
  addEventListener('beforeinput', watch, true);
}))js";

/// Set once this process has told the shell; the shell needs to hear it once.
bool editing_reported = false;

struct EditingSource {
  WebKitWebExtension* extension;
  guint64 page_id;
};

void on_editing(gpointer data) noexcept {
  if (editing_reported) return;
  const auto* source = static_cast<const EditingSource*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(source->extension, source->page_id);
  if (!page) return;
  editing_reported = true;
  // No reply is asked for: the shell has nothing to say back.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(extension_messages::kEditing, nullptr),
                                       nullptr, nullptr, nullptr);
}

void on_editing_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                                      gpointer data) noexcept {
  if (editing_reported) return;
  EditingSource* source = nullptr;
  try {
    source = new EditingSource{static_cast<WebKitWebExtension*>(data), webkit_web_page_get_id(page)};
  } catch (...) {
    return;  // without memory for it, the next document tries again
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, origin_world());
  JSCValue* report = jsc_value_new_function(
      context, nullptr, G_CALLBACK(on_editing), source,
      [](gpointer p) { delete static_cast<EditingSource*>(p); }, G_TYPE_NONE, 0);
  JSCValue* install = jsc_context_evaluate(context, kEditingWatch, -1);
  JSCValue* done = install ? jsc_value_function_call(install, JSC_TYPE_VALUE, report, G_TYPE_NONE) : nullptr;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("the editing watch could not be installed: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (done) g_object_unref(done);
  if (install) g_object_unref(install);
  g_object_unref(report);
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
  if (!state->deliver || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(extension_messages::kEventType)))
    return TRUE;
  guint64 document = 0;
  g_variant_get_child(parameters, 0, "t", &document);
  // An event for the listeners of a document that is gone is not this document's.
  if (document != state->document) return TRUE;
  GVariant* bytes = g_variant_get_child_value(parameters, 1);
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  call_back(state->deliver, text ? text : "", text ? size : 0);
  g_variant_unref(bytes);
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
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(velko::on_editing_window_object_cleared), extension);
}
