// The call transport: the shell's web-process module sends each page call as
// a "velko-call" user message with (origin, kind, name, body), and gets the
// answer text for the page API back as the message's reply. Only that module
// can send such a message (see runtime/ipc.h), the origin in it is the one the
// module read from the calling document in a world of its own, and the web
// view is the one the engine delivered the message to. Nothing the page
// supplies decides who is calling.
//
// Calls of one web view run one at a time, in arrival order: a command that
// finishes later (a child process, a dialog) holds the view's next calls
// back until it has answered. Every call is answered exactly once, unless its
// document goes away first; then it is dropped without an answer.


#include <memory>
#include <utility>

#include "runtime/acl/acl.h"
#include "runtime/gtk/extension/messages.h"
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

// The bytes of an "ay" child, NULs and all.
bool read_bytes(GVariant* tuple, gsize index, std::string& out) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(child, &size, 1));
  out.assign(data ? data : "", data ? size : 0);
  g_variant_unref(child);
  return true;
}

// Reads (origin, kind, name, body) into a call; false for any other shape.
bool read_call(WebKitUserMessage* message, CommandCall& call) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssayay)"))) return false;
  const char* origin = nullptr;
  const char* kind_text = nullptr;
  g_variant_get_child(parameters, 0, "&s", &origin);
  g_variant_get_child(parameters, 1, "&s", &kind_text);
  auto kind = ipc::parse_body_kind(kind_text ? kind_text : "");
  if (!origin || !kind) return false;
  read_bytes(parameters, 2, call.name);
  std::string body = std::move(body_buffer());
  read_bytes(parameters, 3, body);
  if (*kind == ipc::BodyKind::json) {
    call.body = JsonBody{std::move(body)};
  } else {
    call.body = RawBytes{std::move(body)};
  }
  call.origin = ipc::classify_origin(origin);
  return true;
}

void reply_text(WebKitUserMessage* message, const std::string& text) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  // The reply message is floating; sending it takes it.
  webkit_user_message_send_reply(message, webkit_user_message_new(extension_messages::kAnswer, bytes));
}

void answer(QueuedCall& queued, const CommandResult& result) {
  reply_text(queued.message, ipc::answer_text(result));
}

std::optional<CommandAnswer> run_call(DesktopShell::State& state, ViewRecord& caller, CommandCall& call) {
  // The access decision comes before anything else looks at the call.
  if (!state.rules || !acl::decide(*state.rules, acl::CallContext{call.name, call.window_label,
                                                                  call.webview_label, call.origin})) {
    g_info("refused call of %s from %s", call.name.c_str(), call.origin.origin.c_str());
    return CommandResult(CommandError{acl::not_allowed_message(call.name)});
  }
  if (auto core = run_core_command(state, caller, call)) return CommandAnswer(std::move(*core));
  std::optional<CommandAnswer> answered;
  if (state.dispatch) {
    ShellContext context{state.shell, state.shell.store(), call.origin.origin};
    answered = state.dispatch(call, context);
  }
  if (!answered) return CommandResult(CommandError{acl::not_found_message(call.name)});
  return answered;
}

struct PumpRequest {
  DesktopShell::State* state;
  WebViewId view;
};

gboolean on_pump(gpointer data) noexcept {
  auto* request = static_cast<PumpRequest*>(data);
  pump_calls(*request->state, request->view);
  return G_SOURCE_REMOVE;
}

void free_pump_request(gpointer data) noexcept { delete static_cast<PumpRequest*>(data); }

// The next call of a view runs from the main loop, never from inside the
// completion of the one before: no command body runs within another.
void schedule_pump(DesktopShell::State& state, WebViewId view) {
  g_idle_add_full(G_PRIORITY_DEFAULT, on_pump, new PumpRequest{&state, view}, free_pump_request);
}

// Completes the deferred call of a view: answers it if its document is still
// the one that made it, then lets the view's next call run.
void finish_deferred(DesktopShell::State& state, WebViewId view, std::uint64_t document,
                     const std::shared_ptr<QueuedCall>& queued, CommandResult result) noexcept {
  try {
    ViewRecord* record = state.find_view_id(view);
    if (record && record->document == document) answer(*queued, result);
    take_back_body(queued->call.body);
    if (record) {
      record->busy = false;
      if (!record->calls.empty()) schedule_pump(state, view);
    }
  } catch (...) {
    g_warning("a deferred call could not be answered");
  }
}

}  // namespace

QueuedCall::QueuedCall(CommandCall c, WebKitUserMessage* m)
    : call(std::move(c)), message(static_cast<WebKitUserMessage*>(g_object_ref(m))) {}

// A call dropped unanswered (its document went away) releases the message;
// there is no page left to settle.
QueuedCall::~QueuedCall() { g_object_unref(message); }

void pump_calls(DesktopShell::State& state, WebViewId view) noexcept {
  for (;;) {
    ViewRecord* record = state.find_view_id(view);
    if (!record || record->busy || record->calls.empty()) return;
    auto queued = std::shared_ptr<QueuedCall>(std::move(record->calls.front()));
    record->calls.pop_front();
    record->busy = true;
    const std::uint64_t document = record->document;
    try {
      std::optional<CommandAnswer> answered = run_call(state, *record, queued->call);
      if (auto* now = std::get_if<CommandResult>(&*answered)) {
        answer(*queued, *now);
        take_back_body(queued->call.body);
        if (ViewRecord* again = state.find_view_id(view)) again->busy = false;
        continue;
      }
      auto done = std::make_shared<bool>(false);
      // The completion holds the call (and with it the reply) until it is answered or dropped.
      std::get<Deferred>(*answered).start([&state, view, document, queued, done](CommandResult result) {
        if (std::exchange(*done, true)) return;
        finish_deferred(state, view, document, queued, std::move(result));
      });
      return;
    } catch (...) {
      // A failure inside the shell still answers, so the page's promise
      // settles instead of hanging, and the next call is served.
      g_warning("call of %s failed inside the shell", queued->call.name.c_str());
      try {
        answer(*queued, CommandError{"internal error"});
      } catch (...) {
        g_warning("a failed call could not be answered");
      }
      if (ViewRecord* again = state.find_view_id(view)) again->busy = false;
    }
  }
}

gboolean handle_call_message(DesktopShell::State& state, WebKitWebView* view, WebKitUserMessage* message) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), extension_messages::kCall) != 0) return FALSE;
  try {
    ViewRecord* caller = state.find_view(view);
    CommandCall call;
    if (!caller || !read_call(message, call)) {
      g_warning("malformed call message");
      reply_text(message, ipc::answer_text(CommandError{kMalformed}));
      return TRUE;
    }
    call.window_label = caller->window_label;
    call.webview_label = caller->webview_label;
    caller->calls.push_back(std::make_unique<QueuedCall>(std::move(call), message));
    pump_calls(state, caller->id);
  } catch (...) {
    g_warning("a call message could not be taken");
  }
  return TRUE;
}

}  // namespace velko
