// The call transport: the shell's web-process module sends each page call as
// a "velko-call" user message with (origin, kind, name, body), and gets the
// answer text for the page API back as the message's reply. Only that module
// can send such a message (see runtime/ipc.h), the origin in it is the one the
// module read from the calling document in a world of its own, and the web
// view is the one the engine delivered the message to. Nothing the page
// supplies decides who is calling.
//
// Calls of one web view run one at a time, in arrival order, on the main
// thread, through its CallQueue (runtime/call_queue.h, which says what runs on
// that thread): a command that finishes later (a child process, a dialog)
// holds the view's next calls back until it has answered.
// Every call is answered exactly once, unless its document goes away first;
// then it is dropped without an answer.

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/acl/acl.h"
#include "runtime/gtk/desktop_shell_private.h"
#include "runtime/gtk/extension/messages.h"
#include "runtime/ipc.h"
#include "runtime/log_text.h"

namespace velko {
namespace {

constexpr const char* kMalformed = "malformed call";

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
void read_bytes(GVariant* tuple, gsize index, std::string& out) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(child, &size, 1));
  out.assign(data ? data : "", data ? size : 0);
  g_variant_unref(child);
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

CommandAnswer run_call(DesktopShell::State& state, ViewRecord& caller, CommandCall& call) {
  // The access decision comes before anything else looks at the call.
  if (!state.rules || !acl::decide(*state.rules, acl::CallContext{call.name, call.window_label,
                                                                  call.webview_label, call.origin})) {
    // Name and origin only: the arguments are the page's business and may hold secrets.
    g_message("refused call of %s from %s", log_text(call.name).c_str(),
              log_text(call.origin.origin).c_str());
    return CommandResult(CommandError{acl::not_allowed_message(call.name)});
  }
  if (auto core = run_core_command(state, caller, call)) return CommandAnswer(std::move(*core));
  std::optional<CommandAnswer> answered;
  if (state.dispatch) {
    ShellContext context{state.shell, state.shell.store(), call.origin.origin};
    answered = state.dispatch(call, context);
  }
  if (!answered) return CommandResult(CommandError{acl::not_found_message(call.name)});
  return std::move(*answered);
}

// One message's reference, shared by the reply function until the answer is sent or the call dropped.
struct MessageRef {
  WebKitUserMessage* message;
  explicit MessageRef(WebKitUserMessage* m) : message(static_cast<WebKitUserMessage*>(g_object_ref(m))) {}
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
  ~MessageRef() { g_object_unref(message); }
};

gboolean on_idle_again(gpointer data) noexcept {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    g_warning("a queued call could not be run");
  }
  return G_SOURCE_REMOVE;
}

void free_again(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::unique_ptr<CallQueue> make_call_queue(DesktopShell::State& state, WebViewId view) {
  auto run = [&state, view](CommandCall& call) -> CommandAnswer {
    ViewRecord* record = state.find_view_id(view);
    if (!record) return CommandResult(CommandError{"the calling web view is gone"});
    return run_call(state, *record, call);
  };
  auto schedule = [](std::function<void()> again) {
    g_idle_add_full(G_PRIORITY_DEFAULT, on_idle_again, new std::function<void()>(std::move(again)),
                    free_again);
  };
  auto failed = [](const std::string& name) {
    g_warning("call of %s failed inside the shell", log_text(name).c_str());
  };
  return std::make_unique<CallQueue>(std::move(run), std::move(schedule), std::move(failed),
                                     [](CommandCall& call) { take_back_body(call.body); });
}

gboolean handle_call_message(DesktopShell::State& state, WebKitWebView* view,
                             WebKitUserMessage* message) noexcept {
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
    auto ref = std::make_shared<MessageRef>(message);
    caller->calls->push(std::move(call), [ref](const CommandResult& result) {
      reply_text(ref->message, ipc::answer_text(result));
    });
  } catch (...) {
    g_warning("a call message could not be taken");
  }
  return TRUE;
}

}  // namespace velko
