// The call transport: the relay script posts each page call to the native
// message handler of the shell's script world as [origin, name, kind, body],
// and gets back the answer text for the page API. Only the relay can post
// there (see runtime/ipc.h), and the origin it sends is the one its own world
// read from the calling document; the web view is the one whose content
// manager received the message. Nothing the page supplies decides who is
// calling.
//
// A message of any other shape is answered with a refusal, never run. Every
// message is answered exactly once, here, before the handler returns.

#include <jsc/jsc.h>

#include "runtime/acl/acl.h"
#include "runtime/gtk/desktop_shell_private.h"
#include "runtime/ipc.h"

namespace velko {
namespace {

constexpr const char* kMalformed = "malformed call";

struct JscValueDeleter {
  void operator()(JSCValue* value) const noexcept { g_object_unref(value); }
};
using JscValuePtr = std::unique_ptr<JSCValue, JscValueDeleter>;

// The buffer call bodies are read into. It is handed to each call and taken
// back once the call has run, so a run of update pieces reuses memory that is
// already mapped instead of faulting in fresh pages for every piece; a buffer
// grown beyond a few pieces is let go rather than kept for the next call.
constexpr std::size_t kKeptBodyCapacity = std::size_t{8} << 20;

std::string& body_buffer() {
  thread_local std::string buffer;
  return buffer;
}

void take_back_body(CallBody& body) {
  std::string* text = std::get_if<JsonBody>(&body) ? &std::get<JsonBody>(body).text : nullptr;
  if (!text) text = &std::get<RawBytes>(body).bytes;
  if (text->capacity() > kKeptBodyCapacity) return;
  text->clear();
  body_buffer() = std::move(*text);
}

// A string member as UTF-8 bytes, with any NUL inside kept; false when the
// member is not a string.
bool read_string(JSCValue* value, std::string& out) {
  if (!jsc_value_is_string(value)) return false;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return false;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  out.assign(data ? data : "", size);
  g_bytes_unref(bytes);
  return true;
}

JscValuePtr member(JSCValue* array, unsigned index) {
  return JscValuePtr(jsc_value_object_get_property_at_index(array, index));
}

// Reads [origin, name, kind, body] into a call; false for any other shape.
bool read_call(JSCValue* message, CommandCall& call) {
  if (!jsc_value_is_array(message)) return false;
  auto origin = member(message, 0);
  auto name = member(message, 1);
  auto kind_value = member(message, 2);
  auto body_value = member(message, 3);
  std::string origin_text, kind_text;
  if (!origin || !name || !kind_value || !body_value || !read_string(origin.get(), origin_text) ||
      !read_string(name.get(), call.name) || !read_string(kind_value.get(), kind_text)) {
    return false;
  }
  auto kind = ipc::parse_body_kind(kind_text);
  if (!kind) return false;
  std::string body = std::move(body_buffer());
  if (!read_string(body_value.get(), body)) return false;
  if (*kind == ipc::BodyKind::json) {
    call.body = JsonBody{std::move(body)};
  } else {
    // Raw bytes come as one character per byte; the engine hands the text over as UTF-8.
    if (!ipc::bytes_from_byte_text(body)) return false;
    call.body = RawBytes{std::move(body)};
  }
  call.origin = ipc::classify_origin(origin_text);
  return true;
}

void reply_with(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& text) {
  // From bytes, so that a NUL inside a name or message does not cut the text short.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* answer = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

CommandResult run_call(DesktopShell::State& state, ViewRecord& caller, CommandCall& call) {
  // The access decision comes before anything else looks at the call.
  if (!state.rules || !acl::decide(*state.rules, acl::CallContext{call.name, call.window_label,
                                                                  call.webview_label, call.origin})) {
    return CommandError{acl::not_allowed_message(call.name)};
  }
  if (auto core = run_core_command(state, caller, call)) return std::move(*core);
  std::string name = call.name;  // the dispatch takes the call over
  std::optional<CommandResult> result;
  if (state.dispatch) {
    ShellContext context{state.shell, state.shell.store()};
    result = state.dispatch(std::move(call), context);
  }
  if (!result) return CommandError{acl::not_found_message(name)};
  return std::move(*result);
}

}  // namespace

gboolean handle_call_message(DesktopShell::State& state, WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply) noexcept {
  try {
    ViewRecord* caller = state.find_view_by_content(manager);
    CommandCall call;
    if (!caller || !read_call(message, call)) {
      reply_with(message, reply, ipc::answer_text(CommandError{kMalformed}));
      return TRUE;
    }
    call.window_label = caller->window_label;
    call.webview_label = caller->webview_label;
    CommandResult result = run_call(state, *caller, call);
    reply_with(message, reply, ipc::answer_text(result));
    take_back_body(call.body);
  } catch (...) {
    // A failure inside the shell still answers, so the page's promise
    // settles instead of hanging.
    try {
      reply_with(message, reply, ipc::answer_text(CommandError{"internal error"}));
    } catch (...) {
      webkit_script_message_reply_return_error_message(reply, "internal error");
    }
  }
  return TRUE;
}

}  // namespace velko
